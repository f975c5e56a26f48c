// JPEG XL for the imaging layer, on libjxl. Built into the module lumora_codec_jxl.so.
//
// Reads still pictures and the first frame of an animation (as displayed: layers coalesced), in
// the codestream's stored orientation: the orientation it states is handed to the caller, which
// turns the picture as it turns a JPEG by its EXIF orientation. Colour: pictures coded in XYB
// are asked for in sRGB, which libjxl renders itself; pictures kept in their own colour space
// come with their ICC profile (made by libjxl from the structured description when there is no
// embedded one), unless that space is sRGB; greyscale pictures come as grey RGB with their grey
// profile, which the layer's colour transform applies to each channel. Alpha is delivered
// straight, also where the file stores it premultiplied (libjxl divides it out); any bit depth
// is reduced to 8. The "Exif" box (Brotli-compressed or not) is handed out for the info panel.
// Limits: the layer's sides and pixels, checked on the basic information and on every frame
// header before any frame is decoded; no ratio of pixels to file bytes (a smooth sky of 12
// million pixels takes 3 KB). The address space a decode takes is made sure of before libjxl
// starts (JxlDecodeBytes): libjxl ends the process on an allocation it cannot have.
//
// A codestream that ends early is a damaged file: libjxl decodes nothing from a partial file
// that is closed.
#include <jxl/decode.h>
#include <jxl/encode.h>  // JxlColorEncodingSetToSRGB
#include <jxl/resizable_parallel_runner.h>

#include <memory>
#include <mutex>

#include "imaging/codecs/ModuleSupport.h"

namespace lumora::imaging {

namespace {

struct DecoderCloser {
    void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
using Decoder = std::unique_ptr<JxlDecoder, DecoderCloser>;

struct RunnerCloser {
    void operator()(void* r) const { JxlResizableParallelRunnerDestroy(r); }
};

struct JxlFile {
    const uint8_t* data = nullptr;
    size_t size = 0;
    JxlBasicInfo info{};
    bool srgbPreferred = false;  // XYB: libjxl renders sRGB itself
    std::vector<uint8_t> icc;
    std::vector<uint8_t> exif;
    bool exifRead = false;
    uint64_t layerPixels = 0;    // of the frames libjxl decodes for the first picture shown
    bool oneCanvasFrame = true;  // those frames are one, of the canvas's size
};

// A decoder over the whole file, keeping the stored orientation.
Decoder Start(const JxlFile& f, int events) {
    Decoder d(JxlDecoderCreate(nullptr));
    if (!d) return d;
    if (JxlDecoderSubscribeEvents(d.get(), events) != JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(d.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(d.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(d.get(), f.data, f.size) != JXL_DEC_SUCCESS)
        return Decoder();
    JxlDecoderCloseInput(d.get());
    return d;
}

// sRGB, or grey with sRGB's white and curve: the pixels need no conversion.
bool IsSrgb(const JxlColorEncoding& c) {
    if (c.white_point != JXL_WHITE_POINT_D65 || c.transfer_function != JXL_TRANSFER_FUNCTION_SRGB)
        return false;
    return c.color_space == JXL_COLOR_SPACE_GRAY ||
           (c.color_space == JXL_COLOR_SPACE_RGB && c.primaries == JXL_PRIMARIES_SRGB);
}

// On the colour event: asks sRGB of an XYB picture; reads the profile of the pixels otherwise.
JxlDecoderStatus OnColor(JxlDecoder* d, JxlFile& f, bool readProfile) {
    const bool grey = f.info.num_color_channels == 1;
    if (!f.info.uses_original_profile) {
        JxlColorEncoding srgb;
        JxlColorEncodingSetToSRGB(&srgb, grey ? JXL_TRUE : JXL_FALSE);
        if (JxlDecoderSetPreferredColorProfile(d, &srgb) != JXL_DEC_SUCCESS) return JXL_DEC_ERROR;
        f.srgbPreferred = true;
    }
    if (!readProfile) return JXL_DEC_SUCCESS;
    JxlColorEncoding enc;
    if (JxlDecoderGetColorAsEncodedProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &enc) ==
            JXL_DEC_SUCCESS &&
        IsSrgb(enc))
        return JXL_DEC_SUCCESS;
    size_t n = 0;
    if (JxlDecoderGetICCProfileSize(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &n) ==
            JXL_DEC_SUCCESS &&
        n >= 128 && n <= kMaxProfileBytes) {
        f.icc.resize(n);
        if (JxlDecoderGetColorAsICCProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, f.icc.data(),
                                           n) != JXL_DEC_SUCCESS)
            f.icc.clear();
    }
    return JXL_DEC_SUCCESS;
}

// The frames libjxl decodes for the first picture shown: every layer up to the first frame
// shown (the last one of a still picture, the first with a duration of an animation), each at
// its own size, which may be far beyond the canvas (a layer of 8000 x 8000 cropped to 500 x
// 500). Read from the frame headers alone: without a pixel event subscribed, libjxl skips each
// frame's data. A frame beyond the imaging layer's size limits is refused as too large; where
// the headers cannot be read, the decode fails on them itself.
int32_t ReadLayers(JxlFile& f) {
    Decoder d = Start(f, JXL_DEC_FRAME);
    if (!d) return E_OUTOFMEMORY;
    if (JxlDecoderSetCoalescing(d.get(), JXL_FALSE) != JXL_DEC_SUCCESS) return S_OK;
    constexpr uint64_t kCap = uint64_t(1) << 40;  // beyond any room: the sum stops growing there
    for (uint64_t seen = 0; seen < 65536 && JxlDecoderProcessInput(d.get()) == JXL_DEC_FRAME;) {
        JxlFrameHeader h;
        if (JxlDecoderGetFrameHeader(d.get(), &h) != JXL_DEC_SUCCESS) break;
        const uint64_t w = h.layer_info.xsize, ht = h.layer_info.ysize;
        if (const int32_t hr = module::CheckSize(w, ht); hr != S_OK) return hr;
        f.layerPixels = std::min(kCap, f.layerPixels + w * ht);
        if (++seen > 1 || w != f.info.xsize || ht != f.info.ysize) f.oneCanvasFrame = false;
        if (h.is_last || (f.info.have_animation && h.duration > 0)) break;
    }
    return S_OK;
}

int32_t Open(const uint8_t* data, size_t size, lm_codec_file** out, lm_codec_facts* facts) {
    if (!out || !facts || !data) return E_INVALIDARG;
    *out = nullptr;
    std::unique_ptr<JxlFile> f(new (std::nothrow) JxlFile);
    if (!f) return E_OUTOFMEMORY;
    f->data = data;
    f->size = size;
    Decoder d = Start(*f, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING);
    if (!d) return E_OUTOFMEMORY;
    for (;;) {
        const JxlDecoderStatus s = JxlDecoderProcessInput(d.get());
        if (s == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(d.get(), &f->info) != JXL_DEC_SUCCESS)
                return WINCODEC_ERR_BADHEADER;
            if (const int32_t hr = module::CheckSize(f->info.xsize, f->info.ysize); hr != S_OK)
                return hr;
        } else if (s == JXL_DEC_COLOR_ENCODING) {
            if (OnColor(d.get(), *f, true) != JXL_DEC_SUCCESS) return WINCODEC_ERR_BADHEADER;
            break;
        } else {
            // An error, or the file ends before its headers do.
            return WINCODEC_ERR_BADHEADER;
        }
    }
    if (const int32_t hr = ReadLayers(*f); hr != S_OK) return hr;
    facts->width = f->info.xsize;
    facts->height = f->info.ysize;
    facts->orientation = int32_t(f->info.orientation);
    facts->kind = LM_CODEC_JXL;
    facts->alpha = f->info.alpha_bits > 0 ? 1 : 0;
    facts->bits = int32_t(f->info.bits_per_sample);
    facts->icc = f->icc.empty() ? nullptr : f->icc.data();
    facts->icc_size = uint32_t(f->icc.size());
    *out = reinterpret_cast<lm_codec_file*>(f.release());
    return S_OK;
}

int32_t Reduced(lm_codec_file*, uint32_t*, uint32_t*) {
    return S_FALSE;
}

struct Target {
    uint8_t* bgra;
    size_t stride;
    uint32_t width, height;
};

// Rows arrive as RGBA stripes, from several threads at once for different pixels.
void Deliver(void* opaque, size_t x, size_t y, size_t n, const void* pixels) {
    const auto* t = static_cast<const Target*>(opaque);
    if (y >= t->height || x >= t->width) return;
    n = std::min<size_t>(n, t->width - x);
    module::RowToBgra(static_cast<const uint8_t*>(pixels), 4, uint32_t(n),
                      t->bgra + y * t->stride + x * 4);
}

int32_t DecodeReduced(lm_codec_file*, uint32_t, uint32_t, uint8_t*, size_t) {
    return E_NOTIMPL;
}

// libjxl does not report an image allocation that fails: it traps (SIGILL) and the whole
// program ends with it. So the room a decode takes is made sure of before libjxl starts: a
// plane of 4-byte samples (floats or modular integers) for every channel of each frame it
// decodes (ReadLayers) and of the canvas, colour and extra channels alike, twice over for its
// working copies, and a fixed part for its tables and code. Each of its threads reserves a stack
// and a malloc arena besides; where those do not fit too, the picture is decoded on the calling
// thread alone.
//
// Under an address-space limit the check alone is not enough: libjxl allocates its planes over
// the whole decode, and meanwhile the program's other threads take room that was there at the
// check. Measured in the window opening a 4000 x 3000 picture under `ulimit -v 2000000`: 1,344
// MB free when the decode started, 160 MB when it ended, some 800 MB of it taken meanwhile by
// the graphics driver starting its threads and compiling its shaders. So there the decodes of
// the process take turns (gLimitedTurn), each on one thread, and a decode starts only with room
// for its need and a margin besides for the rest of the program: half the limit, at most 1 GiB
// (a conversion, which starts no driver, still fits under 1.1 GB). Without it the decode is out
// of memory, a sentence instead of the end of the program.
constexpr uint64_t kJxlFixedBytes = uint64_t(64) << 20;
constexpr uint64_t kJxlThreadBytes = uint64_t(72) << 20;
constexpr uint64_t kLimitedMargin = uint64_t(1) << 30;
std::mutex gLimitedTurn;

uint64_t JxlDecodeBytes(const JxlFile& f) {
    const JxlBasicInfo& info = f.info;
    const uint64_t channels = uint64_t(info.num_color_channels) + info.num_extra_channels;
    // A picture of one frame the canvas's size is decoded in place; layers are each decoded at
    // their own size and blended onto the canvas, all of which may be held at once.
    const uint64_t canvas = uint64_t(info.xsize) * info.ysize;
    const uint64_t pixels = f.oneCanvasFrame ? canvas : canvas + f.layerPixels;
    // Sides are within the layer's limits, the layers' sum is capped, and channels are counted
    // in a few thousand at most.
    return pixels * channels * 4 * 2 + kJxlFixedBytes;
}

int32_t Decode(lm_codec_file* file, uint8_t* bgra, size_t stride) {
    auto* f = reinterpret_cast<JxlFile*>(file);
    if (!f || !bgra) return E_INVALIDARG;
    const uint32_t width = f->info.xsize, height = f->info.ysize;
    const uint64_t need = JxlDecodeBytes(*f);
    const uint64_t limit = module::AddressSpaceLimit();
    const bool limited = limit != 0;
    std::unique_lock<std::mutex> turn(gLimitedTurn, std::defer_lock);
    if (limited) turn.lock();
    const uint64_t margin = limited ? std::min(kLimitedMargin, limit / 2) : 0;
    if (!module::AddressSpaceFor(need + margin)) return E_OUTOFMEMORY;
    Decoder d = Start(*f, JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE);
    if (!d) return E_OUTOFMEMORY;
    std::unique_ptr<void, RunnerCloser> runner;
    const size_t threads = JxlResizableParallelRunnerSuggestThreads(width, height);
    if (threads > 1 && !limited && module::AddressSpaceFor(need + threads * kJxlThreadBytes))
        runner.reset(JxlResizableParallelRunnerCreate(nullptr));
    if (runner) {
        JxlResizableParallelRunnerSetThreads(runner.get(), threads);
        JxlDecoderSetParallelRunner(d.get(), JxlResizableParallelRunner, runner.get());
    }
    Target target{bgra, stride, width, height};
    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    for (;;) {
        const JxlDecoderStatus s = JxlDecoderProcessInput(d.get());
        switch (s) {
            case JXL_DEC_COLOR_ENCODING:
                if (OnColor(d.get(), *f, false) != JXL_DEC_SUCCESS) return WINCODEC_ERR_BADIMAGE;
                break;
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
                if (JxlDecoderSetImageOutCallback(d.get(), &format, Deliver, &target) !=
                    JXL_DEC_SUCCESS)
                    return WINCODEC_ERR_BADIMAGE;
                break;
            case JXL_DEC_FULL_IMAGE:
                return S_OK;  // the first frame: an animation's later frames are not shown
            default:
                return WINCODEC_ERR_BADIMAGE;
        }
    }
}

int32_t Exif(lm_codec_file* file, const uint8_t** data, uint32_t* size) {
    auto* f = reinterpret_cast<JxlFile*>(file);
    if (!f || !data || !size) return E_INVALIDARG;
    if (!f->exifRead) {
        f->exifRead = true;
        Decoder d = Start(*f, JXL_DEC_BOX);
        if (d && JxlDecoderSetDecompressBoxes(d.get(), JXL_TRUE) == JXL_DEC_SUCCESS) {
            std::vector<uint8_t> box;
            bool inExif = false;
            auto finish = [&] {
                const size_t left = JxlDecoderReleaseBoxBuffer(d.get());
                if (inExif && left <= box.size())
                    f->exif = module::TiffBlockOfExifBox(box.data(), box.size() - left);
                inExif = false;
            };
            for (int guard = 0; guard < 100000 && f->exif.empty(); ++guard) {
                const JxlDecoderStatus s = JxlDecoderProcessInput(d.get());
                if (s == JXL_DEC_BOX) {
                    finish();
                    if (!f->exif.empty()) break;
                    JxlBoxType type;
                    if (JxlDecoderGetBoxType(d.get(), type, JXL_TRUE) != JXL_DEC_SUCCESS) break;
                    if (std::memcmp(type, "Exif", 4) == 0) {
                        box.assign(65536, 0);
                        inExif = JxlDecoderSetBoxBuffer(d.get(), box.data(), box.size()) ==
                                 JXL_DEC_SUCCESS;
                    }
                } else if (s == JXL_DEC_BOX_NEED_MORE_OUTPUT && inExif) {
                    const size_t left = JxlDecoderReleaseBoxBuffer(d.get());
                    const size_t used = box.size() - left;
                    if (box.size() * 2 > kMaxProfileBytes) break;
                    box.resize(box.size() * 2);
                    // The rest of the box goes on after what came: the bytes left unused at
                    // the end are still counted from the end of the whole vector.
                    if (JxlDecoderSetBoxBuffer(d.get(), box.data() + used, box.size() - used) !=
                        JXL_DEC_SUCCESS)
                        break;
                } else {
                    if (s == JXL_DEC_SUCCESS) finish();
                    break;
                }
            }
        }
    }
    *data = f->exif.empty() ? nullptr : f->exif.data();
    *size = uint32_t(f->exif.size());
    return S_OK;
}

void Close(lm_codec_file* file) {
    delete reinterpret_cast<JxlFile*>(file);
}

}  // namespace

}  // namespace lumora::imaging

extern "C" const lm_codec_api* lm_codec_jxl_api(void) {
    using namespace lumora::imaging;
    static const lm_codec_api api = {LM_CODEC_ABI,
                                     module::Guard<Open>::Call,
                                     nullptr,
                                     module::Guard<Reduced>::Call,
                                     module::Guard<Decode>::Call,
                                     module::Guard<DecodeReduced>::Call,
                                     module::Guard<Exif>::Call,
                                     Close};
    return &api;
}
