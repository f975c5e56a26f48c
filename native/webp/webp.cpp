// WebP layer over libwebp: facts, still decode into a box, lossy/lossless encode, animation
// playback with random access, and animation encode.
//
// Variants: lossy (VP8), lossless (VP8L), with or without alpha, extended (VP8X) files and
// animations (decoded through libwebp's animation decoder, which composes frames onto the
// canvas). Limits: stream sides 1 to 16,383 (-4 beyond); decoded output through image_size_ok;
// animation canvases with width x height x 12 at most 2^30 (the animation decoder keeps about
// three canvases); encoder sides at most 16,383 and width x height x 4 (x 12 for animations) at
// most 2^30; at most 100,000 frames a written animation, each lasting 1 ms to 1,048,576 ms.
//
// Index:
//   [SECTION] Shared helpers
//   [SECTION] Facts and still decode
//   [SECTION] Encoders
//   [SECTION] Animation handle
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/common.h"
#include "common/resize.h"

// The animation handle. Frame requests are serialised by the mutex; the playback position lets
// sequential playback decode each frame once and replays from frame 0 only on a step back.
struct lm_webp_anim {
    lm::MallocBuffer bytes;  // the decoder reads from this private copy
    size_t size = 0;
    WebPAnimDecoder* decoder = nullptr;
    int32_t canvasW = 0, canvasH = 0, loopCount = 0, frameCount = 0;
    uint32_t background = 0;
    std::mutex lock;
    int32_t decoded = 0;  // frames decoded since the last reset
    int64_t lastTimestamp = 0;
    int32_t heldIndex = -1;
    const uint8_t* canvas = nullptr;  // owned by the decoder
    int32_t heldDuration = 0;

    ~lm_webp_anim() {
        if (decoder) WebPAnimDecoderDelete(decoder);
    }
};

namespace lm {

namespace {

// [SECTION] Shared helpers

int32_t map_vp8(VP8StatusCode s) {
    switch (s) {
        case VP8_STATUS_OK:
            return LM_OK;
        case VP8_STATUS_OUT_OF_MEMORY:
            return LM_ERR_NO_MEMORY;
        case VP8_STATUS_INVALID_PARAM:
            return LM_ERR_ARGUMENT;
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return LM_ERR_UNSUPPORTED;
        default:
            return LM_ERR_CORRUPT;
    }
}

constexpr int32_t kMaxStreamSide = 16383;

// The animation decoder holds the canvas, the previous canvas and the frame being decoded.
bool anim_size_ok(int64_t w, int64_t h) {
    return image_size_ok(w, h, 12);
}

bool encoder_size_ok(int32_t w, int32_t h, int64_t bytesPerPixel) {
    return w <= kMaxStreamSide && h <= kMaxStreamSide &&
           int64_t{w} * h * bytesPerPixel <= kMaxImageBytes;
}

struct DemuxFree {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDecFree {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
struct AnimEncFree {
    void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};

// An animation decoder with RGBA output and no threads of its own.
WebPAnimDecoder* new_anim_decoder(const uint8_t* data, size_t size) {
    WebPAnimDecoderOptions opts;
    if (!WebPAnimDecoderOptionsInit(&opts)) return nullptr;
    opts.color_mode = MODE_RGBA;
    opts.use_threads = 0;
    WebPData wd{data, size};
    return WebPAnimDecoderNew(&wd, &opts);
}

// [SECTION] Facts and still decode

int32_t webp_read_info(const uint8_t* data, size_t size, lm_webp_info_t& info) {
    WebPBitstreamFeatures f;
    const VP8StatusCode s = WebPGetFeatures(data, size, &f);
    if (s != VP8_STATUS_OK) return map_vp8(s);
    info = {};
    info.width = f.width;
    info.height = f.height;
    info.has_alpha = f.has_alpha ? 1 : 0;
    info.has_animation = f.has_animation ? 1 : 0;
    info.format = f.format;
    info.frame_count = 1;
    info.loop_count = 0;
    if (f.width <= 0 || f.height <= 0 || f.width > kMaxStreamSide || f.height > kMaxStreamSide)
        return LM_ERR_CORRUPT;
    if (f.has_animation) {
        WebPData wd{data, size};
        std::unique_ptr<WebPDemuxer, DemuxFree> demux(WebPDemux(&wd));
        if (!demux) return LM_ERR_CORRUPT;
        const uint32_t frames = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
        if (frames == 0 || frames > 0x7FFFFFFFu) return LM_ERR_CORRUPT;
        info.frame_count = static_cast<int32_t>(frames);
        info.loop_count = static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT));
    }
    return LM_OK;
}

int32_t decode_animation_first_frame(const uint8_t* data, size_t size, const lm_webp_info_t& info,
                                     FitSize t, uint8_t** out) {
    if (!anim_size_ok(info.width, info.height)) return LM_ERR_TOO_LARGE;
    std::unique_ptr<WebPAnimDecoder, AnimDecFree> dec(new_anim_decoder(data, size));
    if (!dec) return LM_ERR_CORRUPT;
    WebPAnimInfo ai;
    if (!WebPAnimDecoderGetInfo(dec.get(), &ai)) return LM_ERR_CORRUPT;
    if (static_cast<int64_t>(ai.canvas_width) != info.width ||
        static_cast<int64_t>(ai.canvas_height) != info.height)
        return LM_ERR_CORRUPT;
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec.get(), &canvas, &timestamp) || !canvas) return LM_ERR_CORRUPT;
    MallocBuffer dst(static_cast<size_t>(t.width) * t.height * 4);
    if (!dst.p) return LM_ERR_NO_MEMORY;
    const int32_t st =
        resample_rgba8_into(canvas, info.width, info.height, dst.as<uint8_t>(), t.width, t.height);
    if (st != LM_OK) return st;
    *out = static_cast<uint8_t*>(dst.release());
    return LM_OK;
}

// Still pictures go straight into the caller's buffer at the target size, scaled by libwebp.
int32_t decode_still(const uint8_t* data, size_t size, const lm_webp_info_t& info, FitSize t,
                     uint8_t** out) {
    if (!image_size_ok(t.width, t.height, 4)) return LM_ERR_TOO_LARGE;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return LM_ERR_INTERNAL;
    const VP8StatusCode fs = WebPGetFeatures(data, size, &config.input);
    if (fs != VP8_STATUS_OK) return map_vp8(fs);
    const size_t stride = static_cast<size_t>(t.width) * 4;
    const size_t bytes = stride * static_cast<size_t>(t.height);
    MallocBuffer dst(bytes);
    if (!dst.p) return LM_ERR_NO_MEMORY;
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = dst.as<uint8_t>();
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = bytes;
    config.options.use_threads = 1;
    if (t.width != info.width || t.height != info.height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = t.width;
        config.options.scaled_height = t.height;
    }
    const VP8StatusCode ds = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);  // external memory: releases only libwebp's own state
    if (ds != VP8_STATUS_OK) return map_vp8(ds);
    *out = static_cast<uint8_t*>(dst.release());
    return LM_OK;
}

// [SECTION] Encoders

int32_t webp_encoder_config(int32_t quality, int32_t lossless, WebPConfig& config) {
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0f)) return LM_ERR_ARGUMENT;
    config.lossless = lossless != 0 ? 1 : 0;
    config.quality = static_cast<float>(quality < 0 ? 0 : (quality > 100 ? 100 : quality));
    config.method = 4;
    config.thread_level = 1;
    // A lossless file keeps the colour of fully transparent pixels.
    config.exact = config.lossless;
    if (!WebPValidateConfig(&config)) return LM_ERR_ARGUMENT;
    return LM_OK;
}

struct PictureGuard {
    WebPPicture* p;
    ~PictureGuard() { WebPPictureFree(p); }
};
struct WriterGuard {
    WebPMemoryWriter* w;
    ~WriterGuard() { WebPMemoryWriterClear(w); }
};

}  // namespace

}  // namespace lm

using namespace lm;

extern "C" {

LM_API int32_t lm_webp_info(const uint8_t* data, size_t size, lm_webp_info_t* info) {
    return call_guarded([&]() -> int32_t {
        if (!data || size == 0 || !info) return LM_ERR_ARGUMENT;
        lm_webp_info_t r{};
        const int32_t st = webp_read_info(data, size, r);
        if (st != LM_OK) return st;
        *info = r;
        return LM_OK;
    });
}

LM_API int32_t lm_webp_decode(const uint8_t* data, size_t size, int32_t maxW, int32_t maxH,
                              uint8_t** out, int32_t* w, int32_t* h, int32_t* srcW, int32_t* srcH) {
    if (out) *out = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    if (srcW) *srcW = 0;
    if (srcH) *srcH = 0;
    return call_guarded([&]() -> int32_t {
        if (!data || size == 0 || !out || !w || !h) return LM_ERR_ARGUMENT;
        lm_webp_info_t info{};
        int32_t st = webp_read_info(data, size, info);
        if (st != LM_OK) return st;
        const FitSize t = fit_into_box(info.width, info.height, maxW, maxH);
        uint8_t* px = nullptr;
        st = info.has_animation ? decode_animation_first_frame(data, size, info, t, &px)
                                : decode_still(data, size, info, t, &px);
        if (st != LM_OK) return st;
        *out = px;
        *w = t.width;
        *h = t.height;
        if (srcW) *srcW = info.width;
        if (srcH) *srcH = info.height;
        return LM_OK;
    });
}

LM_API int32_t lm_webp_encode(const uint8_t* rgba, int32_t w, int32_t h, int32_t quality,
                              int32_t lossless, uint8_t** out, size_t* outSize) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    return call_guarded([&]() -> int32_t {
        if (!rgba || !out || !outSize || w <= 0 || h <= 0) return LM_ERR_ARGUMENT;
        if (!encoder_size_ok(w, h, 4)) return LM_ERR_TOO_LARGE;
        WebPConfig config;
        int32_t st = webp_encoder_config(quality, lossless, config);
        if (st != LM_OK) return st;
        WebPPicture pic;
        if (!WebPPictureInit(&pic)) return LM_ERR_INTERNAL;
        PictureGuard pg{&pic};
        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        WriterGuard wg{&writer};
        pic.width = w;
        pic.height = h;
        pic.use_argb = 1;
        pic.writer = WebPMemoryWrite;
        pic.custom_ptr = &writer;
        // Memory that ran out, in the forms libwebp reports it: its own allocations, the
        // writer's (which collects the file in memory: a write it refuses is memory too), and a
        // failure without a reason, which some of its conversions give when an allocation
        // fails; the sizes and settings were checked above, so nothing else is left to fail.
        if (!WebPPictureImportRGBA(&pic, rgba, w * 4) || !WebPEncode(&config, &pic))
            return pic.error_code == VP8_ENC_OK || pic.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ||
                           pic.error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY ||
                           pic.error_code == VP8_ENC_ERROR_BAD_WRITE
                       ? LM_ERR_NO_MEMORY
                       : LM_ERR_ENCODE;
        return copy_out(writer.mem, writer.size, out, outSize);
    });
}

// [SECTION] Animation handle

LM_API int32_t lm_webp_anim_open(const uint8_t* data, size_t size, lm_webp_anim** handle) {
    if (handle) *handle = nullptr;
    return call_guarded([&]() -> int32_t {
        if (!data || size == 0 || !handle) return LM_ERR_ARGUMENT;
        lm_webp_info_t info{};
        const int32_t st = webp_read_info(data, size, info);
        if (st != LM_OK) return st;
        if (!anim_size_ok(info.width, info.height)) return LM_ERR_TOO_LARGE;
        auto a = std::make_unique<lm_webp_anim>();
        a->bytes.p = alloc_out(size);
        if (!a->bytes.p) return LM_ERR_NO_MEMORY;
        std::memcpy(a->bytes.p, data, size);
        a->size = size;
        a->decoder = new_anim_decoder(a->bytes.as<uint8_t>(), size);
        if (!a->decoder) return LM_ERR_CORRUPT;
        WebPAnimInfo ai;
        if (!WebPAnimDecoderGetInfo(a->decoder, &ai)) return LM_ERR_CORRUPT;
        if (ai.frame_count == 0 || ai.frame_count > 0x7FFFFFFFu ||
            !anim_size_ok(ai.canvas_width, ai.canvas_height))
            return LM_ERR_CORRUPT;
        a->canvasW = static_cast<int32_t>(ai.canvas_width);
        a->canvasH = static_cast<int32_t>(ai.canvas_height);
        a->loopCount = static_cast<int32_t>(ai.loop_count);
        a->frameCount = static_cast<int32_t>(ai.frame_count);
        a->background = ai.bgcolor;
        *handle = a.release();
        return LM_OK;
    });
}

LM_API int32_t lm_webp_anim_frame_count(const lm_webp_anim* handle) {
    return handle ? handle->frameCount : LM_ERR_ARGUMENT;
}

LM_API int32_t lm_webp_anim_size(const lm_webp_anim* handle, int32_t* canvasW, int32_t* canvasH,
                                 int32_t* loopCount) {
    if (!handle) return LM_ERR_ARGUMENT;
    if (canvasW) *canvasW = handle->canvasW;
    if (canvasH) *canvasH = handle->canvasH;
    if (loopCount) *loopCount = handle->loopCount;
    return LM_OK;
}

LM_API int32_t lm_webp_anim_frame(lm_webp_anim* handle, int32_t index, uint8_t** out,
                                  int32_t* durationMs) {
    if (out) *out = nullptr;
    if (durationMs) *durationMs = 0;
    return call_guarded([&]() -> int32_t {
        if (!handle || !out) return LM_ERR_ARGUMENT;
        lm_webp_anim& a = *handle;
        std::lock_guard<std::mutex> guard(a.lock);
        if (index < 0 || index >= a.frameCount) return LM_ERR_RANGE;
        auto reset = [&a] {
            WebPAnimDecoderReset(a.decoder);
            a.decoded = 0;
            a.lastTimestamp = 0;
            a.heldIndex = -1;
            a.canvas = nullptr;
            a.heldDuration = 0;
        };
        if (index != a.heldIndex) {
            if (index < a.decoded) reset();
            while (a.decoded <= index) {
                uint8_t* canvas = nullptr;
                int timestamp = 0;
                if (!WebPAnimDecoderGetNext(a.decoder, &canvas, &timestamp) || !canvas) {
                    reset();
                    return LM_ERR_CORRUPT;
                }
                const int64_t d = int64_t{timestamp} - a.lastTimestamp;
                a.heldIndex = a.decoded;
                a.canvas = canvas;
                a.heldDuration =
                    static_cast<int32_t>(d < 0 ? 0 : (d > 0x7FFFFFFF ? 0x7FFFFFFF : d));
                a.lastTimestamp = timestamp;
                ++a.decoded;
            }
        }
        const size_t bytes = static_cast<size_t>(a.canvasW) * a.canvasH * 4;
        MallocBuffer copy(bytes);
        if (!copy.p) return LM_ERR_NO_MEMORY;
        std::memcpy(copy.p, a.canvas, bytes);
        *out = static_cast<uint8_t*>(copy.release());
        if (durationMs) *durationMs = a.heldDuration;
        return LM_OK;
    });
}

LM_API void lm_webp_anim_close(lm_webp_anim* handle) {
    delete handle;
}

LM_API int32_t lm_webp_anim_encode(const uint8_t* frames, int32_t count, int32_t w, int32_t h,
                                   const int32_t* durationsMs, int32_t quality, int32_t lossless,
                                   int32_t loopCount, uint8_t** out, size_t* outSize) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    return call_guarded([&]() -> int32_t {
        if (!out || !outSize || !durationsMs || !frames || count < 1 || count > 100000 ||
            loopCount < 0 || w <= 0 || h <= 0)
            return LM_ERR_ARGUMENT;
        if (!encoder_size_ok(w, h, 4) || !encoder_size_ok(w, h, 12)) return LM_ERR_TOO_LARGE;
        WebPConfig config;
        int32_t st = webp_encoder_config(quality, lossless, config);
        if (st != LM_OK) return st;
        WebPAnimEncoderOptions opts;
        if (!WebPAnimEncoderOptionsInit(&opts)) return LM_ERR_INTERNAL;
        opts.anim_params.loop_count = loopCount;
        std::unique_ptr<WebPAnimEncoder, AnimEncFree> enc(WebPAnimEncoderNew(w, h, &opts));
        if (!enc) return LM_ERR_NO_MEMORY;
        // Frame offsets in size_t: count x w x h x 4 passes 2^31 well within the limits.
        const size_t frameBytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
        int64_t timestamp = 0;
        for (int32_t i = 0; i < count; ++i) {
            WebPPicture pic;
            if (!WebPPictureInit(&pic)) return LM_ERR_INTERNAL;
            PictureGuard pg{&pic};
            pic.width = w;
            pic.height = h;
            pic.use_argb = 1;
            const uint8_t* px = frames + static_cast<size_t>(i) * frameBytes;
            if (!WebPPictureImportRGBA(&pic, px, w * 4)) return LM_ERR_ENCODE;
            if (!WebPAnimEncoderAdd(enc.get(), &pic, static_cast<int>(timestamp), &config))
                return LM_ERR_ENCODE;
            int64_t d = durationsMs[i];
            d = d < 1 ? 1 : (d > 1048576 ? 1048576 : d);
            timestamp += d;
            if (timestamp > 0x7FFFFFFF) return LM_ERR_ARGUMENT;
        }
        if (!WebPAnimEncoderAdd(enc.get(), nullptr, static_cast<int>(timestamp), nullptr))
            return LM_ERR_ENCODE;
        WebPData assembled;
        WebPDataInit(&assembled);
        if (!WebPAnimEncoderAssemble(enc.get(), &assembled)) {
            WebPDataClear(&assembled);
            return LM_ERR_ENCODE;
        }
        st = copy_out(assembled.bytes, assembled.size, out, outSize);
        WebPDataClear(&assembled);
        return st;
    });
}

}  // extern "C"
