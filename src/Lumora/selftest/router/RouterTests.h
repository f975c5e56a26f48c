// The "router" suite: which decoder serves which file (the codec library or the imaging layer),
// that both give the same pictures within fixed tolerances, texture files, hand-built PNG files
// of every colour type and depth, files whose extension lies, damaged, empty and missing files,
// the fallback with the library switched off, and timing notes.
//
// The suite forces the process-wide route mode around single decodes (WithMode) and switches
// the library off for one group; both are put back on every path, exceptions included.
// Files are written straight into the scratch root as "router-<name>".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decode/FormatRouter.h"
#include "decode/ImageDecoder.h"
#include "image/DecodedImage.h"

namespace lumora {

class RouterTests {
public:
    static void Run();

    // [SECTION] Groups, in run order
    static void Routing();
    static void Textures();
    static void PngPixels();
    static void PngAgainstWic();
    static void JpegAgainstWic();
    static void WebPAgainstWic();
    static void WrongExtensionsAndBadFiles();
    static void MissingDll();
    static void Timings();

    // [SECTION] Frame helpers
    struct DiffResult {
        double mean = 0;    // mean |difference| of R, G, B over the compared pixels
        int32_t max = 0;    // largest |difference| of R, G or B
        int32_t alpha = 0;  // largest |difference| of alpha over all pixels
    };

    // The scratch file "router-" + name.
    static std::string Path_(const std::string& name);

    // Runs action under the route mode and puts the kept mode back, also when it throws.
    template <class F>
    static auto WithMode(RouteMode mode, F&& action) -> decltype(action()) {
        struct Restore {
            RouteMode kept;
            ~Restore() { FormatRouter::SetMode(kept); }
        } restore{FormatRouter::Mode()};
        FormatRouter::SetMode(mode);
        return action();
    }

    static DecodedImage Decode(const std::string& path, RouteMode mode, int32_t maxWidth,
                               int32_t maxHeight);
    // Pixels fully transparent in both pictures take no part in mean and max.
    static DiffResult Diff(const DecodedImage& a, const DecodedImage& b);
    // Two decimals with a point, whatever the locale.
    static std::string F(double x);
    static void Eq(int32_t expected, int32_t actual, const std::string& what);
    static void SameSize(const DecodedImage& a, const DecodedImage& b, const std::string& what);
    // The sRGB byte of a linear value, clamped to 0..1, halves to even.
    static int32_t Srgb(float v);
    static std::vector<uint8_t> Photo(int32_t width, int32_t height);
    static std::vector<uint8_t> NoisyGradient(int32_t width, int32_t height);
    // One mip level of 32-bit uncompressed pixels; colour(item, slice) is R | G<<8 | B<<16 | A<<24.
    static std::vector<uint8_t> BuildDds(int32_t width, int32_t height, int32_t depth,
                                         int32_t items, bool cube, bool dx10,
                                         const std::function<uint32_t(int32_t, int32_t)>& colour);

    // [SECTION] Hand-built PNG files
    struct PngCase {
        std::string Name;
        int32_t ColorType = 0;
        int32_t BitDepth = 0;
        int32_t W = 0, H = 0;
        bool Trns = false;
        int32_t Split = 0;
        bool operator==(const PngCase&) const = default;
        std::string Text() const;
    };
    static const std::vector<PngCase>& PngCases();

    static uint32_t Crc(std::span<const uint8_t> first, std::span<const uint8_t> second);
    static void Chunk(std::vector<uint8_t>& stream, const std::string& type,
                      std::span<const uint8_t> data);
    static int32_t Channels(int32_t colourType);
    using ExtraChunks = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
    // A complete non-interlaced PNG; rawRows, when given, replaces the packed samples.
    static std::vector<uint8_t> BuildPng(int32_t width, int32_t height, int32_t colourType,
                                         int32_t bitDepth, std::span<const int32_t> samples,
                                         std::span<const uint8_t> palette,
                                         std::span<const uint8_t> transparency,
                                         int32_t filterOffset, const ExtraChunks& extraChunks,
                                         int32_t idatSplit, std::span<const uint8_t> rawRows);
    static std::vector<int32_t> RandomSamples(int32_t count, int32_t bitDepth, int32_t max,
                                              uint32_t seed);
    static std::vector<uint8_t> ExpectedRgba(int32_t width, int32_t height, int32_t colourType,
                                             int32_t bitDepth, std::span<const int32_t> samples,
                                             std::span<const uint8_t> palette,
                                             std::span<const uint8_t> transparency);
    static int32_t MaxDiff(std::span<const uint8_t> a, std::span<const uint8_t> b);
    static std::vector<uint8_t> DecodeSpng(std::span<const uint8_t> png, int32_t& width,
                                           int32_t& height);

    // [SECTION] Parity helpers
    static std::vector<uint8_t> Exif(int32_t orientation);
    static std::vector<uint8_t> ToRgba(std::span<const uint8_t> pixels);
    static std::vector<uint8_t> Rotate90(std::span<const uint8_t> pixels, int32_t width,
                                         int32_t height);
    static int32_t MaxDiffOpaque(std::span<const uint8_t> a, std::span<const uint8_t> b);
    static std::vector<uint8_t> WebPWithMeta(std::span<const uint8_t> simple,
                                             std::span<const uint8_t> icc,
                                             std::span<const uint8_t> exif, int32_t width,
                                             int32_t height, bool alpha);
    static void Riff(const std::string& fourcc, std::span<const uint8_t> data,
                     std::vector<uint8_t>& stream);

    // [SECTION] Bad files and timings
    static void Throws(const std::function<void()>& action, const std::string& what,
                       const std::optional<std::string>& expect);
    static double Median(const std::function<void()>& action, int32_t runs);
    static void Compare(const std::string& label, const std::string& path, int32_t maxWidth,
                        int32_t maxHeight, bool withRouter);

    // [SECTION] File helpers shared by the groups
    static void WriteFile(const std::string& path, std::span<const uint8_t> bytes);
    static std::vector<uint8_t> ReadFile(const std::string& path);
    static DecodedImage Picture(std::vector<uint8_t> pixels, const ImageInfo& info, int32_t width,
                                int32_t height);
};

}  // namespace lumora
