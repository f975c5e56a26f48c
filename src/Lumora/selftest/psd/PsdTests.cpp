// Entry of the "psd" suite and its decode groups: 8-, 16- and 32-bit RGB, ZIP against raw,
// merged transparency against saved selections, the other colour modes, and PSB files.
//
// Index:
//   [SECTION] Shared helpers
//   [SECTION] Entry
//   [SECTION] Depths and ZIP
//   [SECTION] Merged transparency
//   [SECTION] Other colour modes
//   [SECTION] PSB
#include "selftest/psd/PsdTests.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "codec/NativeCore.h"
#include "codec/NativeJpeg.h"
#include "codec/NativePsd.h"
#include "common/PathText.h"
#include "decode/FormatRouter.h"
#include "decode/ImageDecoder.h"
#include "selftest/SelfTest.h"
#include "selftest/psd/PsdTestHelpers.h"

namespace lumora {

using psdtest::PsdFile;

namespace {

// [SECTION] Shared helpers

DecodedImage Decode(const std::string& path, DecodeRequest box = {}) {
    return ImageDecoder::Decode(path, box);
}

std::optional<std::string> DecodeFailure(const std::string& path, DecodeRequest box = {}) {
    return psdtest::Failure([&] { (void)ImageDecoder::Decode(path, box); });
}

// The single-precision values the 32-bit groups store: 0.214 is the float 3E5B22D1.
const std::array<float, 6> kFloats = {0.0f, 0.5f, 1.0f, 2.0f, std::bit_cast<float>(0x3E5B22D1u),
                                      -1.0f};

bool IsRgb8Pattern(const DecodedImage& img, int32_t width, int32_t height) {
    if (img.Width() != width || img.Height() != height) return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int g = (20 * x + 7 * y) % 256;
            if (psdtest::Px(img, x, y) != std::array<int, 4>{g, 200, (g - 96 + 256) % 256, 255})
                return false;
        }
    return true;
}

int Alpha16(int c, int x, int y) {
    return psdtest::AlphaSample(c, x, y) * 257;
}

// Indexed files look their samples up in this palette: red rises, green falls, blue wraps.
std::vector<uint8_t> PlanarPalette() {
    std::vector<uint8_t> p(768);
    for (int i = 0; i < 256; ++i) {
        p[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        p[static_cast<size_t>(256 + i)] = static_cast<uint8_t>(255 - i);
        p[static_cast<size_t>(512 + i)] = static_cast<uint8_t>((3 * i) % 256);
    }
    return p;
}

// The route mode is process-wide: put it back on every path so later suites see the user's.
class ModeGuard {
public:
    ModeGuard() : kept_(FormatRouter::Mode()) {}
    ~ModeGuard() { FormatRouter::SetMode(kept_); }
    ModeGuard(const ModeGuard&) = delete;
    ModeGuard& operator=(const ModeGuard&) = delete;

private:
    RouteMode kept_;
};

}  // namespace

std::string PsdTests::WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = SelfTest::Join(psdtest::Folder(), name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

std::string PsdTests::Text(const std::array<int, 4>& px) {
    return "(" + std::to_string(px[0]) + ", " + std::to_string(px[1]) + ", " +
           std::to_string(px[2]) + ", " + std::to_string(px[3]) + ")";
}

std::string PsdTests::Label(int compression) {
    return compression == 0 ? "raw" : "RLE";
}

int PsdTests::FloatBits(float f) {
    return static_cast<int>(std::bit_cast<uint32_t>(f));
}

std::vector<uint8_t> PsdTests::WithHeight(std::vector<uint8_t> bytes, uint32_t height) {
    if (bytes.size() < 18) throw std::out_of_range("file too short for a height field");
    for (int k = 0; k < 4; ++k)
        bytes[14 + static_cast<size_t>(k)] = static_cast<uint8_t>(height >> (24 - 8 * k));
    return bytes;
}

std::vector<uint8_t> PsdTests::FlatJpeg(int32_t width, int32_t height,
                                        std::array<uint8_t, 4> rgba) {
    std::vector<uint8_t> px(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (size_t i = 0; i < px.size(); i += 4)
        std::copy(rgba.begin(), rgba.end(), px.begin() + i);
    return NativeJpeg::Encode(px, width, height, 90, JpegSubsampling::S444, {}, {});
}

bool PsdTests::Contains(const std::optional<std::string>& text, const std::string& part) {
    return text && text->find(part) != std::string::npos;
}

bool PsdTests::ContainsNoCase(const std::optional<std::string>& text, const std::string& part) {
    return text && AsciiLower(*text).find(AsciiLower(part)) != std::string::npos;
}

// [SECTION] Entry

void PsdTests::Run() {
    SelfTest::Check(ImageDecoder::IsSupported("art.psd") && ImageDecoder::IsSupported("ART.PSB"),
                    "PSD and PSB are supported extensions");
    // 5 GiB: the route must not depend on the file's size.
    SelfTest::Check(FormatRouter::Route(".psd", 100) == DecodePath::Psd &&
                        FormatRouter::Route(".PSB", 5368709120) == DecodePath::Psd,
                    "PSD and PSB route to the native reader");
    {
        ModeGuard guard;
        FormatRouter::SetMode(RouteMode::Wic);
        SelfTest::Check(FormatRouter::Route(".psd", 100) == DecodePath::Psd,
                        "and stay there when WIC is forced (WIC has no PSD reader)");
    }
    // The association rules need no codec library, so they run before it is looked for.
    Associations();

    if (!NativeCore::IsAvailable()) {
        SelfTest::Check(true, "native library missing: PSD decode checks skipped");
        return;
    }
    std::filesystem::create_directories(psdtest::Folder());

    Rgb8();
    Rgb16();
    Rgb32();
    Zip();
    MergedAlpha();
    OtherModes();
    Psb();
    Preview();
    Scaled();
    Corrupt();
    Thumbnails();
    CrossCheck();
}

// [SECTION] Depths and ZIP

void PsdTests::Rgb8() {
    for (int c : {0, 1}) {
        PsdFile f;
        f.Width = 5;
        f.Height = 3;
        f.Pixel = psdtest::Rgb8Sample;
        f.Compression = c;
        const DecodedImage img = Decode(psdtest::Write("rgb8-" + std::to_string(c) + ".psd", f));
        SelfTest::Check(IsRgb8Pattern(img, 5, 3),
                        "8-bit RGB (" + Label(c) + ") decodes to the exact stored values");
        SelfTest::Equal("PSD, RGB, no layers (composite shown)", img.Info().Format,
                        "the info panel names the format, mode and layers");
        SelfTest::Check(
            img.Info().BitsPerChannel == 8 && !img.Info().HasAlpha && !img.Info().Note.has_value(),
            "8 bits, no transparency, no note");
    }
}

void PsdTests::Rgb16() {
    for (int c : {0, 1}) {
        PsdFile f;
        f.Width = 7;
        f.Height = 4;
        f.Depth = 16;
        f.Pixel = psdtest::Rgb16Sample;
        f.Compression = c;
        const DecodedImage img = Decode(psdtest::Write("rgb16-" + std::to_string(c) + ".psd", f));
        bool ok = img.Width() == 7 && img.Height() == 4;
        for (int y = 0; ok && y < 4; ++y)
            for (int x = 0; ok && x < 7; ++x) {
                const std::array<int, 4> want = {psdtest::Exp16(psdtest::Rgb16Sample(0, x, y)),
                                                 psdtest::Exp16(psdtest::Rgb16Sample(1, x, y)),
                                                 psdtest::Exp16(psdtest::Rgb16Sample(2, x, y)),
                                                 255};
                ok = psdtest::Px(img, x, y) == want;
            }
        SelfTest::Check(ok,
                        "16-bit RGB (" + Label(c) + ") is big-endian and scaled to 8 bits exactly");
        SelfTest::Check(img.Info().BitsPerChannel == 16, "and says 16 bits per channel");
    }
}

void PsdTests::Rgb32() {
    PsdFile f;
    f.Width = 6;
    f.Height = 2;
    f.Depth = 32;
    f.Pixel = [](int c, int x, int) {
        return FloatBits(c == 2 ? 0.5f : kFloats[static_cast<size_t>(x)]);
    };
    const DecodedImage img = Decode(psdtest::Write("rgb32.psd", f));
    bool ok = img.Width() == 6;
    for (int x = 0; ok && x < 6; ++x) {
        const auto px = psdtest::Px(img, x, 1);
        const int want = psdtest::Srgb(kFloats[static_cast<size_t>(x)]);
        ok = std::abs(px[0] - want) <= 1 && std::abs(px[1] - want) <= 1 &&
             std::abs(px[2] - 188) <= 1 && px[3] == 255;
    }
    SelfTest::Check(ok,
                    "32-bit RGB is linear light: 0.5 shows as 188, 1.0 and above clip to "
                    "255, negative to 0");
    SelfTest::Check(img.Info().BitsPerChannel == 32, "and says 32 bits per channel");
}

void PsdTests::Zip() {
    for (int d : {8, 16, 32}) {
        PsdFile f;
        f.Width = 9;
        f.Height = 5;
        f.Depth = d;
        if (d == 8)
            f.Pixel = psdtest::Rgb8Sample;
        else if (d == 16)
            f.Pixel = psdtest::Rgb16Sample;
        else
            f.Pixel = [](int c, int x, int y) {
                return FloatBits(kFloats[static_cast<size_t>((c + x + y) % 6)]);
            };
        const std::string bits = std::to_string(d);
        const DecodedImage raw = Decode(psdtest::Write("zip-raw" + bits + ".psd", f));
        for (int z : {2, 3}) {
            f.Compression = z;
            const DecodedImage zip =
                Decode(psdtest::Write("zip" + std::to_string(z) + "-" + bits + ".psd", f));
            SelfTest::Check(
                zip.Pixels() == raw.Pixels(),
                bits + "-bit ZIP" + (z == 3 ? " with prediction" : "") + " decodes like raw");
        }
    }
}

// [SECTION] Merged transparency

void PsdTests::MergedAlpha() {
    PsdFile f;
    f.Width = 4;
    f.Height = 1;
    f.Channels = 4;
    f.Pixel = psdtest::AlphaSample;
    f.LayerCount = -2;
    {
        const DecodedImage img = Decode(psdtest::Write("merged-alpha.psd", f));
        using P = std::array<int, 4>;
        SelfTest::Check(psdtest::Px(img, 0, 0) == P{200, 100, 35, 255},
                        "merged transparency: an opaque pixel keeps its colour");
        SelfTest::Check(psdtest::Px(img, 1, 0) == P{0, 0, 0, 0},
                        "a fully transparent pixel is 0, 0, 0, 0");
        SelfTest::Check(psdtest::Px(img, 2, 0) == P{200, 100, 35, 51} &&
                            psdtest::Px(img, 3, 0) == P{200, 100, 35, 102},
                        "partly transparent pixels get their colour back from the white matte");
        SelfTest::Check(img.Info().HasAlpha && Contains(img.Info().Format, "2 layers"),
                        "the info says transparency and 2 layers");
    }

    // An extra channel without the negative count is a saved selection, not transparency.
    const struct {
        const char* label;
        std::optional<int32_t> count;
    } selections[] = {{"positive layer count", 2}, {"no layers", std::nullopt}};
    for (const auto& s : selections) {
        f.LayerCount = s.count;
        const std::string name =
            "selection-" + (s.count ? std::to_string(*s.count) : std::string()) + ".psd";
        const DecodedImage img = Decode(psdtest::Write(name, f));
        bool ok = true;
        for (int x = 0; x < 4; ++x) {
            const int a = psdtest::AlphaSample(3, x, 0);
            ok = ok && psdtest::Px(img, x, 0) == std::array<int, 4>{psdtest::Matte(200, a),
                                                                    psdtest::Matte(100, a),
                                                                    psdtest::Matte(35, a), 255};
        }
        SelfTest::Check(ok, std::string("an extra channel (") + s.label +
                                ") is a saved selection: the picture stays opaque, colours as "
                                "stored");
        SelfTest::Check(!img.Info().HasAlpha,
                        std::string("and the info says no transparency (") + s.label + ")");
    }

    {
        PsdFile g = f;
        g.Channels = 3;
        g.LayerCount = -2;
        const DecodedImage img = Decode(psdtest::Write("negative-no-spare.psd", g));
        SelfTest::Check(!img.Info().HasAlpha && psdtest::Px(img, 1, 0)[3] == 255,
                        "a negative layer count with no extra channel: opaque, and the info says "
                        "no transparency");
    }

    PsdFile h = f;
    h.Depth = 16;
    h.Pixel = Alpha16;
    h.LayerCount = -1;
    h.LayerCountInBlock = true;
    {
        const DecodedImage img = Decode(psdtest::Write("merged-alpha16.psd", h));
        SelfTest::Check(psdtest::Px(img, 1, 0)[3] == 0 &&
                            psdtest::Px(img, 2, 0) == std::array<int, 4>{200, 100, 35, 51},
                        "16-bit: the negative layer count in an Lr16 block also means merged "
                        "transparency");
    }
    h.LayerCount = 3;
    {
        const DecodedImage img = Decode(psdtest::Write("selection16.psd", h));
        SelfTest::Check(psdtest::Px(img, 1, 0)[3] == 255 && Contains(img.Info().Format, "3 layers"),
                        "and a positive one there does not");
    }
}

// [SECTION] Other colour modes

void PsdTests::OtherModes() {
    using P = std::array<int, 4>;
    {
        PsdFile f;
        f.Width = 3;
        f.Height = 1;
        f.Mode = 1;
        f.Channels = 1;
        f.Pixel = [](int, int x, int) { return 100 * x; };
        const DecodedImage img = Decode(psdtest::Write("grey.psd", f));
        SelfTest::Check(psdtest::Px(img, 0, 0) == P{0, 0, 0, 255} &&
                            psdtest::Px(img, 2, 0) == P{200, 200, 200, 255},
                        "Grayscale shows as grey");
        SelfTest::Check(img.Info().Format.starts_with("PSD, Grayscale"), "and says Grayscale");
    }
    {
        PsdFile f;
        f.Width = 2;
        f.Height = 1;
        f.Mode = 1;
        f.Channels = 2;
        f.Depth = 16;
        f.Compression = 1;
        f.Pixel = [](int c, int, int) { return c == 0 ? 40000 : 0; };
        const DecodedImage img = Decode(psdtest::Write("grey16.psd", f));
        SelfTest::Check(psdtest::Px(img, 1, 0) == P{156, 156, 156, 255},
                        "16-bit Grayscale with a saved selection stays opaque");
    }
    {
        // Stored CMYK is inverted: 255 means no ink.
        static constexpr int kInks[4][4] = {
            {255, 255, 255, 255}, {0, 255, 255, 255}, {255, 255, 255, 0}, {255, 0, 128, 128}};
        PsdFile f;
        f.Width = 4;
        f.Height = 1;
        f.Mode = 4;
        f.Channels = 4;
        f.Pixel = [](int c, int x, int) { return kInks[x][c]; };
        const DecodedImage img = Decode(psdtest::Write("cmyk.psd", f));
        SelfTest::Check(psdtest::Px(img, 0, 0) == P{255, 255, 255, 255},
                        "CMYK without ink is white");
        SelfTest::Check(psdtest::Px(img, 1, 0) == P{0, 255, 255, 255},
                        "full cyan is (0, 255, 255)");
        SelfTest::Check(psdtest::Px(img, 2, 0) == P{0, 0, 0, 255}, "full black ink is black");
        const P mixed = psdtest::Px(img, 3, 0);
        SelfTest::Check(mixed[0] == 128 && mixed[1] == 0 && std::abs(mixed[2] - 64) <= 1,
                        "mixed inks multiply (got " + Text(mixed) + ")");
    }
    {
        PsdFile f;
        f.Width = 3;
        f.Height = 1;
        f.Mode = 2;
        f.Channels = 1;
        f.ColorModeData = PlanarPalette();
        f.Compression = 1;
        f.Pixel = [](int, int x, int) { return 40 * x + 10; };
        f.Resources = {{1047, {0x00, 0x32}}};  // index 50, the middle pixel, is transparent
        const DecodedImage img = Decode(psdtest::Write("indexed.psd", f));
        SelfTest::Check(psdtest::Px(img, 0, 0) == P{10, 245, 30, 255} &&
                            psdtest::Px(img, 2, 0) == P{90, 165, 14, 255},
                        "Indexed colour looks up the planar palette");
        SelfTest::Check(psdtest::Px(img, 1, 0)[3] == 0 && img.Info().HasAlpha,
                        "and the transparency index (resource 1047) is transparent");
    }
    {
        PsdFile f;
        f.Width = 10;
        f.Height = 2;
        f.Mode = 0;
        f.Channels = 1;
        f.Depth = 1;
        f.Pixel = [](int, int x, int y) { return (x + y) % 2; };
        const DecodedImage img = Decode(psdtest::Write("bitmap.psd", f));
        SelfTest::Check(psdtest::Px(img, 0, 0) == P{255, 255, 255, 255} &&
                            psdtest::Px(img, 1, 0) == P{0, 0, 0, 255} &&
                            psdtest::Px(img, 9, 1) == P{255, 255, 255, 255},
                        "Bitmap: 0 is white, 1 is black");
    }
    {
        static constexpr int kLab[4][3] = {
            {255, 128, 128}, {0, 128, 128}, {128, 128, 128}, {128, 200, 128}};
        PsdFile f;
        f.Width = 4;
        f.Height = 1;
        f.Mode = 9;
        f.Channels = 3;
        f.Pixel = [](int c, int x, int) { return kLab[x][c]; };
        const DecodedImage img = Decode(psdtest::Write("lab.psd", f));
        SelfTest::Check(psdtest::Px(img, 0, 0) == P{255, 255, 255, 255} &&
                            psdtest::Px(img, 1, 0) == P{0, 0, 0, 255},
                        "Lab: L 100 is white, L 0 is black");
        const P mid = psdtest::Px(img, 2, 0);
        SelfTest::Check(std::abs(mid[0] - 119) <= 2 && std::abs(mid[1] - 119) <= 2 &&
                            std::abs(mid[2] - 119) <= 2,
                        "Lab L 50 is mid grey 119 (got " + Text(mid) + ")");
        const P red = psdtest::Px(img, 3, 0);
        SelfTest::Check(red[1] + 60 < red[0] && red[2] < red[0],
                        "positive a is red (got " + Text(red) + ")");
    }
    {
        PsdFile f;
        f.Width = 2;
        f.Height = 1;
        f.Mode = 8;
        f.Channels = 1;
        f.ColorModeData = std::vector<uint8_t>(40, 0);
        f.Pixel = [](int, int x, int) { return 90 * x + 30; };
        const DecodedImage img = Decode(psdtest::Write("duotone.psd", f));
        SelfTest::Check(psdtest::Px(img, 1, 0) == P{120, 120, 120, 255},
                        "Duotone shows its data as grey");
    }
    {
        PsdFile f;
        f.Width = 2;
        f.Height = 1;
        f.Mode = 7;
        f.Channels = 3;
        f.LayerCount = -1;
        f.Pixel = [](int c, int, int) { return c == 0 ? 70 : 9; };
        const DecodedImage img = Decode(psdtest::Write("multichannel.psd", f));
        SelfTest::Check(psdtest::Px(img, 0, 0) == P{70, 70, 70, 255},
                        "Multichannel shows its first channel as grey, without transparency");
    }
    {
        PsdFile f;
        f.Width = 2;
        f.Height = 1;
        f.Mode = 2;
        f.Channels = 1;
        f.Depth = 16;
        f.ColorModeData = PlanarPalette();
        const auto m = DecodeFailure(psdtest::Write("indexed16.psd", f));
        SelfTest::Check(ContainsNoCase(m, "indexed-colour"),
                        "an unsupported combination gives a clear message: " + m.value_or(""));
    }
    {
        PsdFile f;
        f.Width = 2;
        f.Height = 1;
        f.Channels = 2;
        const auto m = DecodeFailure(psdtest::Write("rgb2.psd", f));
        SelfTest::Check(Contains(m, "channels"),
                        "an RGB file with two channels is refused: " + m.value_or(""));
    }
}

// [SECTION] PSB

void PsdTests::Psb() {
    for (int c : {0, 1}) {
        PsdFile f;
        f.Version = 2;
        f.Width = 5;
        f.Height = 3;
        f.Pixel = psdtest::Rgb8Sample;
        f.Compression = c;
        f.LayerCount = 4;
        const DecodedImage img = Decode(psdtest::Write("big-" + std::to_string(c) + ".psb", f));
        SelfTest::Check(IsRgb8Pattern(img, 5, 3), std::string("a PSB (") +
                                                      (c == 0 ? "raw" : "RLE with 4-byte counts") +
                                                      ", 8-byte section lengths) decodes exactly");
        SelfTest::Equal("PSB, RGB, 4 layers (composite shown)", img.Info().Format, "and says PSB");
    }
    {
        PsdFile f;
        f.Version = 2;
        f.Width = 4;
        f.Height = 1;
        f.Channels = 4;
        f.Depth = 16;
        f.Pixel = Alpha16;
        f.LayerCount = -1;
        f.LayerCountInBlock = true;
        f.Compression = 1;
        const DecodedImage img = Decode(psdtest::Write("alpha.psb", f));
        SelfTest::Check(psdtest::Px(img, 2, 0) == std::array<int, 4>{200, 100, 35, 51},
                        "a 16-bit PSB finds its negative layer count in an Lr16 block with an "
                        "8-byte length");
    }
    {
        // 300000 x 300000 announced, 20 bytes of data present.
        PsdFile f;
        f.Version = 2;
        f.Width = 300000;
        f.Height = 1;
        f.Mode = 1;
        f.Channels = 1;
        std::vector<uint8_t> bytes = f.Build();
        bytes.resize(64);
        bytes = WithHeight(std::move(bytes), 300000);
        const std::string path = WriteBytes("huge.psb", bytes);
        auto m = DecodeFailure(path);
        SelfTest::Check(
            Contains(m, "too large"),
            "a 300000 x 300000 PSB at full size is refused as too large: " + m.value_or(""));
        m = DecodeFailure(path, {256, 256});
        SelfTest::Check(
            Contains(m, "incomplete"),
            "and in a box it is reported as incomplete (its data is missing): " + m.value_or(""));
        const PsdInfo info = NativePsd::Info(bytes);
        SelfTest::Check(info.IsPsb && info.Width == 300000 && info.Compression == 0,
                        "the info of the cut PSB still reads its header");
    }
    {
        PsdFile f;
        f.Width = 30001;
        f.Height = 1;
        f.Mode = 1;
        f.Channels = 1;
        const auto m = DecodeFailure(psdtest::Write("wide.psd", f));
        SelfTest::Check(m.has_value(),
                        "a PSD wider than 30000 pixels is refused: " + m.value_or(""));
    }
}

}  // namespace lumora
