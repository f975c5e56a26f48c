// The "native" suite: checks lumora_core through the engine's bindings. Its groups live in
// files by subject (pixels, textures, WebP/JPEG/colour, hostile input and timings).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace lumora {

class NativeCodecTests {
public:
    static void Run();

    // Groups, in run order.
    static void Pixels();
    static void DdsRoundTrips();
    static void DdsMips();
    static void DdsHandBuilt();
    static void FloatTextures();
    static void Tga();
    static void Hdr();
    static void WebP();
    static void WebPAnimation();
    static void Jpeg();
    static void JpegTransforms();
    static void Icc();
    static void Hostile();
    static void Timings();

    // Shared fixtures.
    static std::vector<uint8_t> Pattern(int32_t width, int32_t height, bool alpha);
    static std::vector<float> FloatPattern(int32_t width, int32_t height);
    static std::vector<uint8_t>& Noisy(std::vector<uint8_t>& buffer);
    // (mean, max) absolute difference over the channels in mask; (999, 999) for a length
    // mismatch.
    static std::pair<double, int32_t> Diff(const std::vector<uint8_t>& a,
                                           const std::vector<uint8_t>& b, int32_t mask);
    // True when the action throws ImageDecodeException (with the codec status `code`, unless 0).
    static bool Throws(const std::function<void()>& action, int32_t code);
    static std::vector<uint8_t> BuildDds(int32_t width, int32_t height, int32_t depth,
                                         int32_t items, bool cube, bool dx10, int32_t alphaMode,
                                         const std::function<uint32_t(int32_t, int32_t)>& colour);
};

}  // namespace lumora
