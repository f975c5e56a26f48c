// Photoshop documents (PSD version 1, PSB version 2), read by the library's own code.
//
// Supported: the merged image that Photoshop stores after the layers (the composite), in raw,
// PackBits, ZIP and ZIP-with-prediction form, depths 1 (Bitmap only), 8, 16 and 32, modes
// Bitmap, Grayscale, Indexed colour (8-bit), RGB, CMYK, Multichannel, Duotone and Lab, with the
// merged transparency channel when the layer count is negative; and the small JPEG preview of
// image resources 1036 (RGB) and 1033 (BGR). Layers are never looked at as pictures.
//
// Limits: sides 1..30,000 (PSD) or 1..300,000 (PSB), 1..56 channels; the delivered picture
// through image_size_ok(x4); ZIP data inflates whole, at most 2^30 bytes (2^28 when a reduced
// picture is asked for, since a reduced picture of a huge document should not cost its full
// inflated size). Raw and PackBits data are read in place.
//
// Failures that the user should read as a sentence go to a message sink: the caller's char
// buffer, cut and NUL-terminated like snprintf. The header facts point into the caller's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lumora_core.h"

namespace lm {

// The caller's message buffer; a null buffer or a length of 0 or less takes nothing.
struct MsgSink {
    char* buf = nullptr;
    int32_t len = 0;
};

// Formats into the sink (snprintf semantics) and returns status unchanged, so a failing step
// can return through it. A null sink takes nothing.
int32_t psd_message(const MsgSink* sink, int32_t status, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

struct psd_preview {
    const uint8_t* jpeg = nullptr;  // into the caller's bytes
    size_t length = 0;
    bool bgr = false;   // resource 1033: stored blue first
    int32_t width = 0;  // as recorded, capped at 2^20; not used for decoding
    int32_t height = 0;
};

// What the header parse learned about a file.
struct psd_header {
    int32_t version = 0;
    int32_t channels = 0;
    int32_t depth = 0;
    int32_t color_mode = 0;
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* color_table = nullptr;  // 768 bytes: 256 reds, greens, blues
    int32_t transparency_index = -1;       // resource 1047
    bool has_real_merged_data = true;      // resource 1057
    bool has_preview = false;
    psd_preview preview;
    int32_t layer_count = 0;  // absolute value
    bool merged_alpha = false;
    bool has_image_data = false;
    size_t image_data_offset = 0;  // right after the compression field
    int32_t compression = -1;
};

// Validates the file and gathers its facts. A file cut after its image resources parses with
// fewer facts; every length is compared with the bytes left before it is used.
int32_t psd_parse_header(const uint8_t* data, size_t size, psd_header* facts, const MsgSink* sink);

// The merged image as RGBA8 fitted into the box (0 = that side free), area-averaged while it is
// decoded so a reduced picture never exists at full size. On success *out is a malloc buffer.
int32_t psd_decode_composite(const uint8_t* data, size_t size, const psd_header& facts,
                             int32_t maxW, int32_t maxH, uint8_t** out, int32_t* w, int32_t* h,
                             const MsgSink* sink);

// Mode name for messages ("RGB", "Indexed colour", ... "unknown").
const char* psd_mode_name(int32_t mode);

}  // namespace lm
