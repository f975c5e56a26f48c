// Frame of the "router" suite: the entry, the helpers every group shares, the picture builders,
// and the first two groups, the routing table and texture files.
#include "selftest/router/RouterTests.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "codec/NativeCore.h"
#include "codec/TextureEncoder.h"
#include "common/Parallel.h"
#include "image/ImageDecodeException.h"
#include "selftest/SelfTest.h"
#include "selftest/decode/DecodeTests.h"

namespace lumora {

// [SECTION] Entry

void RouterTests::Run() {
    if (!NativeCore::IsAvailable()) {
        SelfTest::Check(false, std::string(NativeCore::kFileName) +
                                   " is not available: " + NativeCore::LoadError().value_or(""));
        return;
    }
    Routing();
    Textures();
    PngPixels();
    PngAgainstWic();
    JpegAgainstWic();
    WebPAgainstWic();
    WrongExtensionsAndBadFiles();
    MissingDll();
    Timings();
}

// [SECTION] Helpers

std::string RouterTests::Path_(const std::string& name) {
    return SelfTest::Join(SelfTest::Root(), "router-" + name);
}

DecodedImage RouterTests::Decode(const std::string& path, RouteMode mode, int32_t maxWidth,
                                 int32_t maxHeight) {
    return WithMode(mode, [&] { return ImageDecoder::Decode(path, {maxWidth, maxHeight}); });
}

RouterTests::DiffResult RouterTests::Diff(const DecodedImage& a, const DecodedImage& b) {
    const auto& pa = a.Pixels();
    const auto& pb = b.Pixels();
    DiffResult r;
    int64_t sum = 0, count = 0;
    for (size_t i = 0; i < pa.size(); i += 4) {
        // A shorter b is a fault of the caller's pictures: at() ends the suite with it.
        const int alphaA = pa.at(i + 3), alphaB = pb.at(i + 3);
        r.alpha = std::max(r.alpha, std::abs(alphaA - alphaB));
        if (alphaA == 0 && alphaB == 0) continue;
        for (size_t c = 0; c < 3; ++c) {
            const int d = std::abs(int(pa[i + c]) - int(pb.at(i + c)));
            sum += d;
            ++count;
            r.max = std::max(r.max, d);
        }
    }
    r.mean = count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count);
    return r;
}

std::string RouterTests::F(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", x);
    std::string s(buf);
    std::replace(s.begin(), s.end(), ',', '.');
    return s;
}

void RouterTests::Eq(int32_t expected, int32_t actual, const std::string& what) {
    SelfTest::Check(expected == actual, what + ": expected " + std::to_string(expected) + ", got " +
                                            std::to_string(actual));
}

void RouterTests::SameSize(const DecodedImage& a, const DecodedImage& b, const std::string& what) {
    auto size = [](int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); };
    SelfTest::Check(
        a.Width() == b.Width() && a.Height() == b.Height(),
        what + ": size " + size(a.Width(), a.Height()) + " vs " + size(b.Width(), b.Height()));
    SelfTest::Check(a.SourceWidth() == b.SourceWidth() && a.SourceHeight() == b.SourceHeight(),
                    what + ": source size " + size(a.SourceWidth(), a.SourceHeight()) + " vs " +
                        size(b.SourceWidth(), b.SourceHeight()));
}

int32_t RouterTests::Srgb(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    const double d = v;
    const double e = v <= 0.0031308f ? d * 12.92 : 1.055 * std::pow(d, 0.4166666666666667) - 0.055;
    return static_cast<int32_t>(std::nearbyint(e * 255.0));  // default rounding: halves to even
}

std::vector<uint8_t> RouterTests::Photo(int32_t width, int32_t height) {
    // The decode suite's photo-like fixture is the same picture.
    return DecodeTests::Photo(width, height).Pixels;
}

std::vector<uint8_t> RouterTests::NoisyGradient(int32_t width, int32_t height) {
    std::vector<uint8_t> p(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
    ParallelFor(height, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            uint32_t s = static_cast<uint32_t>(y) * 2246822519u + 777u;
            uint8_t* row = &p[static_cast<size_t>(y) * static_cast<size_t>(width) * 4];
            const int yi = static_cast<int>(y);
            for (int x = 0; x < width; ++x) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                const int n = static_cast<int>(s % 16) - 8;
                row[x * 4] = clamp(static_cast<int>(int64_t{x} * 255 / width) + n);
                row[x * 4 + 1] = clamp(static_cast<int>(int64_t{yi} * 255 / height) + (n >> 1));
                row[x * 4 + 2] =
                    clamp(static_cast<int>(int64_t{x + yi} * 255 / (width + height)) + n);
                row[x * 4 + 3] = static_cast<uint8_t>(200 + ((s >> 8) & 0x37));
            }
        }
    });
    return p;
}

std::vector<uint8_t> RouterTests::BuildDds(
    int32_t width, int32_t height, int32_t depth, int32_t items, bool cube, bool dx10,
    const std::function<uint32_t(int32_t, int32_t)>& colour) {
    std::vector<uint8_t> f;
    auto u32 = [&f](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const bool volume = depth > 1;
    u32(0x20534444);
    u32(124);
    u32(volume ? 0x80100F : 0x100F);
    u32(static_cast<uint32_t>(height));
    u32(static_cast<uint32_t>(width));
    u32(static_cast<uint32_t>(width) * 4);
    u32(static_cast<uint32_t>(depth));
    u32(1);
    for (int i = 0; i < 11; ++i)
        u32(0);
    u32(32);
    u32(dx10 ? 4 : 0x41);
    u32(dx10 ? 0x30315844 : 0);
    if (dx10) {
        for (int i = 0; i < 5; ++i)
            u32(0);
    } else {
        u32(32);
        u32(0x000000FF);
        u32(0x0000FF00);
        u32(0x00FF0000);
        u32(0xFF000000);
    }
    u32(0x1000 | (cube || volume ? 0x8 : 0));
    u32(cube ? 0xFE00 : volume ? 0x200000 : 0);
    u32(0);
    u32(0);
    u32(0);
    if (dx10) {
        u32(28);
        u32(volume ? 4 : 3);
        u32(cube ? 4 : 0);
        u32(static_cast<uint32_t>(cube ? items / 6 : items));
        u32(0);
    }
    for (int32_t i = 0; i < items; ++i)
        for (int32_t j = 0; j < depth; ++j) {
            const uint32_t c = colour(i, j);
            for (int64_t k = 0; k < int64_t{width} * height; ++k)
                u32(c);
        }
    return f;
}

void RouterTests::WriteFile(const std::string& path, std::span<const uint8_t> bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f.flush()) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> RouterTests::ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

DecodedImage RouterTests::Picture(std::vector<uint8_t> pixels, const ImageInfo& info, int32_t width,
                                  int32_t height) {
    return DecodedImage(std::move(pixels), info, width, height, width, height);
}

// [SECTION] Routing

void RouterTests::Routing() {
    auto upper = [](std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return s;
    };
    auto route = [](const std::string& e, int64_t n) {
        return static_cast<int32_t>(FormatRouter::Route(e, n));
    };
    for (const std::string e : {".dds", ".tga", ".hdr"}) {
        SelfTest::Check(ImageDecoder::Extensions().count(e) != 0 &&
                            ImageDecoder::IsSupported("C:/x/tex" + upper(e)),
                        "extension supported " + e);
        Eq(1, route(e, 1000), "route " + e);
        Eq(1, route(upper(e), 1073741824), "route upper " + e);
    }
    Eq(2, route(".webp", 10), "route webp");
    Eq(2, route(".WEBP", 10), "route WEBP");
    for (const std::string e : {".jpg", ".jpeg", ".jpe", ".jfif"}) {
        Eq(3, route(e, 5242880), "route large " + e);
        Eq(0, route(e, 1000), "route small " + e);
    }
    SelfTest::Check(FormatRouter::Downscales(6000, 4000, {1920, 1080}),
                    "box smaller than the source downscales");
    SelfTest::Check(!FormatRouter::Downscales(1000, 700, {1920, 1080}),
                    "box larger than the source does not");
    SelfTest::Check(!FormatRouter::Downscales(6000, 4000, {0, 0}), "full request does not");
    SelfTest::Check(FormatRouter::Downscales(4000, 1000, {5000, 1500}),
                    "a rotated JPEG's swapped box is considered");
    Eq(4, route(".png", 52428800), "route large png");
    Eq(4, route(".png", 1000), "route small png");
    for (const std::string e :
         {".gif", ".bmp", ".dib", ".tif", ".tiff", ".ico", ".jxr", ".wdp", ".avif", ".heic",
          ".heif", ".jxl", ".dng", ".cr2", ".nef", ".txt", ""})
        Eq(0, route(e, 1048576), "route wic " + e);
    WithMode(RouteMode::Wic, [&] {
        Eq(0, route(".jpg", 1073741824), "forced wic jpg");
        Eq(0, route(".webp", 1073741824), "forced wic webp");
        Eq(0, route(".png", 1073741824), "forced wic png");
        Eq(0, route(".dds", 1073741824), "forced wic dds");
        Eq(1, route(".tga", 1), "forced wic tga stays native");
    });
    WithMode(RouteMode::Native, [&] {
        Eq(3, route(".jpg", 1), "forced native jpg");
        Eq(4, route(".png", 1), "forced native png");
    });
}

// [SECTION] Textures

void RouterTests::Textures() {
    std::vector<uint8_t> P = Photo(96, 64);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 96; ++x)
            P[(static_cast<size_t>(y) * 96 + x) * 4 + 3] = static_cast<uint8_t>(255 - x);

    for (const bool rle : {true, false}) {
        const std::string path = Path_(rle ? "rle.tga" : "raw.tga");
        WriteFile(path, TextureEncoder::EncodeTga(P, 96, 64, rle));
        const DecodedImage d = Decode(path, RouteMode::Auto, 0, 0);
        SelfTest::Check(d.Width() == 96 && d.Height() == 64 && d.Pixels() == P,
                        std::string("tga round trip exact, rle=") + (rle ? "True" : "False"));
        SelfTest::Equal("TGA", d.Info().Format, "tga format name");
    }

    {
        const std::string path = Path_("scaled.TGA");
        WriteFile(path, TextureEncoder::EncodeTga(P, 96, 64, true));
        const DecodedImage d = Decode(path, RouteMode::Auto, 48, 48);
        SelfTest::Check(d.Width() == 48 && d.Height() == 32 && d.SourceWidth() == 96 &&
                            d.SourceHeight() == 64 && d.IsReduced(),
                        "tga scaled into a box");
        const DecodedImage e = Decode(path, RouteMode::Auto, 500, 500);
        SelfTest::Check(e.Width() == 96 && !e.IsReduced(), "tga never upscaled");
    }

    {
        const std::string path = Path_("rgba.dds");
        WriteFile(path, TextureEncoder::EncodeDds(P, 96, 64, DdsFormat::Rgba8, true, 50));
        const DecodedImage d = Decode(path, RouteMode::Auto, 0, 0);
        SelfTest::Check(d.Width() == 96 && d.Height() == 64 && d.Pixels() == P,
                        "dds rgba8 mip 0 exact");
        SelfTest::Equal("DDS", d.Info().Format, "dds format name");
    }

    const DecodedImage S = Picture(P, ImageInfo{}, 96, 64);
    {
        const std::string path = Path_("bc7.dds");
        WriteFile(path, TextureEncoder::EncodeDds(P, 96, 64, DdsFormat::BC7, true, 30));
        const DecodedImage d = Decode(path, RouteMode::Auto, 0, 0);
        const DiffResult r = Diff(d, S);
        SelfTest::Check(d.Width() == 96 && r.mean < 6,
                        "dds bc7 decodes close to the source (mean " + F(r.mean) + ", max " +
                            std::to_string(r.max) + ")");
    }

    {
        const std::string path = Path_("bc1.dds");
        WriteFile(path, TextureEncoder::EncodeDds(P, 96, 64, DdsFormat::BC1, false, 50));
        const DecodedImage n = Decode(path, RouteMode::Auto, 0, 0);
        SelfTest::Check(n.Width() == 96 && n.Height() == 64, "dds bc1 native");
        try {
            const DecodedImage w = Decode(path, RouteMode::Wic, 0, 0);
            const DiffResult r = Diff(n, w);
            SelfTest::Check(w.Width() == 96 && r.mean < 12,
                            "dds bc1 native against WIC (mean " + F(r.mean) + ")");
        } catch (const ImageDecodeException&) {
            SelfTest::Line("router: this system has no WIC DDS decoder; BC1 parity skipped");
        }
    }

    {
        const std::string path = Path_("cube.dds");
        WriteFile(path, BuildDds(16, 16, 1, 6, true, false, [](int32_t i, int32_t) {
                      return static_cast<uint32_t>(40 * i + 1) |
                             static_cast<uint32_t>(255 - 40 * i) << 8 | 100u << 16 | 255u << 24;
                  }));
        const DecodedImage d = Decode(path, RouteMode::Auto, 0, 0);
        const auto& px = d.Pixels();
        SelfTest::Check(
            d.Width() == 16 && px.size() >= 4 && px[0] == 1 && px[1] == 255 && px[2] == 100,
            "dds cubemap gives face 0");
    }

    {
        const std::string path = Path_("volume.dds");
        WriteFile(path, BuildDds(4, 4, 4, 1, false, true, [](int32_t, int32_t j) {
                      return static_cast<uint32_t>(60 * j + 7) | 255u << 24;
                  }));
        const DecodedImage d = Decode(path, RouteMode::Auto, 0, 0);
        SelfTest::Equal(7, static_cast<int32_t>(d.Pixels().at(0)), "dds volume gives slice 0");
    }

    {
        std::vector<float> H(32 * 16 * 4);
        for (int32_t k = 0; k < 512; ++k) {
            const int32_t x = k % 32, y = k / 32;
            H[k * 4] = static_cast<float>(x) * 3.0f * 0.03125f + 0.02f;
            H[k * 4 + 1] = 0.5f;
            H[k * 4 + 2] = static_cast<float>(y) * 0.8f * 0.0625f + 0.1f;
            H[k * 4 + 3] = 1.0f;
        }
        const std::string path = Path_("sky.hdr");
        WriteFile(path, TextureEncoder::EncodeHdr(H, 32, 16));
        const DecodedImage d = Decode(path, RouteMode::Auto, 0, 0);
        const bool sized = d.Width() == 32 && d.Height() == 16;
        int32_t worst = 0;
        if (sized)
            for (int32_t k = 0; k < 512; ++k)
                for (int32_t c = 0; c < 3; ++c)
                    worst = std::max(worst,
                                     std::abs(int32_t{d.Pixels()[k * 4 + c]} - Srgb(H[k * 4 + c])));
        SelfTest::Check(sized && worst <= 4 && d.Info().Format == "HDR",
                        "hdr decodes to clamped sRGB (worst " + std::to_string(worst) + ")");
    }
}

}  // namespace lumora
