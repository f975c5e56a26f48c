// The layout of an OpenEXR file as this reader checks it before the OpenEXR library sees the
// file: the first part's header facts, then every chunk its offset table lists. The library
// sizes its buffers from the header and, when an offset is missing, quietly scans for chunks
// or leaves the pixels black; so a file is only handed to it once each chunk of the part it
// reads is present, whole, where its table says, and holds enough bytes for what it decodes to.
// No part of this needs the OpenEXR library.
#pragma once

#include <cstdint>

namespace lm {

// Compression codes 0 to 9 (NONE, RLE, ZIPS, ZIP, PIZ, PXR24, B44, B44A, DWAA, DWAB) are what
// this OpenEXR decodes; later ones (zstd, HTJ2K) came with newer versions.
constexpr int kExrLastKnownCompression = 9;

// What the headers say about the first part, with the library's defaults for what is absent
// (a 64 x 64 window, ZIP, no channels), since the library reads a header over those defaults.
struct ExrHeader {
    int compression = 3;
    int32_t xMin = 0, yMin = 0, xMax = 63, yMax = 63;
    bool cube = false;   // environment map "cube"
    bool tiled = false;  // single-part tiled flag, or part type "tiledimage"
    bool deep = false;   // deep data (the library's picture reader does not take it)
    int partType = -1;   // the type attribute: 0 scan lines, 1 tiles, 2 deep, 3 other
    bool multiPart = false;
    bool hasTiles = false;
    uint32_t tileW = 0, tileH = 0;
    uint8_t levelMode = 0, roundingMode = 0;  // 0 one level, 1 mipmaps, 2 ripmaps; 0 down, 1 up
    int64_t chunkCount = -1;                  // the chunkCount attribute, -1 when absent
    uint64_t tableOffset = 0;                 // where the first part's offset table starts

    // The channels grouped by sampling: bytes[k] is the sum of the sample sizes of the channels
    // sampled every xSampling[k]-th column and ySampling[k]-th row. Real files have one to three
    // groups (luminance-chroma files subsample two channels); more than kMaxGroups is -5.
    static constexpr int kMaxGroups = 16;
    int groupCount = 0;
    int32_t xSampling[kMaxGroups] = {}, ySampling[kMaxGroups] = {};
    uint64_t bytes[kMaxGroups] = {};
};

// Reads the magic number, the version and every header of the file open as fd (fileSize
// bytes), filling *header with the first part's facts. -4 when it is not an OpenEXR file or a
// header cannot be walked to its end inside the file; -5 for a compression this library does
// not know.
int32_t exr_read_headers(int fd, uint64_t fileSize, ExrHeader* header);

// Checks every chunk of the first part's offset table against the file: the table fits, each
// offset points past it and inside the file, each chunk's own header names the chunk the table
// says and its stored size ends inside the file, no two chunks overlap, and no chunk decodes
// to more than its compression can expand its stored bytes to. -4 when any of that fails; -3
// when one chunk alone decodes to more than 2^30 bytes. Call with a window already within the
// texture limits.
int32_t exr_check_chunks(int fd, uint64_t fileSize, const ExrHeader& header);

// The most bytes one stored byte can decode to under a compression, as num / den.
struct ExrExpansion {
    uint64_t num = 1, den = 1;
};
ExrExpansion exr_max_expansion(int compression);

}  // namespace lm
