// The "native" suite's JPEG, lossless-transform and colour-profile groups: they drive the codec
// library through the engine's wrappers (and the transform through its raw binding) with
// pictures built here.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NativeCodecTests.h"
#include "codec/NativeColor.h"
#include "codec/NativeCore.h"
#include "codec/NativeJpeg.h"
#include "selftest/SelfTest.h"

namespace lumora {

namespace {

using Bytes = std::vector<uint8_t>;

DecodedImage Decode(const Bytes& bytes, int32_t maxW, int32_t maxH) {
    return NativeJpeg::Decode(bytes, DecodeRequest{maxW, maxH}, true, true);
}

Bytes Encode(const Bytes& rgba, int32_t w, int32_t h, int32_t quality, JpegSubsampling s,
             const Bytes& icc = {}, const Bytes& exif = {}) {
    return NativeJpeg::Encode(rgba, w, h, quality, s, icc, exif);
}

struct Crop {
    int32_t x = 0, y = 0, w = 0, h = 0;
};
constexpr int32_t kPerfect = 1, kTrim = 2, kResetOrientation = 4;

Bytes Transform(const Bytes& data, int32_t op, Crop crop, int32_t flags) {
    uint8_t* out = nullptr;
    size_t size = 0;
    const int32_t st =
        NativeCore::lm_jpeg_transform(data.empty() ? nullptr : data.data(), data.size(), op, crop.x,
                                      crop.y, crop.w, crop.h, flags, &out, &size);
    NativeBuffer<uint8_t> owned(out);
    NativeCore::Check(st, "Cannot transform the JPEG");
    return NativeCore::Take(owned.release(), size);
}

std::string Two(double v) {
    return SelfTest::Fixed(v, 2);
}
std::string Size(int32_t w, int32_t h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

// [SECTION] Colour references

double Lin(double x) {
    const double v = x / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

int32_t Enc(double v) {
    v = std::clamp(v, 0.0, 1.0);
    const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return static_cast<int32_t>(std::nearbyint(s * 255.0));  // halves to even
}

struct Reference {
    const char* name;
    StandardProfile profile;
    double (*curve)(double);
    double m[9];
};

double AdobeCurve(double x) {
    return std::pow(x / 255.0, 563.0 / 256.0);
}

void Expect(const Reference& r, int32_t rgb[3], int32_t out[3]) {
    const double l[3] = {r.curve(rgb[0]), r.curve(rgb[1]), r.curve(rgb[2])};
    for (int k = 0; k < 3; ++k)
        out[k] = Enc(r.m[k * 3] * l[0] + r.m[k * 3 + 1] * l[1] + r.m[k * 3 + 2] * l[2]);
}

}  // namespace

// The TIFF block of an APP1 EXIF segment with one IFD0 entry: the orientation as a SHORT.
std::vector<uint8_t> NativeCodecTests::ExifWithOrientation(int32_t orientation) {
    Bytes b(26, 0);
    b[0] = b[1] = 'I';
    b[2] = 42;
    b[4] = 8;
    b[8] = 1;
    b[10] = 274 & 0xFF;
    b[11] = 274 >> 8;
    b[12] = 3;
    b[14] = 1;
    b[18] = static_cast<uint8_t>(orientation);
    b[19] = static_cast<uint8_t>(orientation >> 8);
    return b;
}

// [SECTION] Jpeg

void NativeCodecTests::Jpeg() {
    const Bytes p = Pattern(640, 480, false);
    const Bytes t = Encode(p, 640, 480, 90, JpegSubsampling::S420);
    {
        const JpegInfo i = NativeJpeg::Info(t);
        SelfTest::Check(i.Width == 640 && i.Height == 480 && i.Subsampling == 2 &&
                            i.Orientation == 1 && !i.HasIcc,
                        "jpeg info");
    }
    {
        const DecodedImage d = Decode(t, 0, 0);
        const double mean = Diff(p, d.Pixels(), 7).first;
        SelfTest::Check(d.Width() == 640 && mean < 4, "jpeg full decode (mean " + Two(mean) + ")");
    }
    const struct {
        int32_t maxW, maxH, w, h;
    } boxes[] = {{320, 240, 320, 240}, {100, 100, 100, 75},    {80, 60, 80, 60},
                 {0, 0, 640, 480},     {2000, 2000, 640, 480}, {500, 0, 500, 375}};
    for (const auto& b : boxes) {
        const DecodedImage d = Decode(t, b.maxW, b.maxH);
        SelfTest::Check(
            d.Width() == b.w && d.Height() == b.h && d.SourceWidth() == 640,
            "jpeg scaled decode " + Size(b.maxW, b.maxH) + " -> " + Size(d.Width(), d.Height()));
    }
    {
        const DecodedImage q = Decode(t, 160, 120);
        const Bytes r = NativePixels::Resize(p, 640, 480, 160, 120);
        const double mean = Diff(r, q.Pixels(), 7).first;
        SelfTest::Check(mean < 4, "jpeg 1/4 decode content (mean " + Two(mean) + ")");
    }
    const Bytes e = ExifWithOrientation(6);
    const Bytes x = Encode(p, 640, 480, 85, JpegSubsampling::S444, {}, e);
    {
        const JpegInfo i = NativeJpeg::Info(x);
        SelfTest::Check(i.Orientation == 6 && i.HasExif && i.Subsampling == 0,
                        "jpeg exif orientation read");
        const auto block = NativeJpeg::Extract(x, false);
        SelfTest::Check(block && *block == e, "jpeg exif extract");
        const DecodedImage o = Decode(x, 240, 240);
        SelfTest::Check(o.Width() == 180 && o.Height() == 240 && o.SourceWidth() == 480 &&
                            o.Info().Orientation == 6,
                        "jpeg orientation applied (" + Size(o.Width(), o.Height()) + ")");
    }
    {
        const Bytes c = NativeColor::CreateProfile(StandardProfile::DisplayP3);
        const Bytes a = Encode(p, 640, 480, 85, JpegSubsampling::S420, c);
        bool same = false;
        if (NativeJpeg::Info(a).HasIcc) {
            const auto extracted = NativeJpeg::Extract(a, true);
            same = extracted && *extracted == c;
        }
        SelfTest::Check(same, "jpeg icc round trip");
        SelfTest::Equal("Display P3 (Lumora)", Decode(a, 64, 64).Info().ColorProfile.value_or(""),
                        "jpeg icc description");
    }
    {
        Bytes k(150000);
        uint32_t state = 5;
        for (auto& b : k) {
            state = state * 1103515245u + 12345u;
            b = static_cast<uint8_t>(state >> 16);
        }
        const Bytes g = Encode(Pattern(32, 32, false), 32, 32, 80, JpegSubsampling::S420, k);
        const auto back = NativeJpeg::Extract(g, true);
        SelfTest::Check(back && back->size() == 150000 && *back == k, "jpeg icc over 3 markers");
    }
    SelfTest::Check(!NativeJpeg::Extract(t, true) && !NativeJpeg::Extract(t, false),
                    "jpeg without icc/exif");
    {
        const Bytes y = Encode(p, 640, 480, 80, JpegSubsampling::Gray);
        const DecodedImage d = Decode(y, 64, 64);
        const auto& z = d.Pixels();
        SelfTest::Check(
            NativeJpeg::Info(y).Colorspace == 2 && z.at(100) == z.at(101) && z.at(101) == z.at(102),
            "jpeg grey");
    }
}

// [SECTION] JpegTransforms

void NativeCodecTests::JpegTransforms() {
    const Bytes j = Encode(Pattern(64, 48, false), 64, 48, 90, JpegSubsampling::S420);
    const Bytes ref = Decode(j, 0, 0).Pixels().ToVector();
    Bytes cur = j;
    for (int n = 1; n <= 4; ++n) {
        cur = Transform(cur, 1, {}, kPerfect);
        const JpegInfo i = NativeJpeg::Info(cur);
        const bool ok =
            n % 2 ? (i.Width == 48 && i.Height == 64) : (i.Width == 64 && i.Height == 48);
        SelfTest::Check(ok, "jpeg rot90 #" + std::to_string(n) + " size");
    }
    SelfTest::Check(Decode(cur, 0, 0).Pixels() == ref, "jpeg rot90 x4 gives identical pixels");
    SelfTest::Check(Decode(Transform(Transform(j, 4, {}, 0), 4, {}, 0), 0, 0).Pixels() == ref,
                    "jpeg flip twice identical");
    {
        const Bytes s = Decode(Transform(j, 2, {}, 0), 0, 0).Pixels().ToVector();
        const Bytes last(s.end() - 4, s.end()), first(ref.begin(), ref.begin() + 4);
        SelfTest::Check(Diff(last, first, 7).second < 7,
                        "jpeg rot180 moves the first pixel to the end");
    }
    {
        const Bytes c = Transform(j, 0, {16, 16, 32, 16}, 0);
        const JpegInfo i = NativeJpeg::Info(c);
        SelfTest::Check(i.Width == 32 && i.Height == 16,
                        "jpeg crop size (" + Size(i.Width, i.Height) + ")");
        Bytes expected;
        for (int y = 16; y < 32; ++y)
            expected.insert(expected.end(), ref.begin() + (y * 64 + 16) * 4,
                            ref.begin() + (y * 64 + 48) * 4);
        SelfTest::Check(Diff(expected, Decode(c, 0, 0).Pixels(), 7).first < 2, "jpeg crop content");
    }
    SelfTest::Check(Throws(
                        [&] {
                            Transform(j, 0, {3, 0, 16, 16}, 0);
                        },
                        LM_ERR_ARGUMENT),
                    "jpeg crop off the MCU grid refused");
    const Bytes f = Encode(Pattern(50, 50, false), 50, 50, 90, JpegSubsampling::S420);
    SelfTest::Check(Throws([&] { Transform(f, 1, {}, kPerfect); }, LM_ERR_NOT_BLOCK_ALIGNED),
                    "jpeg imperfect transform reported");
    {
        const JpegInfo i = NativeJpeg::Info(Transform(f, 1, {}, kTrim));
        SelfTest::Check(i.Width == 48 && i.Height == 50,
                        "jpeg trim (" + Size(i.Width, i.Height) + ")");
    }
    SelfTest::Check(NativeJpeg::Info(Transform(f, 6, {}, kPerfect)).Width == 50,
                    "jpeg transpose is always perfect");
    {
        const Bytes m =
            Encode(Pattern(64, 48, false), 64, 48, 90, JpegSubsampling::S420,
                   NativeColor::CreateProfile(StandardProfile::DisplayP3), ExifWithOrientation(6));
        const JpegInfo i = NativeJpeg::Info(Transform(m, 1, {}, kResetOrientation));
        SelfTest::Check(i.Orientation == 1 && i.HasExif && i.HasIcc && i.Width == 48,
                        "jpeg transform copies markers and resets orientation");
    }
}

// [SECTION] Icc

void NativeCodecTests::Icc() {
    const Bytes s = NativeColor::CreateProfile(StandardProfile::Srgb);
    const Bytes p3 = NativeColor::CreateProfile(StandardProfile::DisplayP3);
    const Bytes ad = NativeColor::CreateProfile(StandardProfile::AdobeRgb);
    {
        const auto d = NativeColor::Describe(s);
        SelfTest::Check(d && d->find("sRGB") != std::string::npos, "icc srgb description");
        SelfTest::Equal("Display P3 (Lumora)", NativeColor::Describe(p3).value_or(""),
                        "icc p3 description");
    }
    const Bytes base = Pattern(64, 64, true);
    {
        Bytes c = base;
        NativeColor::ToSrgb(c, 64, 64, s);
        SelfTest::Check(Diff(base, c, 15).second < 2, "icc sRGB to sRGB is identity");
    }
    const Reference refs[] = {
        {"P3",
         StandardProfile::DisplayP3,
         Lin,
         {1.2249401, -0.2249404, 0, -0.0420569, 1.0420571, 0, -0.0196376, -0.0786361, 1.0982735}},
        {"Adobe RGB",
         StandardProfile::AdobeRgb,
         AdobeCurve,
         {1.3983557, -0.3983557, 0, 0, 1, 0, 0, -0.0429383, 1.0429383}},
    };
    int32_t known[5][3] = {
        {200, 100, 50}, {50, 200, 100}, {128, 128, 128}, {255, 0, 0}, {30, 60, 220}};
    for (const Reference& r : refs) {
        Bytes pic(20);
        for (int i = 0; i < 5; ++i) {
            for (int k = 0; k < 3; ++k)
                pic[i * 4 + k] = static_cast<uint8_t>(known[i][k]);
            pic[i * 4 + 3] = static_cast<uint8_t>(i * 50);
        }
        NativeColor::ToSrgb(pic, 5, 1, r.profile == StandardProfile::DisplayP3 ? p3 : ad);
        int32_t worst = 0;
        bool kept = true;
        for (int i = 0; i < 5; ++i) {
            int32_t e[3];
            Expect(r, known[i], e);
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(pic[i * 4 + k] - e[k]));
            kept = kept && pic[i * 4 + 3] == i * 50;
        }
        SelfTest::Check(worst < 4 && kept, std::string("icc ") + r.name +
                                               " to sRGB known colours (worst " +
                                               std::to_string(worst) + ")");
    }
    {
        Bytes eP3 = base, eAd = base;
        NativeColor::ToSrgb(eP3, 64, 64, p3);
        NativeColor::ToSrgb(eAd, 64, 64, ad);
        std::atomic<int32_t> mismatches{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 16; ++i)
            threads.emplace_back([&, i] {
                try {
                    Bytes c = base;
                    NativeColor::ToSrgb(c, 64, 64, i % 2 ? ad : p3);
                    if (c != (i % 2 ? eAd : eP3)) mismatches.fetch_add(1);
                } catch (...) {
                    mismatches.fetch_add(1);
                }
            });
        for (auto& th : threads)
            th.join();
        SelfTest::Equal(0, mismatches.load(), "icc conversions from several threads");
    }
    {
        Bytes c = base;
        SelfTest::Check(Throws([&] { NativeColor::ToSrgb(c, 64, 64, Bytes(200, 0)); }, 0),
                        "icc corrupt profile refused");
    }
    SelfTest::Check(!NativeColor::Describe(Bytes(10, 0)), "icc describe garbage");
}

}  // namespace lumora
