// The program's own PNG writer, in two forms.
//  - Write / Encode: minimal, 8-bit RGBA, IHDR + one IDAT + IEND, filter type None on every row
//    and zlib level 1, on the caller's thread. It exists for speed where file size does not
//    matter (clipboard, window shots, test files).
//  - EncodeCompact: user exports. The smallest layout every pixel allows: a palette (with tRNS
//    for see-through entries, packed 1, 2 or 4 bits a pixel for up to 2, 4 or 16 colours) for
//    up to 256 colours, grey or grey and alpha when red, green and blue agree, else RGB when
//    every alpha byte is 255, else RGBA. Grey and RGB rows take the filter with the smallest sum
//    of residuals (libpng's rule); palette rows none. The rows are compressed in fixed bands on
//    the pool's threads, each band LZ or run-length coded by what the band yields, and joined
//    into one zlib stream. A 12 MP photo comes out about as small as zlib level 6 with adaptive
//    filters makes it, many times faster; screenshots and line art smaller.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

namespace lumora {

class PngWriter {
public:
    // Writes the whole PNG to `output` from its current position. `stride` is the byte
    // distance between source rows (at least width * 4; extra bytes are skipped). Sizes are
    // checked before anything is written: a width or height of 0 or less, or a stride shorter
    // than a row, is std::invalid_argument; a buffer that ends before the last row does is
    // std::out_of_range.
    static void Write(std::ostream& output, int32_t width, int32_t height,
                      std::span<const uint8_t> rgba, int64_t stride);
    // The same bytes, collected in memory.
    static std::vector<uint8_t> Encode(int32_t width, int32_t height, std::span<const uint8_t> rgba,
                                       int64_t stride);
    // The compact file of a user export, checked and read as Write does. The layout follows
    // from the pixels alone (a palette's entries in a fixed order); the rows are cut into
    // bands by the stored row's size alone, each band is filtered and compressed on its own (the
    // pool's parallel loop), and the bands' raw deflate streams are joined with sync flushes
    // into one zlib stream whose Adler-32 is combined from theirs: the bytes depend only on the
    // pixels, never on the thread count. Each band is one IDAT chunk, so no chunk limit binds
    // the picture's size; a band whose compressed data passes 2^31 - 1 bytes (a single row of
    // over 2 GiB) is std::length_error.
    static std::vector<uint8_t> EncodeCompact(int32_t width, int32_t height,
                                              std::span<const uint8_t> rgba, int64_t stride);
    // One chunk: length, type (the low 8 bits of its first 4 characters), data, CRC.
    static void Chunk(std::ostream& output, std::string_view type, std::span<const uint8_t> data);
    // Running CRC-32 update (no pre- or post-complement): start with 0xFFFFFFFF and complement
    // the end result, as PNG chunks do.
    static uint32_t Crc(uint32_t crc, std::span<const uint8_t> bytes);
};

}  // namespace lumora
