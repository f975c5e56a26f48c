// PNG decoding internals shared by png.cpp and its tests: the strict chunk walk of the fast path,
// the row unfiltering (vector code for 2, 3, 4, 6 and 8 bytes a pixel, scalar otherwise) and the
// row conversions to 8 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lm {

// What the fast path learns from one walk over the chunks.
struct PngChunkFacts {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 0;
    uint8_t colorType = 0;
    uint8_t interlace = 0;
    int32_t paletteCount = 0;
    uint8_t palette[256 * 3] = {};
    uint8_t paletteAlpha[256];
    bool hasKey = false;
    uint16_t key[3] = {};
    struct Span {
        size_t offset;  // of the chunk data in the file
        uint32_t length;
    };
    std::vector<Span> idat;
    uint64_t idatTotal = 0;

    PngChunkFacts();
};

// Walks the chunks of a PNG file strictly (signature, IHDR first with a good CRC, PLTE and tRNS
// CRCs, lengths inside the file, one uninterrupted IDAT run, IEND). False on any violation:
// the caller then leaves the file to the general decoder.
bool png_walk_chunks(const uint8_t* data, size_t size, PngChunkFacts& facts);

// Undoes filter `filter` on one row of `rowBytes` bytes, `prior` being the unfiltered row above
// (zeros for the first). Both rows need 2 readable bytes behind rowBytes: the vector loads of
// 3- and 6-byte pixels read a little past the pixel (never stored). False on a filter type
// above 4.
bool png_unfilter_row(int filter, uint8_t* cur, const uint8_t* prior, size_t rowBytes,
                      int bytesPerPixel, bool scalarOnly = false);

// Undoes the five PNG filters of `height` rows stored as [filter byte][rowBytes bytes] one after
// another, in place. The buffer must have 64 readable bytes behind its last row. With `compact`
// each finished row is also moved down to y * rowBytes, so the rows end up tightly packed.
// `scalarOnly` turns the vector paths off (tests compare both). Returns false on a filter type
// byte above 4.
bool png_unfilter(uint8_t* buf, size_t rowBytes, uint32_t height, int bytesPerPixel, bool compact,
                  bool scalarOnly = false);

// The 16-to-8-bit reduction of the fast path: round(v * 255 / 65535).
inline uint8_t png_reduce16(uint32_t v) {
    return static_cast<uint8_t>((v * 255u + 32895u) >> 16);
}

// png_reduce16 over `samples` big-endian 16-bit samples.
void png_reduce16_row(const uint8_t* src, uint8_t* dst, size_t samples, bool scalarOnly = false);

// 8-bit RGB to opaque RGBA8. The vector path reads up to 4 bytes past the pixels it converts
// but never past src + 3 * pixels.
void png_expand_rgb8_row(const uint8_t* src, uint8_t* dst, size_t pixels, bool scalarOnly = false);

}  // namespace lm
