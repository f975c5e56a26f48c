// WebP through lumora_core: facts, decode into the request box (turned with the picture, with
// the embedded profile and EXIF orientation found by ContainerMeta), still and animation
// encoders, and NativeWebPAnimation, which reads an animation frame by frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/Errors.h"
#include "image/DecodedImage.h"
#include "lumora_core.h"

namespace lumora {

struct WebPInfo {
    int32_t Width = 0;
    int32_t Height = 0;
    bool HasAlpha = false;
    bool HasAnimation = false;
    int32_t FrameCount = 0;
    int32_t LoopCount = 0;
    int32_t Format = 0;  // 0 undefined or mixed, 1 lossy, 2 lossless
    bool operator==(const WebPInfo&) const = default;
};

// One animation frame: the whole canvas as RGBA8 and how long it shows. Frames compare by the
// identity of their pixel buffer.
struct WebPFrame {
    PixelBuffer Pixels;
    int32_t DurationMs = 0;
    bool operator==(const WebPFrame&) const = default;
};

class NativeWebP {
public:
    static WebPInfo Info(std::span<const uint8_t> bytes);
    static DecodedImage Decode(std::span<const uint8_t> bytes, const DecodeRequest& request,
                               bool applyOrientation, bool toSrgb);
    static std::vector<uint8_t> Encode(std::span<const uint8_t> rgba, int32_t width, int32_t height,
                                       int32_t quality, bool lossless);
    // `frames` holds `count` consecutive width x height RGBA8 pictures.
    static std::vector<uint8_t> EncodeAnimation(std::span<const uint8_t> frames, int32_t count,
                                                int32_t width, int32_t height,
                                                std::span<const int32_t> durationsMs,
                                                int32_t quality, bool lossless, int32_t loopCount);
};

// Owns one animation handle of the library, closed exactly once (Release or destruction).
// Frames are cheapest in increasing order; an earlier frame replays from the first.
class NativeWebPAnimation {
public:
    static std::unique_ptr<NativeWebPAnimation> Open(std::span<const uint8_t> bytes);
    ~NativeWebPAnimation();
    NativeWebPAnimation(const NativeWebPAnimation&) = delete;
    NativeWebPAnimation& operator=(const NativeWebPAnimation&) = delete;

    WebPFrame GetFrame(int32_t index);
    void Release();
    void Dispose() { Release(); }

    int32_t FrameCount() const { return frameCount_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t LoopCount() const { return loopCount_; }

private:
    explicit NativeWebPAnimation(lm_webp_anim* handle) : handle_(handle) {}
    std::atomic<lm_webp_anim*> handle_;
    int32_t frameCount_ = 0, width_ = 0, height_ = 0, loopCount_ = 0;
};

}  // namespace lumora
