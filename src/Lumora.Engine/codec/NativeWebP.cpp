#include "codec/NativeWebP.h"

#include <stdexcept>

#include "codec/ContainerMeta.h"
#include "codec/EmbeddedProfile.h"
#include "codec/NativeCore.h"

namespace lumora {

namespace {

const uint8_t* Ptr(std::span<const uint8_t> b) {
    return b.empty() ? nullptr : b.data();
}

}  // namespace

WebPInfo NativeWebP::Info(std::span<const uint8_t> bytes) {
    NativeCore::EnsureLoaded();
    lm_webp_info_t r{};
    NativeCore::Check(NativeCore::lm_webp_info(Ptr(bytes), bytes.size(), &r),
                      "Cannot read the WebP");
    return WebPInfo{r.width,       r.height,     r.has_alpha != 0, r.has_animation != 0,
                    r.frame_count, r.loop_count, r.format};
}

DecodedImage NativeWebP::Decode(std::span<const uint8_t> bytes, const DecodeRequest& request,
                                bool applyOrientation, bool toSrgb) {
    NativeCore::EnsureLoaded();
    std::pair<std::optional<std::vector<uint8_t>>, int32_t> meta{std::nullopt, 1};
    if (applyOrientation || toSrgb) meta = ContainerMeta::WebP(bytes);
    const int32_t o = applyOrientation ? meta.second : 1;
    const bool swap = o >= 5;
    const int32_t boxW = swap ? request.MaxHeight : request.MaxWidth;
    const int32_t boxH = swap ? request.MaxWidth : request.MaxHeight;

    lm_webp_info_t info{};
    NativeCore::Check(NativeCore::lm_webp_info(Ptr(bytes), bytes.size(), &info),
                      "Cannot read the WebP");
    uint8_t* raw = nullptr;
    int32_t w = 0, h = 0, sw = 0, sh = 0;
    const int32_t st =
        NativeCore::lm_webp_decode(Ptr(bytes), bytes.size(), boxW, boxH, &raw, &w, &h, &sw, &sh);
    NativeBuffer<uint8_t> px(raw);
    NativeCore::Check(st, "Cannot decode the WebP");

    std::optional<std::string> description;
    if (meta.first) {
        const std::span<const uint8_t> p(*meta.first);
        description = EmbeddedProfile::Describe(p);
        EmbeddedProfile::ConvertIfNeeded(px.get(), w, h, p, description, toSrgb);
    }

    if (o != 1) {
        NativeCore::Orient(px, w, h, o, "Cannot rotate the WebP");
        if (swap) std::swap(sw, sh);
    }

    ImageInfo ii;
    ii.Format = "WebP";
    ii.BitsPerChannel = 8;
    ii.HasAlpha = info.has_alpha != 0;
    ii.Orientation = o;
    ii.ColorProfile = description;
    ii.FileBytes = static_cast<int64_t>(bytes.size());
    PixelBytes pixels =
        NativeCore::Adopt(px.release(), static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    return DecodedImage(std::move(pixels), std::move(ii), w, h, sw, sh);
}

std::vector<uint8_t> NativeWebP::Encode(std::span<const uint8_t> rgba, int32_t width,
                                        int32_t height, int32_t quality, bool lossless) {
    if (width < 1 || height < 1 || int64_t{width} * height * 4 > static_cast<int64_t>(rgba.size()))
        throw std::invalid_argument("pixel buffer does not match the size");
    NativeCore::EnsureLoaded();
    uint8_t* out = nullptr;
    size_t n = 0;
    const int32_t st =
        NativeCore::lm_webp_encode(rgba.data(), width, height, quality, lossless ? 1 : 0, &out, &n);
    NativeBuffer<uint8_t> owned(out);
    NativeCore::Check(st, "Cannot write the WebP");
    return NativeCore::Take(owned.release(), n);
}

std::vector<uint8_t> NativeWebP::EncodeAnimation(std::span<const uint8_t> frames, int32_t count,
                                                 int32_t width, int32_t height,
                                                 std::span<const int32_t> durationsMs,
                                                 int32_t quality, bool lossless,
                                                 int32_t loopCount) {
    if (count <= 0 || durationsMs.size() < static_cast<size_t>(count) || width <= 0 ||
        height <= 0 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 *
                static_cast<uint64_t>(count) >
            frames.size())
        throw std::invalid_argument("frames do not match the size and count");
    NativeCore::EnsureLoaded();
    uint8_t* out = nullptr;
    size_t n = 0;
    const int32_t st =
        NativeCore::lm_webp_anim_encode(frames.data(), count, width, height, durationsMs.data(),
                                        quality, lossless ? 1 : 0, loopCount, &out, &n);
    NativeBuffer<uint8_t> owned(out);
    NativeCore::Check(st, "Cannot write the animated WebP");
    return NativeCore::Take(owned.release(), n);
}

std::unique_ptr<NativeWebPAnimation> NativeWebPAnimation::Open(std::span<const uint8_t> bytes) {
    NativeCore::EnsureLoaded();
    lm_webp_anim* handle = nullptr;
    NativeCore::Check(NativeCore::lm_webp_anim_open(Ptr(bytes), bytes.size(), &handle),
                      "Cannot open the animation");
    // From here the object owns the handle: if a read below fails, its destructor closes it.
    std::unique_ptr<NativeWebPAnimation> a(new NativeWebPAnimation(handle));
    const int32_t count = NativeCore::lm_webp_anim_frame_count(handle);
    NativeCore::Check(count, "Cannot read the animation");
    NativeCore::Check(
        NativeCore::lm_webp_anim_size(handle, &a->width_, &a->height_, &a->loopCount_),
        "Cannot read the animation");
    a->frameCount_ = count;
    return a;
}

NativeWebPAnimation::~NativeWebPAnimation() {
    Release();
}

void NativeWebPAnimation::Release() {
    if (lm_webp_anim* h = handle_.exchange(nullptr)) NativeCore::lm_webp_anim_close(h);
}

WebPFrame NativeWebPAnimation::GetFrame(int32_t index) {
    lm_webp_anim* h = handle_.load();
    if (!h) throw ObjectClosedException("NativeWebPAnimation");
    uint8_t* out = nullptr;
    int32_t duration = 0;
    const int32_t st = NativeCore::lm_webp_anim_frame(h, index, &out, &duration);
    NativeBuffer<uint8_t> owned(out);
    NativeCore::Check(st, "Cannot decode the animation frame");
    auto px = std::make_shared<const PixelBytes>(NativeCore::Adopt(
        owned.release(), static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4));
    return WebPFrame{std::move(px), duration};
}

}  // namespace lumora
