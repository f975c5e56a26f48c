// The "decode" suite: ImageDecoder::Decode on files the suite writes itself (the own PNG
// writer, the imaging layer's encoders, a hand-built ICO): formats, alpha, scaled decodes,
// orientations, colour profiles, bad files, threads, the extension list and timing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/DecodedImage.h"
#include "imaging/WicTypes.h"

namespace lumora {

class DecodeTests {
public:
    static void Run();

    static void Formats();
    static void Alpha();
    static void Scaled();
    static void Orientations();
    static void Colour();
    static void BadFiles();
    static void Threads();
    static void Extensions();
    static void Timing();

    using Colour4 = std::array<uint8_t, 4>;
    struct Picture {
        std::vector<uint8_t> Pixels;
        int32_t Width = 0, Height = 0;
    };

    static const std::array<Colour4, 4> Corners;
    static const std::array<const char*, 4> CornerNames;
    static const std::array<std::array<int, 4>, 9> CornerOrder;

    static Picture Pattern(int32_t width, int32_t height, int32_t corner, bool gradient);
    static Picture Photo(int32_t width, int32_t height);
    static std::vector<uint8_t> ToBgra(std::span<const uint8_t> pixels);
    static std::string WriteIco(const std::string& name, int32_t width, int32_t height,
                                std::span<const uint8_t> pixels);
    static std::vector<uint8_t> LinearProfile(const std::string& description);
    static std::string Hex(const Colour4& c);
    static void Near(const Colour4& expected, const Colour4& actual, int tolerance,
                     const std::string& what);
    static void CheckCorners(const DecodedImage& image, int32_t inset, int tolerance,
                             const std::string& label, std::array<int, 4> order = {0, 1, 2, 3});
    static std::optional<DecodedImage> TryDecode(const std::string& path, DecodeRequest box,
                                                 const std::string& label);
    static void CheckInfo(const DecodedImage& image, const std::string& format, int32_t width,
                          int32_t height, const std::string& path, const std::string& label);
    static std::optional<DecodedImage> CheckSize(const std::string& path, DecodeRequest box,
                                                 int32_t width, int32_t height, int32_t sourceWidth,
                                                 int32_t sourceHeight, const std::string& label);
    static Picture Turn(const Picture& p);
    static Picture MirrorX(const Picture& p);
    static Picture Reference(const Picture& p, int32_t o);
};

}  // namespace lumora
