// The JPEG layer's own marker scanners: they read what the libjpeg API cannot give or what must
// be found without decoding (EXIF, ICC chunks, the Adobe marker, the frame header's precision,
// lossless flag and sampling, the scan count). They only look at the caller's bytes, never
// allocate for what they skip, and stop quietly at anything that runs past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lm {

// A segment payload inside the caller's buffer.
struct JpegSpan {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The first APP1 "Exif\0\0" block (the TIFF data after those six bytes), or an empty span.
JpegSpan jpeg_find_exif(const uint8_t* data, size_t size);
// Whether an APP2 ICC_PROFILE segment is present.
bool jpeg_has_icc(const uint8_t* data, size_t size);
// Whether an Adobe APP14 segment is present (its CMYK is stored inverted).
bool jpeg_has_adobe(const uint8_t* data, size_t size);

struct JpegIccChunk {
    int32_t seq;
    int32_t count;
    JpegSpan span;
};
std::vector<JpegIccChunk> jpeg_icc_chunks(const uint8_t* data, size_t size);
// Joins the chunks in sequence order when their numbering is consistent, else in file order.
// Returns the joined size; the bytes go to out (which is resized).
std::vector<uint8_t> jpeg_join_icc(const std::vector<JpegIccChunk>& chunks);

// EXIF orientation (1..8) from the first IFD0 tag 274, stored as SHORT, BYTE or LONG with a
// count of at least 1; 1 for anything else (other types, values outside 1..8, damage).
int32_t exif_orientation(const uint8_t* tiff, size_t size);
// Writes 1 into that entry, in its own type and byte order. False when the block has none.
bool exif_reset_orientation(uint8_t* tiff, size_t size);

// Facts of the frame header (SOFn), read without the library.
struct JpegFrame {
    bool found = false;
    int32_t marker = 0;  // 0xC0..0xCF
    int32_t precision = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t components = 0;
    int32_t h[4] = {0, 0, 0, 0};
    int32_t v[4] = {0, 0, 0, 0};
    int32_t id[4] = {0, 0, 0, 0};
    bool progressive() const;
    bool lossless() const;
};
JpegFrame jpeg_scan_frame(const uint8_t* data, size_t size);

// The library's subsampling code for a component layout: 0 4:4:4, 1 4:2:2, 2 4:2:0, 3 grey,
// 4 4:4:0, 5 4:1:1, 6 4:4:1, 7 4:1:0 (32x16 MCU), 8 16x32 MCU; -1 when it fits none.
int32_t jpeg_classify_subsampling(int32_t components, const int32_t* h, const int32_t* v);
// iMCU size in pixels for a subsampling code (8x8 for anything unknown).
void jpeg_mcu_size(int32_t subsampling, int32_t* w, int32_t* h);

// Number of SOS markers in the whole stream (entropy data is skipped byte-wise), counting
// stops once `limit` is passed. Used to refuse progressive files with absurd scan counts before
// a library that has no scan limit of its own reads them.
int32_t jpeg_count_scans(const uint8_t* data, size_t size, int32_t limit);

}  // namespace lm
