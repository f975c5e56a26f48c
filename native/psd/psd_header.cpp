// Photoshop file structure: header checks, colour mode data, image resources, the layer count,
// the compression field, and the export lm_psd_info.
//
// Reads PSD (version 1) and PSB (version 2, whose layer lengths are 8 bytes). The parse never
// reads past the caller's bytes: each length is compared with what is left before it is used,
// and a file that ends after its image resources still yields the facts found so far, so the
// stored preview of a partly read file can be shown.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "psd/psd.h"

namespace lm {

namespace {

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint64_t be64(const uint8_t* p) {
    return static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4);
}

constexpr const char* kIncomplete = "The file is incomplete: it ends before the picture does.";

bool sig_is(const uint8_t* p, const char* s) {
    return std::memcmp(p, s, 4) == 0;
}

// Keys whose additional-layer-information length is 8 bytes in a PSB.
bool long_key(const uint8_t* k) {
    static const char* const keys[] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                       "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
    for (const char* key : keys)
        if (sig_is(k, key)) return true;
    return false;
}

// Layer count from the layer and mask information section [p, end). Returns false when the
// section says nothing usable.
bool read_layer_count(const uint8_t* p, const uint8_t* end, bool psb, int32_t* count) {
    const size_t lenBytes = psb ? 8 : 4;
    size_t left = static_cast<size_t>(end - p);
    if (left < lenBytes) return false;
    const uint64_t declared = psb ? be64(p) : be32(p);
    p += lenBytes;
    left -= lenBytes;
    const size_t info = declared < left ? static_cast<size_t>(declared) : left;
    if (info >= 2) {
        *count = static_cast<int16_t>(be16(p));
        return true;
    }
    // Files whose layers are 16 or 32 bits keep the layer info in an "Lr16"/"Lr32" block of the
    // additional layer information instead; step over the (empty) layer info and global mask.
    p += info;
    left -= info;
    if (left < 4) return false;
    const uint32_t mask = be32(p);
    p += 4;
    left -= 4;
    if (mask > left) return false;
    p += mask;
    for (;;) {
        left = static_cast<size_t>(end - p);
        // Blocks are padded inconsistently by writers: look for the signature up to 4 bytes on.
        size_t skip = 0;
        while (skip <= 4 && left >= skip + 4 && !sig_is(p + skip, "8BIM") &&
               !sig_is(p + skip, "8B64"))
            ++skip;
        if (skip > 4 || left < skip + 4) return false;
        p += skip + 4;
        left -= skip + 4;
        if (left < 4) return false;
        const uint8_t* key = p;
        p += 4;
        left -= 4;
        const size_t klen = psb && long_key(key) ? 8 : 4;
        if (left < klen) return false;
        const uint64_t blen = klen == 8 ? be64(p) : be32(p);
        p += klen;
        left -= klen;
        if (blen > left) return false;
        if ((sig_is(key, "Lr16") || sig_is(key, "Lr32") || sig_is(key, "Layr")) && blen >= 2) {
            *count = static_cast<int16_t>(be16(p));
            return true;
        }
        p += blen;
    }
}

void read_resource(uint16_t id, const uint8_t* d, size_t n, psd_header* f) {
    switch (id) {
        case 1036:
        case 1033: {
            if (n < 28 || be32(d) != 1) return;
            if (id == 1033 && f->has_preview) return;  // the RGB form wins whatever the order
            auto cap = [](uint32_t v) {
                return static_cast<int32_t>(v > (1u << 20) ? (1u << 20) : v);
            };
            f->has_preview = true;
            f->preview.jpeg = d + 28;
            f->preview.length = n - 28;
            f->preview.bgr = id == 1033;
            f->preview.width = cap(be32(d + 4));
            f->preview.height = cap(be32(d + 8));
            return;
        }
        case 1047:
            if (n >= 2) f->transparency_index = be16(d);
            return;
        case 1057:
            if (n >= 5) f->has_real_merged_data = d[4] != 0;
            return;
        default:
            return;
    }
}

// Walks the resource blocks of [p, end). False when a block's data runs past the section.
bool read_resources(const uint8_t* p, const uint8_t* end, psd_header* f) {
    while (end - p >= 12) {
        if (!sig_is(p, "8BIM") && !sig_is(p, "MeSa") && !sig_is(p, "AgHg") && !sig_is(p, "PHUT") &&
            !sig_is(p, "DCSR"))
            return true;  // unknown block: the walk ends, what was found stands
        const uint16_t id = be16(p + 4);
        const size_t nameBytes = (static_cast<size_t>(p[6]) + 2) & ~size_t{1};  // n + 1, even
        const size_t left = static_cast<size_t>(end - p) - 6;
        if (nameBytes + 4 > left) return false;
        const uint8_t* sizeField = p + 6 + nameBytes;
        const uint32_t n = be32(sizeField);
        const uint8_t* d = sizeField + 4;
        if (n > static_cast<size_t>(end - d)) return false;
        read_resource(id, d, n, f);
        const size_t padded = static_cast<size_t>(n) + (n & 1);
        if (padded > static_cast<size_t>(end - d)) break;  // data ends the section
        p = d + padded;
    }
    return true;
}

}  // namespace

int32_t psd_message(const MsgSink* sink, int32_t status, const char* format, ...) {
    if (!sink || !sink->buf || sink->len <= 0) return status;
    va_list args;
    va_start(args, format);
    std::vsnprintf(sink->buf, static_cast<size_t>(sink->len), format, args);
    va_end(args);
    return status;
}

const char* psd_mode_name(int32_t mode) {
    switch (mode) {
        case 0:
            return "Bitmap";
        case 1:
            return "Grayscale";
        case 2:
            return "Indexed colour";
        case 3:
            return "RGB";
        case 4:
            return "CMYK";
        case 7:
            return "Multichannel";
        case 8:
            return "Duotone";
        case 9:
            return "Lab";
        default:
            return "unknown";
    }
}

int32_t psd_parse_header(const uint8_t* data, size_t size, psd_header* f, const MsgSink* sink) {
    *f = psd_header{};
    if (size < 26 || std::memcmp(data, "8BPS", 4) != 0)
        return psd_message(sink, LM_ERR_CORRUPT,
                           "This is not a Photoshop file (it does not start with 8BPS).");
    const int32_t version = be16(data + 4);
    if (version != 1 && version != 2)
        return psd_message(sink, LM_ERR_UNSUPPORTED, "Unknown Photoshop file version %d.", version);
    const bool psb = version == 2;
    const char* kind = psb ? "PSB" : "PSD";
    const int32_t channels = be16(data + 12);
    if (channels < 1 || channels > 56)
        return psd_message(sink, LM_ERR_CORRUPT,
                           "The file says it has %d channels (a %s has 1 to 56).", channels, kind);
    const uint32_t height = be32(data + 14);
    const uint32_t width = be32(data + 18);
    const uint32_t maxSide = psb ? 300000u : 30000u;
    if (width == 0 || height == 0 || width > maxSide || height > maxSide)
        return psd_message(sink, LM_ERR_CORRUPT,
                           "The file says the picture is %u x %u pixels, which a %s cannot be "
                           "(1 to %u per side).",
                           width, height, kind, maxSide);
    const int32_t depth = be16(data + 22);
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32)
        return psd_message(sink, LM_ERR_UNSUPPORTED,
                           "%d bits per channel is not a Photoshop bit depth.", depth);
    const int32_t mode = be16(data + 24);
    if (mode == 5 || mode == 6 || mode >= 10)
        return psd_message(sink, LM_ERR_UNSUPPORTED, "Photoshop colour mode %d is not supported.",
                           mode);
    f->version = version;
    f->channels = channels;
    f->depth = depth;
    f->color_mode = mode;
    f->width = static_cast<int32_t>(width);
    f->height = static_cast<int32_t>(height);

    // Colour mode data.
    if (size < 30) return psd_message(sink, LM_ERR_CORRUPT, "%s", kIncomplete);
    const uint32_t cmLen = be32(data + 26);
    if (cmLen > size - 30) return psd_message(sink, LM_ERR_CORRUPT, "%s", kIncomplete);
    if (mode == 2 && cmLen >= 768) f->color_table = data + 30;
    size_t pos = 30 + static_cast<size_t>(cmLen);

    // Image resources.
    if (size - pos < 4) return psd_message(sink, LM_ERR_CORRUPT, "%s", kIncomplete);
    const uint32_t resLen = be32(data + pos);
    pos += 4;
    if (resLen > size - pos) return psd_message(sink, LM_ERR_CORRUPT, "%s", kIncomplete);
    if (!read_resources(data + pos, data + pos + resLen, f))
        return psd_message(sink, LM_ERR_CORRUPT, "%s", kIncomplete);
    pos += resLen;

    // From here on a short file is not an error: the facts so far stand (a partly read file
    // still shows its preview).
    const size_t lenBytes = psb ? 8 : 4;
    if (size - pos < lenBytes) return LM_OK;
    const uint64_t layerLen = psb ? be64(data + pos) : be32(data + pos);
    pos += lenBytes;
    if (layerLen > size - pos) return LM_OK;
    int32_t count = 0;
    if (read_layer_count(data + pos, data + pos + layerLen, psb, &count)) {
        f->merged_alpha = count < 0;
        f->layer_count = count < 0 ? -count : count;
    }
    pos += static_cast<size_t>(layerLen);

    if (size - pos < 2) return LM_OK;
    f->compression = be16(data + pos);
    f->image_data_offset = pos + 2;
    f->has_image_data = true;
    return LM_OK;
}

}  // namespace lm

using namespace lm;

extern "C" {

LM_API int32_t lm_psd_info(const uint8_t* data, size_t size, lm_psd_info_t* info) {
    if (info) std::memset(info, 0, sizeof *info);
    return call_guarded([&]() -> int32_t {
        if (!data || !info || size == 0) return LM_ERR_ARGUMENT;
        psd_header f;
        const int32_t st = psd_parse_header(data, size, &f, nullptr);
        if (st != LM_OK) return st;
        info->width = f.width;
        info->height = f.height;
        info->version = f.version;
        info->channels = f.channels;
        info->depth = f.depth;
        info->color_mode = f.color_mode;
        info->compression = f.has_image_data ? f.compression : -1;
        info->layer_count = f.layer_count;
        info->merged_alpha = f.merged_alpha ? 1 : 0;
        info->has_real_merged_data = f.has_real_merged_data ? 1 : 0;
        info->has_preview = f.has_preview ? 1 : 0;
        info->preview_width = f.has_preview ? f.preview.width : 0;
        info->preview_height = f.has_preview ? f.preview.height : 0;
        return LM_OK;
    });
}

}  // extern "C"
