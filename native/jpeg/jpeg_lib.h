// The JPEG layer's calls into libjpeg-turbo (libjpeg API) and TurboJPEG 2 (transforms). libjpeg
// reports fatal errors by a long jump, so each run_* function is a small C-style function with
// its own setjmp and no C++ object alive inside it; everything it produces goes into a plain job
// record that the caller owns and cleans up (a buffer left in a job after a failure is the
// caller's to free).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lm {

// The libjpeg allocation ceiling of every decompression and compression.
constexpr long kJpegMaxMemory = 1L << 30;
// Progressive scans a decode accepts; more is a hostile file (each scan re-reads the picture).
constexpr int32_t kJpegScanLimit = 500;
// How many times the scans of a progressive decode may pass over the frame's blocks in all: 500
// scans of a large picture still cost seconds, while real encoders pass over a frame about 6
// times (libjpeg's default script) to 10-20 times (scripts optimised scan by scan).
constexpr int32_t kJpegBlockPasses = 32;

// Header facts as the library reads them (8-bit DCT frames only with this build).
struct JpegHeader {
    int32_t width;
    int32_t height;
    int32_t colorspace;  // 0 RGB, 1 YCbCr, 2 grey, 3 CMYK, 4 YCCK, -1 unknown
    int32_t components;
    int32_t h[4];
    int32_t v[4];
    int32_t precision;
    int32_t progressive;
};

struct JpegDecodeJob {
    // in
    const uint8_t* data;
    size_t size;
    int32_t headerOnly;  // stop after the header
    int32_t denom;       // DCT scaling 1/denom (1, 2, 4, 8); 0 means choose from the target
    int32_t targetW, targetH;
    // out
    JpegHeader header;
    int32_t outW, outH;
    int32_t cmyk;     // pixels are C, M, Y, K as the file stores them
    uint8_t* pixels;  // malloc'd outW x outH x 4, the caller's to free (also on failure)
    int32_t status;   // set by the error paths that know better than -4
};

// Reads the header (and, unless headerOnly, decodes) into job. Returns a status.
int32_t jpeg_run_decode(JpegDecodeJob* job);

struct JpegEncodeJob {
    // in
    const uint8_t* rgba;
    int32_t w, h, quality, subsampling;
    const uint8_t* icc;
    size_t iccLen;
    const uint8_t* exif;  // bare TIFF block (without "Exif\0\0")
    size_t exifLen;
    // out: the growing output buffer, malloc'd, the caller's to free (also on failure)
    uint8_t* out;
    size_t outSize;
    size_t outCap;
    int32_t status;
};

int32_t jpeg_run_encode(JpegEncodeJob* job);

struct JpegTransformJob {
    const uint8_t* data;
    size_t size;
    int32_t tjOp;
    int32_t options;  // TJXOPT_* bits
    int32_t cropX, cropY, cropW, cropH;
    // out: malloc'd by TurboJPEG, the caller's to free
    uint8_t* out;
    size_t outSize;
    int32_t fatal;         // the library reported a fatal error
    int32_t perfectError;  // ... and its text names the perfect option
};

int32_t jpeg_run_transform(JpegTransformJob* job);

}  // namespace lm
