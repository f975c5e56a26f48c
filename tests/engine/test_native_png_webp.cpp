// The PNG and WebP wrappers and the container readers: orientation from eXIf and RIFF EXIF
// chunks (box turned with the picture, source size exchanged), embedded profiles described and
// converted only when RGB, the encoders' size checks, and the animation object's single close.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/ContainerMeta.h"
#include "codec/NativeCore.h"
#include "codec/NativePng.h"
#include "codec/NativeWebP.h"

using namespace lumora;

namespace {

using Bytes = std::vector<uint8_t>;

void Be32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PngChunk(Bytes& f, const char* type, const Bytes& body) {
    Be32(f, static_cast<uint32_t>(body.size()));
    const size_t start = f.size();
    f.insert(f.end(), type, type + 4);
    f.insert(f.end(), body.begin(), body.end());
    Be32(f, static_cast<uint32_t>(crc32(0, f.data() + start, static_cast<uInt>(body.size() + 4))));
}

Bytes Deflate(const Bytes& raw) {
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    Bytes z(n);
    compress2(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 6);
    z.resize(n);
    return z;
}

// A PNG of the given kind whose rows are `rowBytes` of `fill`-derived samples; optional chunks
// go before IDAT.
Bytes MakePng(int w, int h, int depth, int colorType, size_t rowBytes,
              const std::vector<std::pair<std::string, Bytes>>& extra = {}) {
    Bytes f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    Be32(ihdr, static_cast<uint32_t>(w));
    Be32(ihdr, static_cast<uint32_t>(h));
    for (int b : {depth, colorType, 0, 0, 0})
        ihdr.push_back(static_cast<uint8_t>(b));
    PngChunk(f, "IHDR", ihdr);
    for (const auto& [type, body] : extra)
        PngChunk(f, type.c_str(), body);
    Bytes raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        for (size_t i = 0; i < rowBytes; ++i)
            raw.push_back(static_cast<uint8_t>(y * 40 + i * 9));
    }
    PngChunk(f, "IDAT", Deflate(raw));
    PngChunk(f, "IEND", {});
    return f;
}

Bytes Rgba8Png(int w, int h, const std::vector<std::pair<std::string, Bytes>>& extra = {}) {
    return MakePng(w, h, 8, 6, static_cast<size_t>(w) * 4, extra);
}

// TIFF data with one orientation entry; `type` 3 is SHORT.
Bytes Tiff(int orientation, bool bigEndian = false, uint16_t type = 3, uint32_t ifd = 8) {
    Bytes t;
    auto u16 = [&](uint16_t v) {
        if (bigEndian) {
            t.push_back(static_cast<uint8_t>(v >> 8));
            t.push_back(static_cast<uint8_t>(v));
        } else {
            t.push_back(static_cast<uint8_t>(v));
            t.push_back(static_cast<uint8_t>(v >> 8));
        }
    };
    auto u32 = [&](uint32_t v) {
        if (bigEndian) {
            u16(static_cast<uint16_t>(v >> 16));
            u16(static_cast<uint16_t>(v));
        } else {
            u16(static_cast<uint16_t>(v));
            u16(static_cast<uint16_t>(v >> 16));
        }
    };
    t.push_back(bigEndian ? 'M' : 'I');
    t.push_back(bigEndian ? 'M' : 'I');
    u16(42);
    u32(ifd);
    u16(1);
    u16(274);
    u16(type);
    u32(1);
    u16(static_cast<uint16_t>(orientation));
    u16(0);
    u32(0);
    return t;
}

Bytes Profile(int32_t which) {
    NativeCore::EnsureLoaded();
    uint8_t* out = nullptr;
    size_t n = 0;
    NativeCore::Check(NativeCore::lm_icc_create(which, &out, &n), "profile");
    return NativeCore::Take(out, n);
}

Bytes Iccp(const Bytes& profile) {
    Bytes body = {'p', 0, 0};
    const Bytes z = Deflate(profile);
    body.insert(body.end(), z.begin(), z.end());
    return body;
}

// Wraps a simple lossless WebP into an extended file with optional ICCP and EXIF chunks.
Bytes ExtendedWebP(const Bytes& simple, int w, int h, const Bytes* icc, const Bytes* exif) {
    Bytes body = {'W', 'E', 'B', 'P'};
    auto chunk = [&](const char* tag, const Bytes& payload) {
        body.insert(body.end(), tag, tag + 4);
        Le32(body, static_cast<uint32_t>(payload.size()));
        body.insert(body.end(), payload.begin(), payload.end());
        if (payload.size() & 1) body.push_back(0);
    };
    Bytes vp8x(10, 0);
    vp8x[0] = static_cast<uint8_t>((icc ? 0x20 : 0) | (exif ? 0x08 : 0) | 0x10);
    vp8x[4] = static_cast<uint8_t>(w - 1);
    vp8x[5] = static_cast<uint8_t>((w - 1) >> 8);
    vp8x[7] = static_cast<uint8_t>(h - 1);
    vp8x[8] = static_cast<uint8_t>((h - 1) >> 8);
    chunk("VP8X", vp8x);
    if (icc) chunk("ICCP", *icc);
    // The image chunk of the simple file is everything after its 12-byte RIFF header.
    body.insert(body.end(), simple.begin() + 12, simple.end());
    if (exif) chunk("EXIF", *exif);
    Bytes f = {'R', 'I', 'F', 'F'};
    Le32(f, static_cast<uint32_t>(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

Bytes Pattern(int w, int h) {
    Bytes px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : i * 37);
    return px;
}

int32_t CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ImageDecodeException& e) {
        return e.NativeInner() ? e.NativeInner()->Code() : 1;
    }
    return 0;
}

}  // namespace

TEST(ContainerMeta, TiffOrientationCases) {
    const struct {
        Bytes tiff;
        int32_t want;
        const char* what;
    } cases[] = {
        {Tiff(6), 6, "little-endian 6"},
        {Tiff(3, true), 3, "big-endian 3"},
        {Tiff(0), 1, "value 0"},
        {Tiff(9), 1, "value 9"},
        // LONG and BYTE entries count like SHORT ones, as in the codec library and the imaging
        // layer: one rule on every route.
        {Tiff(6, false, 4), 6, "stored as LONG"},
        {Tiff(6, false, 1), 6, "stored as BYTE"},
        {Tiff(6, false, 2), 1, "stored as ASCII"},
        {Tiff(6, false, 3, 4000), 1, "IFD past the end"},
        {Bytes{'I', 'I', 43, 0, 8, 0, 0, 0}, 1, "not 42"},
        {Bytes{'I', 'I', 42}, 1, "short"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContainerMeta::TiffOrientation(c.tiff), c.want) << c.what;
}

TEST(ContainerMeta, PngEXifChunk) {
    EXPECT_EQ(ContainerMeta::PngOrientation(Rgba8Png(4, 2, {{"eXIf", Tiff(8)}})), 8);
    EXPECT_EQ(ContainerMeta::PngOrientation(Rgba8Png(4, 2)), 1);
    // An eXIf chunk whose length runs past the end of the file.
    Bytes cut = Rgba8Png(4, 2, {{"eXIf", Tiff(8)}});
    const size_t at = 33;  // the eXIf chunk follows IHDR
    cut.resize(at + 10);
    EXPECT_EQ(ContainerMeta::PngOrientation(cut), 1);
    EXPECT_EQ(ContainerMeta::PngOrientation(Bytes(19, 0x89)), 1);
}

TEST(ContainerMeta, WebPChunks) {
    const Bytes simple = NativeWebP::Encode(Pattern(8, 6), 8, 6, 75, true);
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes t = Tiff(6);
    app1.insert(app1.end(), t.begin(), t.end());
    const Bytes odd(201, 7);  // odd size: the walk must skip the pad byte
    const Bytes small(100, 1);
    const Bytes t5 = Tiff(5);
    EXPECT_EQ(ContainerMeta::WebP(ExtendedWebP(simple, 8, 6, nullptr, &t5)).second, 5);
    EXPECT_EQ(ContainerMeta::WebP(ExtendedWebP(simple, 8, 6, nullptr, &app1)).second, 6);
    auto withOdd = ContainerMeta::WebP(ExtendedWebP(simple, 8, 6, &odd, &app1));
    ASSERT_TRUE(withOdd.first.has_value());
    EXPECT_EQ(*withOdd.first, odd);
    EXPECT_EQ(withOdd.second, 6);
    EXPECT_FALSE(ContainerMeta::WebP(ExtendedWebP(simple, 8, 6, &small, nullptr)).first);
    EXPECT_EQ(ContainerMeta::WebP(simple).second, 1);
}

TEST(NativePng, OrientationTurnsThePictureAndTheBox) {
    const Bytes f = Rgba8Png(40, 20, {{"eXIf", Tiff(6)}});
    const DecodedImage full = NativePng::Decode(f, {0, 0}, true, true);
    EXPECT_EQ(full.Width(), 20);
    EXPECT_EQ(full.Height(), 40);
    EXPECT_EQ(full.SourceWidth(), 20);
    EXPECT_EQ(full.SourceHeight(), 40);
    EXPECT_EQ(full.Info().Orientation, 6);
    const DecodedImage boxed = NativePng::Decode(f, {10, 10}, true, true);
    EXPECT_EQ(boxed.Width(), 5);
    EXPECT_EQ(boxed.Height(), 10);
    EXPECT_TRUE(boxed.IsReduced());
    const DecodedImage plain = NativePng::Decode(f, {0, 0}, false, true);
    EXPECT_EQ(plain.Width(), 40);
    EXPECT_EQ(plain.Info().Orientation, 1);
    // Orientation 6 turns clockwise: the shown top-left pixel is the stored bottom-left one.
    EXPECT_EQ(0, std::memcmp(&full.Pixels()[0], &plain.Pixels()[19u * 40 * 4], 4));
}

TEST(NativePng, InfoFields) {
    const struct {
        Bytes file;
        int32_t bits;
        bool alpha;
    } cases[] = {
        {MakePng(6, 3, 4, 3, 3, {{"PLTE", Bytes(48, 9)}}), 8, false},
        {MakePng(6, 3, 16, 6, 48), 16, true},
        {MakePng(6, 3, 8, 0, 6, {{"tRNS", Bytes{0, 9}}}), 8, true},
    };
    for (const auto& c : cases) {
        const DecodedImage d = NativePng::Decode(c.file, {0, 0}, true, true);
        EXPECT_EQ(d.Info().Format, "PNG");
        EXPECT_EQ(d.Info().BitsPerChannel, c.bits);
        EXPECT_EQ(d.Info().HasAlpha, c.alpha);
        EXPECT_EQ(d.Info().FileBytes, static_cast<int64_t>(c.file.size()));
        EXPECT_FALSE(d.Info().ColorProfile.has_value());
        EXPECT_EQ(d.Pixels().size(), 6u * 3 * 4);
    }
}

TEST(NativePng, RgbProfilesAreConvertedOthersLeftAlone) {
    const Bytes p3 = Profile(1);
    Bytes grey = p3;
    std::memcpy(&grey[16], "GRAY", 4);
    const Bytes plain = Rgba8Png(16, 4);
    const Bytes tagged = Rgba8Png(16, 4, {{"iCCP", Iccp(p3)}});
    const Bytes greyTagged = Rgba8Png(16, 4, {{"iCCP", Iccp(grey)}});
    const DecodedImage base = NativePng::Decode(plain, {0, 0}, true, true);
    const DecodedImage converted = NativePng::Decode(tagged, {0, 0}, true, true);
    EXPECT_EQ(converted.Info().ColorProfile.value_or(""), "Display P3 (Lumora)");
    EXPECT_NE(converted.Pixels(), base.Pixels());
    EXPECT_EQ(NativePng::Decode(tagged, {0, 0}, true, false).Pixels(), base.Pixels());
    const DecodedImage greyed = NativePng::Decode(greyTagged, {0, 0}, true, true);
    EXPECT_EQ(greyed.Pixels(), base.Pixels());
}

TEST(NativePng, DamagedFilesBecomeDecodeErrors) {
    try {
        NativePng::Decode(Bytes(50, 3), {0, 0}, true, true);
        FAIL();
    } catch (const ImageDecodeException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot read the PNG: ", 0), 0u) << e.what();
        ASSERT_NE(e.NativeInner(), nullptr);
        EXPECT_EQ(e.NativeInner()->Code(), -4);
    }
    EXPECT_EQ(CodeOf([] { NativePng::Decode({}, {0, 0}, true, true); }), -1);
}

TEST(NativeWebP, OrientationAndProfileFromTheContainer) {
    const Bytes px = Pattern(40, 20);
    const Bytes simple = NativeWebP::Encode(px, 40, 20, 75, true);
    const Bytes p3 = Profile(1);
    const Bytes exif = Tiff(6);
    const Bytes f = ExtendedWebP(simple, 40, 20, &p3, &exif);
    const WebPInfo info = NativeWebP::Info(f);
    EXPECT_EQ(info.Width, 40);
    EXPECT_EQ(info.Format, 2);
    const DecodedImage d = NativeWebP::Decode(f, {10, 10}, true, true);
    EXPECT_EQ(d.Width(), 5);
    EXPECT_EQ(d.Height(), 10);
    EXPECT_EQ(d.SourceWidth(), 20);
    EXPECT_EQ(d.SourceHeight(), 40);
    EXPECT_EQ(d.Info().Orientation, 6);
    EXPECT_EQ(d.Info().ColorProfile.value_or(""), "Display P3 (Lumora)");
    const DecodedImage raw = NativeWebP::Decode(f, {0, 0}, false, false);
    EXPECT_EQ(raw.Pixels(), px);
    EXPECT_EQ(raw.Info().Orientation, 1);
    EXPECT_FALSE(raw.Info().ColorProfile.has_value());
}

TEST(NativeWebP, EncoderSizeChecks) {
    const Bytes px = Pattern(4, 4);
    EXPECT_THROW(NativeWebP::Encode(px, 5, 4, 75, true), std::invalid_argument);
    EXPECT_THROW(NativeWebP::Encode(px, 0, 4, 75, true), std::invalid_argument);
    const Bytes frames(3 * 4 * 4 * 4, 9);
    const int32_t two[2] = {10, 10};
    try {
        NativeWebP::EncodeAnimation(frames, 3, 4, 4, two, 75, true, 0);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "frames do not match the size and count");
    }
    EXPECT_EQ(CodeOf([&] { NativeWebP::Info(frames); }), -4);
}

TEST(NativeWebPAnimation, FramesCloseOnceAndClosedUse) {
    Bytes frames(3 * 8 * 8 * 4);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : (i / 256) * 90 + i % 7);
    const int32_t durations[3] = {40, 50, 60};
    const Bytes f = NativeWebP::EncodeAnimation(frames, 3, 8, 8, durations, 80, true, 2);
    auto a = NativeWebPAnimation::Open(f);
    EXPECT_EQ(a->FrameCount(), 3);
    EXPECT_EQ(a->Width(), 8);
    EXPECT_EQ(a->LoopCount(), 2);
    const WebPFrame f2 = a->GetFrame(2);
    const WebPFrame f0 = a->GetFrame(0);
    EXPECT_EQ(f2.DurationMs, 60);
    EXPECT_EQ(*f2.Pixels, Bytes(frames.begin() + 512, frames.end()));
    EXPECT_EQ(*f0.Pixels, Bytes(frames.begin(), frames.begin() + 256));
    EXPECT_EQ(CodeOf([&] { a->GetFrame(3); }), -6);
    a->Release();
    a->Release();
    EXPECT_THROW(a->GetFrame(0), ObjectClosedException);
    EXPECT_EQ(a->FrameCount(), 3);
    EXPECT_EQ(CodeOf([] { NativeWebPAnimation::Open(Bytes(30, 1)); }), -4);
}
