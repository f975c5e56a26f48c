// Texture-writer groups of the "native" suite: DDS round trips per target, the mip chain, float
// textures (32-bit, half, BC6H), TGA with and without run-length coding (plus three hand-built
// files), and Radiance HDR. Every file is written by TextureEncoder and read back through
// NativeTexture, so each group checks the writer and the reader against each other.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "NativeCodecTests.h"
#include "codec/NativeTexture.h"
#include "codec/TextureEncoder.h"
#include "selftest/SelfTest.h"

namespace lumora {

namespace {

std::string BoolText(bool b) {
    return b ? "True" : "False";
}

}  // namespace

void NativeCodecTests::DdsRoundTrips() {
    const std::vector<uint8_t> opaque = Pattern(64, 64, false);
    const std::vector<uint8_t> withAlpha = Pattern(64, 64, true);
    const struct {
        const char* name;
        DdsFormat format;
        bool alpha;
        double allowed;
        int32_t mask;
    } cases[] = {
        {"R8G8B8A8_UNORM", DdsFormat::Rgba8, true, 0, 15},
        {"BC1_UNORM", DdsFormat::BC1, false, 6.0, 7},
        {"BC3_UNORM", DdsFormat::BC3, true, 6.0, 15},
        {"BC5_UNORM", DdsFormat::BC5, false, 3.0, 3},
        {"BC7_UNORM", DdsFormat::BC7, true, 3.0, 15},
        {"BC7_UNORM_SRGB", DdsFormat::BC7Srgb, true, 3.0, 15},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t>& picture = c.alpha ? withAlpha : opaque;
        const std::string name = c.name;
        const auto bytes = TextureEncoder::EncodeDds(picture, 64, 64, c.format, false, 30);
        const auto t = NativeTexture::Open(bytes, ".dds");
        SelfTest::Equal(name, t->Info().FormatName, "dds " + name + " format");
        SelfTest::Check(t->Info().Width == 64 && t->Info().Height == 64 && t->Info().MipLevels == 1,
                        "dds " + name + " size");
        const auto [mean, max] = Diff(picture, t->DecodeRgba8(0, 0).Pixels(), c.mask);
        SelfTest::Check(mean <= c.allowed && (c.allowed > 0 || max == 0),
                        "dds " + name + " round trip (mean " + SelfTest::Fixed(mean, 2) + ", max " +
                            std::to_string(max) + ")");
    }
}

void NativeCodecTests::DdsMips() {
    const auto bytes =
        TextureEncoder::EncodeDds(Pattern(256, 128, false), 256, 128, DdsFormat::BC1, true, 50);
    const auto t = NativeTexture::Open(bytes);
    SelfTest::Equal(int32_t{9}, t->Info().MipLevels, "dds mip count 256x128");
    const DecodedImage m3 = t->DecodeRgba8(3, 0);
    SelfTest::Check(m3.Width() == 32 && m3.Height() == 16, "dds mip 3 size");
    const DecodedImage m = t->DecodeRgba8(8, 0);
    SelfTest::Check(m.Width() == 1 && m.Height() == 1, "dds last mip 1x1");
    const int r = m.Pixels().at(0);
    SelfTest::Check(r > 120 && r < 200, "dds last mip colour (" + std::to_string(r) + ")");
    SelfTest::Check(Throws([&] { t->DecodeRgba8(9, 0); }, -6), "dds mip out of range");
    SelfTest::Check(Throws([&] { t->DecodeRgba8(0, 1); }, -6), "dds slice out of range");
}

void NativeCodecTests::FloatTextures() {
    const std::vector<float> picture = FloatPattern(64, 32);
    {
        const auto t = NativeTexture::Open(
            TextureEncoder::EncodeDdsFloat(picture, 64, 32, DdsFormat::Rgba32Float, false, 50),
            ".dds");
        SelfTest::Check(t->Info().IsFloatHdr && t->Info().FormatName == "R32G32B32A32_FLOAT",
                        "float dds info");
        const FloatImage image = t->DecodeRgbaF32(0, 0);  // owns the pixels the span shows
        const auto f = image.Pixels();
        SelfTest::Check(
            f.size() == picture.size() && std::equal(f.begin(), f.end(), picture.begin()),
            "float dds exact");
        const auto p = t->DecodeRgba8(0, 0).Pixels();
        SelfTest::Check(std::abs(p.at(1) - 188) <= 1 && p.at(252) == 255,
                        "float dds to sRGB (" + std::to_string(p.at(1)) + ", " +
                            std::to_string(p.at(252)) + ")");
    }
    {
        const auto t = NativeTexture::Open(
            TextureEncoder::EncodeDdsFloat(picture, 64, 32, DdsFormat::Rgba16Float, true, 50),
            ".dds");
        const FloatImage image = t->DecodeRgbaF32(0, 0);
        const auto d = image.Pixels();
        double worst = 0;
        for (size_t i = 0; i < d.size() && i < picture.size(); ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(d[i]) - picture[i]) /
                                        (0.01 + std::fabs(static_cast<double>(picture[i]))));
        SelfTest::Check(t->Info().MipLevels == 7 && worst < 0.01,
                        "half float dds (worst " + SelfTest::Fixed(worst, 4) + ")");
    }
    {
        const auto t = NativeTexture::Open(
            TextureEncoder::EncodeDdsFloat(picture, 64, 32, DdsFormat::BC6HUf16, false, 50),
            ".dds");
        const FloatImage image = t->DecodeRgbaF32(0, 0);
        const auto d = image.Pixels();
        bool sane = true;
        double rel = 0;
        float maxR = 0;
        const size_t pixels = d.size() / 4;
        for (size_t i = 0; i < pixels && i * 4 + 3 < picture.size(); ++i) {
            for (int c = 0; c < 3; ++c) {
                const float v = d[i * 4 + c], s = picture[i * 4 + c];
                sane &= std::isfinite(v) && v >= 0;
                rel += std::fabs(static_cast<double>(v) - s) /
                       (std::fabs(static_cast<double>(s)) + 0.05);
            }
            maxR = std::max(maxR, d[i * 4]);
        }
        rel = pixels ? rel / static_cast<double>(pixels * 3) : 0.0;
        SelfTest::Check(t->Info().FormatName == "BC6H_UF16" && t->Info().IsFloatHdr, "bc6h info");
        SelfTest::Check(sane && rel < 0.05 && maxR > 3.5f,
                        "bc6h decode (rel err " + SelfTest::Fixed(rel, 3) + ", max r " +
                            SelfTest::Fixed(maxR, 2) + ")");
        const auto p = t->DecodeRgba8(0, 0).Pixels();
        double green = 0;
        for (size_t i = 1; i < p.size(); i += 4)
            green += p[i];
        const double mean = p.empty() ? 0.0 : green / static_cast<double>(p.size() / 4);
        SelfTest::Check(std::fabs(mean - 188) <= 4,
                        "bc6h to sRGB (mean green " + SelfTest::Fixed(mean, 1) + ")");
    }
}

void NativeCodecTests::Tga() {
    std::vector<uint8_t> picture = Pattern(37, 23, true);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 12; ++x) {
            uint8_t* p = &picture[(static_cast<size_t>(y) * 37 + x) * 4];
            p[0] = 128;
            p[1] = 64;
            p[2] = 32;
            p[3] = 192;
        }
    for (const bool rle : {false, true}) {
        const auto bytes = TextureEncoder::EncodeTga(picture, 37, 23, rle);
        const auto t = NativeTexture::Open(bytes, ".tga");
        const DecodedImage d = t->DecodeRgba8(0, 0);
        SelfTest::Check(d.Width() == 37 && d.Height() == 23 && d.Pixels() == picture,
                        "tga round trip rle=" + BoolText(rle));
        if (rle)
            SelfTest::Check(bytes.size() < TextureEncoder::EncodeTga(picture, 37, 23, false).size(),
                            "tga rle is smaller");
    }

    // Hand-built files: 18-byte header, then the pixel data.
    auto tga = [](uint8_t type, int w, int h, uint8_t bits, uint8_t descriptor,
                  std::vector<uint8_t> data) {
        std::vector<uint8_t> f(18, 0);
        f[2] = type;
        f[12] = static_cast<uint8_t>(w);
        f[13] = static_cast<uint8_t>(w >> 8);
        f[14] = static_cast<uint8_t>(h);
        f[15] = static_cast<uint8_t>(h >> 8);
        f[16] = bits;
        f[17] = descriptor;
        f.insert(f.end(), data.begin(), data.end());
        return f;
    };
    auto decode = [](const std::vector<uint8_t>& f) {
        return NativeTexture::Open(f, ".tga")->DecodeRgba8(0, 0).Pixels();
    };
    {
        const auto p =
            decode(tga(2, 2, 2, 24, 0, {0xFF, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0}));
        SelfTest::Check(
            p.at(0) == 255 && p.at(1) == 0 && p.at(5) == 255 && p.at(10) == 255 && p.at(3) == 255,
            "tga bottom-left origin flips");
    }
    {
        const auto p =
            decode(tga(10, 4, 2, 24, 0,
                       {0x82, 0, 0xFF, 0, 0, 9, 9, 9, 0x82, 0, 0, 0xFF, 0, 0xC8, 0x64, 0x32}));
        SelfTest::Check(p.at(0) == 255 && p.at(8) == 255 && p.at(12) == 50 && p.at(13) == 100 &&
                            p.at(14) == 200 && p.at(17) == 255 && p.at(28) == 9,
                        "tga rle bottom-left");
    }
    {
        const auto p = decode(tga(3, 2, 1, 8, 0x20, {0x0A, 0xF0}));
        SelfTest::Check(
            p.at(0) == 10 && p.at(1) == 10 && p.at(2) == 10 && p.at(4) == 240 && p.at(7) == 255,
            "tga grey");
    }
}

void NativeCodecTests::Hdr() {
    const std::vector<float> picture = FloatPattern(40, 20);
    const auto bytes = TextureEncoder::EncodeHdr(picture, 40, 20);
    SelfTest::Check(bytes.size() > 20 && bytes[0] == '#' && bytes[1] == '?', "hdr signature");
    const auto t = NativeTexture::Open(bytes);
    SelfTest::Check(t->Info().Container == "HDR" && t->Info().IsFloatHdr && t->Info().Width == 40,
                    "hdr info");
    const FloatImage image = t->DecodeRgbaF32(0, 0);
    const auto d = image.Pixels();
    bool within = d.size() == picture.size();
    for (size_t i = 0; within && i < d.size(); i += 4) {
        const float r = picture[i], g = picture[i + 1], b = picture[i + 2];
        const float tol = std::max(r, std::max(g, b)) * 0.01f + 0.0001f;
        within = std::fabs(d[i] - r) <= tol && std::fabs(d[i + 1] - g) <= tol &&
                 std::fabs(d[i + 2] - b) <= tol;
    }
    SelfTest::Check(within, "hdr RGBE round trip");
}

}  // namespace lumora
