// Photoshop exports that make pictures: lm_psd_decode (the merged image, or the stored JPEG
// preview) and lm_psd_thumbnail (the cheaper of the two, with the reason it was chosen).
//
// Previews: image resource 1036 (RGB) or, in old files, 1033 (stored BGR, swapped back here),
// decoded by the JPEG layer into the same box. The thumbnail never inflates ZIP data, never
// tries pictures above 500,000,000 pixels and never reads the composite of a partly read file.
#include <cstring>
#include <utility>

#include "common/common.h"
#include "psd/psd.h"

namespace lm {

namespace {

constexpr int64_t kThumbnailPixelLimit = 500000000;

enum ThumbnailReason : int32_t {
    kComposite = 0,
    kNoComposite = 1,
    kPartialRead = 2,
    kZip = 3,
    kTooManyPixels = 4,
    kCompositeFailed = 5,
};

int32_t decode_preview(const psd_header& f, int32_t maxW, int32_t maxH, uint8_t** out, int32_t* w,
                       int32_t* h, const MsgSink* sink) {
    uint8_t* px = nullptr;
    int32_t pw = 0, ph = 0;
    const int32_t st = lm_jpeg_decode(f.preview.jpeg, f.preview.length, maxW, maxH, &px, &pw, &ph);
    if (st != LM_OK) {
        lm_free(px);
        return psd_message(sink, st, "The small preview stored in the file cannot be read.");
    }
    if (f.preview.bgr) {
        const size_t n = static_cast<size_t>(pw) * static_cast<size_t>(ph);
        for (size_t i = 0; i < n; ++i)
            std::swap(px[4 * i], px[4 * i + 2]);
    }
    *out = px;
    *w = pw;
    *h = ph;
    return LM_OK;
}

int32_t decode_body(const uint8_t* data, size_t size, int32_t maxW, int32_t maxH,
                    int32_t allowPreview, uint8_t** out, int32_t* w, int32_t* h,
                    int32_t* usedPreview, const MsgSink* sink) {
    if (!data || !out || !w || !h || size == 0 || maxW < 0 || maxH < 0) return LM_ERR_ARGUMENT;
    psd_header f;
    const int32_t st = psd_parse_header(data, size, &f, sink);
    if (st != LM_OK) return st;
    if ((allowPreview & 1) == 0 && f.has_real_merged_data)
        return psd_decode_composite(data, size, f, maxW, maxH, out, w, h, sink);
    if (!f.has_preview) {
        if (allowPreview & 1)
            return psd_message(sink, LM_ERR_UNSUPPORTED,
                               "The file has no small preview stored in it.");
        return psd_message(sink, LM_ERR_UNSUPPORTED,
                           "Saved without Maximize compatibility and without a preview: only "
                           "Photoshop can show this file.");
    }
    const int32_t pst = decode_preview(f, maxW, maxH, out, w, h, sink);
    if (pst != LM_OK) return pst;
    if (usedPreview) *usedPreview = 1;
    return LM_OK;
}

// Runs the decode body under its own guard, so an exception in one thumbnail attempt still
// lets the other route run.
int32_t guarded_decode(const uint8_t* data, size_t size, int32_t side, int32_t allowPreview,
                       uint8_t** out, int32_t* w, int32_t* h, int32_t* usedPreview) {
    return call_guarded([&] {
        return decode_body(data, size, side, side, allowPreview, out, w, h, usedPreview, nullptr);
    });
}

}  // namespace

}  // namespace lm

using namespace lm;

extern "C" {

LM_API int32_t lm_psd_decode(const uint8_t* data, size_t size, int32_t maxW, int32_t maxH,
                             int32_t allowPreview, uint8_t** out, int32_t* w, int32_t* h,
                             int32_t* usedPreview, char* msg, int32_t msgLen) {
    if (out) *out = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    if (usedPreview) *usedPreview = 0;
    if (msg && msgLen > 0) msg[0] = 0;
    return call_guarded([&]() -> int32_t {
        const MsgSink sink{msg, msgLen};
        return decode_body(data, size, maxW, maxH, allowPreview, out, w, h, usedPreview, &sink);
    });
}

LM_API int32_t lm_psd_thumbnail(const uint8_t* data, size_t size, int32_t maxSide, int32_t partial,
                                uint8_t** out, int32_t* w, int32_t* h, int32_t* reason) {
    if (out) *out = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    if (reason) *reason = 0;
    return call_guarded([&]() -> int32_t {
        if (!data || !out || !w || !h || size == 0 || maxSide <= 0) return LM_ERR_ARGUMENT;
        psd_header f;
        const int32_t st = psd_parse_header(data, size, &f, nullptr);
        if (st != LM_OK) return st;

        int32_t route;
        if (partial != 0) {
            route = kPartialRead;
        } else if (f.has_image_data && (f.compression == 2 || f.compression == 3)) {
            route = kZip;  // never inflated for a thumbnail
        } else if (static_cast<int64_t>(f.width) * f.height > kThumbnailPixelLimit) {
            route = kTooManyPixels;
        } else {
            int32_t used = 0;
            const int32_t cst = guarded_decode(data, size, maxSide, 0, out, w, h, &used);
            if (cst == LM_OK) {
                if (reason) *reason = used == 1 ? kNoComposite : kComposite;
                return LM_OK;
            }
            route = kCompositeFailed;
        }
        const int32_t pst = guarded_decode(data, size, maxSide, 1, out, w, h, nullptr);
        if (pst != LM_OK) return pst;
        if (reason) *reason = route;
        return LM_OK;
    });
}

}  // extern "C"
