// The C-style door between the imaging layer and its loadable codec modules (HEIF and AVIF, JPEG
// XL, camera raw): lumora_codec_<name>.so beside the program, opened with dlopen on first use so
// that a start without such a picture never loads libheif, libjxl or LibRaw. Each module exports
// one function, lm_codec_<name>_api, returning its table; no C++ type and no exception crosses.
//
// Status values are the imaging layer's result codes (HRESULT bit patterns as int32): 0 is
// success, WINCODEC_ERR_IMAGESIZEOUTOFRANGE a picture beyond the layer's limits, BADHEADER or
// BADIMAGE damaged or cut data, E_OUTOFMEMORY memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LM_CODEC_ABI 1

// What a file holds, as the module learns it from the content.
enum lm_codec_kind {
    LM_CODEC_HEIF = 1,  // HEIF or AVIF
    LM_CODEC_JXL = 2,
    LM_CODEC_DNG = 3,
    LM_CODEC_RAW = 4,  // a camera maker's raw format
};

typedef struct lm_codec_facts {
    uint32_t width, height;  // the stored picture, the orientation below not yet applied
    int32_t orientation;     // EXIF orientation left to the caller (1..8); 0 none
    int32_t kind;            // enum lm_codec_kind
    int32_t alpha;           // 1: the output carries straight alpha
    int32_t bits;            // bits per channel as stored (the output is always 8)
    // The colour profile of the output's pixels, or null when they are sRGB. Owned by the file.
    const uint8_t* icc;
    uint32_t icc_size;
} lm_codec_facts;

typedef struct lm_codec_file lm_codec_file;

typedef struct lm_codec_api {
    uint32_t abi;  // LM_CODEC_ABI
    // Reads the headers of `size` bytes at `data`, which stay valid and unchanged until close.
    // Limits are checked here, before any pixel memory is taken. On failure *file is null.
    int32_t (*open)(const uint8_t* data, size_t size, lm_codec_file** file, lm_codec_facts* facts);
    // Like open, but reading the file itself through its descriptor (which stays the caller's)
    // as it needs it; null when the module reads only whole files. A raw file's preview is a
    // fraction of the file: the rest is never read for a reduced view.
    int32_t (*open_file)(int fd, lm_codec_file** file, lm_codec_facts* facts);
    // The smallest size of at least *width x *height (and at most the stored size) that
    // decode_reduced makes at a fraction of a whole decode's cost (a raw file's preview); 1
    // (S_FALSE) when there is none.
    int32_t (*reduced_size)(lm_codec_file* file, uint32_t* width, uint32_t* height);
    // Decodes the whole picture at its stored size into 32-bit BGRA pixels (alpha 255 when
    // there is none), rows `stride` bytes apart. Calls on one file come one at a time.
    int32_t (*decode)(lm_codec_file* file, uint8_t* bgra, size_t stride);
    // Decodes the cheap way at a size reduced_size offered, which may be the stored size.
    int32_t (*decode_reduced)(lm_codec_file* file, uint32_t width, uint32_t height, uint8_t* bgra,
                              size_t stride);
    // The EXIF block (TIFF-structured, from its byte-order mark on), or null and 0 when the file
    // has none. Owned by the file.
    int32_t (*exif)(lm_codec_file* file, const uint8_t** data, uint32_t* size);
    void (*close)(lm_codec_file* file);
} lm_codec_api;

// The one export of each module (the rest of a module is hidden).
#define LM_CODEC_EXPORT __attribute__((visibility("default")))
LM_CODEC_EXPORT const lm_codec_api* lm_codec_heif_api(void);
LM_CODEC_EXPORT const lm_codec_api* lm_codec_jxl_api(void);
LM_CODEC_EXPORT const lm_codec_api* lm_codec_raw_api(void);

#ifdef __cplusplus
}
#endif
