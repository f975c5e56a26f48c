// The "native" suite: checks lumora_core through the engine's bindings. Its groups live in
// files by subject (pixels, textures, WebP/JPEG/colour, hostile input and timings).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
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
    static std::pair<double, int32_t> Diff(std::span<const uint8_t> a, std::span<const uint8_t> b,
                                           int32_t mask);
    // True when the action throws ImageDecodeException (with the codec status `code`, unless 0).
    static bool Throws(const std::function<void()>& action, int32_t code);
    static std::vector<uint8_t> BuildDds(int32_t width, int32_t height, int32_t depth,
                                         int32_t items, bool cube, bool dx10, int32_t alphaMode,
                                         const std::function<uint32_t(int32_t, int32_t)>& colour);
    // The TIFF block of an APP1 EXIF segment whose IFD0 holds only the orientation.
    static std::vector<uint8_t> ExifWithOrientation(int32_t orientation);

    // Hostile-input probing through the raw bindings: every status a probe sees is noted, and
    // a status the library does not define counts as unknown.
    static void Note(int32_t code);
    // Kinds: 0-3 texture (hint none, ".dds", ".tga", ".hdr"), 4 WebP, 5 JPEG, else ICC.
    // Returns the status of the kind's first call.
    static int32_t Probe(const std::vector<uint8_t>& data, int32_t kind);
    static int32_t ProbeCount;
    static int32_t UnknownCount;
    // A size x size one-level BC7 DDS (148-byte header) tiled 2 x 2 into a file twice as wide
    // and high; throws std::out_of_range when `dds` is too short.
    static std::vector<uint8_t> TileBc7(const std::vector<uint8_t>& dds, int32_t size);
};

}  // namespace lumora
