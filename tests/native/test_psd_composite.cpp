// The merged-image decoder: every depth, compression and colour mode against the values the
// writer stored, transparency and the white matte, reduced decoding against the library's own
// area reduction, 1 thread against many, and every refusal with its sentence.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "psd_test_util.h"

using namespace psdt;
using lumora::psdtest::AlphaSample;
using lumora::psdtest::Exp16;
using lumora::psdtest::Matte;
using lumora::psdtest::Rgb16Sample;
using lumora::psdtest::Rgb8Sample;
using lumora::psdtest::Srgb;
using lumora::psdtest::VersionInfo;

namespace {

const std::string kIncomplete = "The file is incomplete: it ends before the picture does.";

// A linear-light float pattern that crosses 0 and 1, so clipping is exercised too.
float FloatSample(int c, int x, int y) {
    return -0.1f + 0.3f * c + 0.031f * x + 0.017f * y;
}

int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 999;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

std::vector<uint8_t> Resize(const Result& full, int32_t w, int32_t h) {
    uint8_t* out = nullptr;
    EXPECT_EQ(lm_rgba8_resize(full.px.data(), full.w, full.h, w, h, &out), 0);
    std::vector<uint8_t> v(out, out + static_cast<size_t>(w) * h * 4);
    lm_free(out);
    return v;
}

int Pattern(int c, int x, int y) {
    return ((37 * x + 11 * y) ^ (91 * c + x * y)) & 0xFF;
}

}  // namespace

// [SECTION] Depths and compressions

TEST(PsdComposite, RgbInEveryDepthAndCompression) {
    for (int version : {1, 2})
        for (int depth : {8, 16, 32})
            for (int compression : {0, 1, 2, 3}) {
                PsdFile f;
                f.Version = version;
                f.Width = 37;
                f.Height = 70;  // more than one band
                f.Depth = depth;
                f.Compression = compression;
                if (depth == 8)
                    f.Pixel = Rgb8Sample;
                else if (depth == 16)
                    f.Pixel = Rgb16Sample;
                else
                    f.Pixel = [](int c, int x, int y) { return FloatBits(FloatSample(c, x, y)); };
                const Result r = Decode(f.Build());
                const std::string what = "v" + std::to_string(version) + " depth " +
                                         std::to_string(depth) + " compression " +
                                         std::to_string(compression);
                ASSERT_EQ(r.status, 0) << what << ": " << r.msg;
                ASSERT_EQ(r.w, 37) << what;
                ASSERT_EQ(r.h, 70) << what;
                int bad = 0;
                for (int y = 0; y < 70; ++y)
                    for (int x = 0; x < 37; ++x)
                        for (int c = 0; c < 3; ++c) {
                            const int expected = depth == 8    ? Rgb8Sample(c, x, y)
                                                 : depth == 16 ? Exp16(Rgb16Sample(c, x, y))
                                                               : Srgb(FloatSample(c, x, y));
                            // Floats go through the library's 16,385-entry sRGB table,
                            // which may land one step from the exact curve.
                            const int tolerance = depth == 32 ? 1 : 0;
                            if (std::abs(r.At(x, y)[c] - expected) > tolerance && bad++ < 3)
                                ADD_FAILURE() << what << " (" << x << "," << y << ") channel " << c
                                              << ": " << r.At(x, y)[c] << " != " << expected;
                        }
                EXPECT_EQ(r.At(5, 5)[3], 255) << what;
            }
}

TEST(PsdComposite, EverySixteenBitValueRoundsToTheNearestByte) {
    PsdFile f;
    f.Width = 256;
    f.Height = 256;
    f.Depth = 16;
    f.Mode = 1;
    f.Channels = 1;
    f.Pixel = [](int, int x, int y) { return y * 256 + x; };
    const Result r = Decode(f.Build());
    ASSERT_EQ(r.status, 0);
    for (int v = 0; v < 65536; ++v)
        ASSERT_EQ(r.px[4 * static_cast<size_t>(v)], Exp16(v)) << v;
}

TEST(PsdComposite, LinearFloats) {
    PsdFile f;
    f.Width = 5;
    f.Height = 1;
    f.Depth = 32;
    f.Mode = 1;
    f.Channels = 1;
    const float v[5] = {0.5f, 1.0f, 7.0f, -2.0f, std::nanf("")};
    f.Pixel = [&](int, int x, int) { return FloatBits(v[x]); };
    const Result r = Decode(f.Build());
    ASSERT_EQ(r.status, 0);
    const int expected[5] = {188, 255, 255, 0, 0};
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(r.At(x, 0)[0], expected[x]) << x;
}

// [SECTION] Colour modes

TEST(PsdComposite, ColourModes) {
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 256; ++i) {
        palette[i] = static_cast<uint8_t>(i);
        palette[256 + i] = static_cast<uint8_t>(255 - i);
        palette[512 + i] = static_cast<uint8_t>(i / 2);
    }
    struct Case {
        const char* what;
        int mode, depth, channels;
        std::function<int(int, int, int)> pixel;
        std::optional<int32_t> layers;
        std::vector<std::vector<int>> expected;  // RGBA of pixels 0, 1, 2 of row 0
        int tolerance;
    };
    const std::vector<Case> cases = {
        {"bitmap",
         0,
         1,
         1,
         [](int, int x, int) { return x == 1 ? 1 : 0; },
         {},
         {{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}},
         0},
        {"grey 8",
         1,
         8,
         1,
         [](int, int x, int) { return 40 * x + 3; },
         {},
         {{3, 3, 3, 255}, {43, 43, 43, 255}, {83, 83, 83, 255}},
         0},
        {"duotone",
         8,
         8,
         1,
         [](int, int x, int) { return 90 + x; },
         {},
         {{90, 90, 90, 255}, {91, 91, 91, 255}, {92, 92, 92, 255}},
         0},
        {"multichannel ignores extra channels",
         7,
         8,
         3,
         [](int c, int x, int) { return c == 0 ? 10 * x : 0; },
         -1,
         {{0, 0, 0, 255}, {10, 10, 10, 255}, {20, 20, 20, 255}},
         0},
        // No ink is white, full black ink black, full cyan (0, 255, 255).
        {"cmyk",
         4,
         8,
         4,
         [](int c, int x, int) {
             if (x == 0) return 255;
             if (x == 1) return c == 3 ? 0 : 255;
             return c == 0 ? 0 : 255;
         },
         {},
         {{255, 255, 255, 255}, {0, 0, 0, 255}, {0, 255, 255, 255}},
         0},
        {"cmyk 16",
         4,
         16,
         4,
         [](int c, int x, int) { return x == 2 && c == 0 ? 0 : 65535; },
         {},
         {{255, 255, 255, 255}, {255, 255, 255, 255}, {0, 255, 255, 255}},
         0},
        // L 100 white, L 0 black, L 50 with neutral a/b grey 119.
        {"lab",
         9,
         8,
         3,
         [](int c, int x, int) {
             return c == 0 ? (x == 0 ? 255 : x == 1 ? 0 : 128) : 128;
         },
         {},
         {{255, 255, 255, 255}, {0, 0, 0, 255}, {119, 119, 119, 255}},
         2},
        {"indexed",
         2,
         8,
         1,
         [](int, int x, int) { return 100 + x; },
         {},
         {{100, 155, 50, 255}, {101, 154, 50, 255}, {102, 153, 51, 255}},
         0},
    };
    for (const auto& c : cases) {
        PsdFile f;
        f.Width = 3;
        f.Height = 2;
        f.Mode = c.mode;
        f.Depth = c.depth;
        f.Channels = c.channels;
        f.Pixel = c.pixel;
        f.LayerCount = c.layers;
        if (c.mode == 2) f.ColorModeData = palette;
        const Result r = Decode(f.Build());
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.msg;
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(r.At(x, 0)[k], c.expected[x][k], c.tolerance)
                    << c.what << " pixel " << x << " channel " << k;
    }
}

TEST(PsdComposite, LabPositiveAIsRed) {
    PsdFile f;
    f.Mode = 9;
    f.Pixel = [](int c, int, int) { return c == 0 ? 140 : c == 1 ? 200 : 128; };
    const Result r = Decode(f.Build());
    ASSERT_EQ(r.status, 0);
    const auto p = r.At(0, 0);
    EXPECT_GT(p[0], p[1] + 60);
    EXPECT_GT(p[0], p[2] + 30);
}

TEST(PsdComposite, IndexedTransparencyIndex) {
    PsdFile f;
    f.Mode = 2;
    f.Channels = 1;
    f.ColorModeData.assign(768, 77);
    f.Pixel = [](int, int x, int) { return x == 2 ? 9 : 8; };
    f.Resources.push_back({1047, {0, 9}});
    const Result r = Decode(f.Build());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.At(1, 0), (std::vector<int>{77, 77, 77, 255}));
    EXPECT_EQ(r.At(2, 0), (std::vector<int>{77, 77, 77, 0}));
}

// [SECTION] Transparency

TEST(PsdComposite, MergedAlphaRemovesTheWhiteMatte) {
    for (int compression : {0, 1, 3}) {
        PsdFile f;
        f.Channels = 4;
        f.LayerCount = -1;
        f.Compression = compression;
        f.Pixel = AlphaSample;
        const Result r = Decode(f.Build());
        ASSERT_EQ(r.status, 0) << r.msg;
        EXPECT_EQ(r.At(0, 0), (std::vector<int>{200, 100, 35, 255}));
        EXPECT_EQ(r.At(1, 0), (std::vector<int>{0, 0, 0, 0}));
        for (int x : {2, 3}) {
            const auto p = r.At(x, 0);
            EXPECT_NEAR(p[0], 200, 3) << x;
            EXPECT_NEAR(p[1], 100, 3) << x;
            EXPECT_NEAR(p[2], 35, 3) << x;
            EXPECT_EQ(p[3], AlphaSample(3, x, 0));
        }
    }
    // A positive layer count makes the fourth channel a saved selection: ignored.
    PsdFile f;
    f.Channels = 4;
    f.LayerCount = 2;
    f.Pixel = AlphaSample;
    const Result r = Decode(f.Build());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.At(2, 0), (std::vector<int>{244, 224, 211, 255}));
    EXPECT_EQ(r.At(1, 0), (std::vector<int>{255, 255, 255, 255}));
}

TEST(PsdComposite, LabAlphaMatteIsNeutralGrey) {
    // A half-transparent neutral Lab pixel is stored as a = b = 128 whatever its alpha; the
    // matte must give neutral back, not a colour cast.
    PsdFile f;
    f.Mode = 9;
    f.Channels = 4;
    f.LayerCount = -1;
    f.Pixel = [](int c, int, int) { return c == 0 ? 200 : c == 3 ? 128 : 128; };
    const Result r = Decode(f.Build());
    ASSERT_EQ(r.status, 0);
    const auto p = r.At(0, 0);
    EXPECT_NEAR(p[0], p[1], 2);
    EXPECT_NEAR(p[1], p[2], 2);
    EXPECT_EQ(p[3], 128);
}

// [SECTION] Reduced decoding and threads

TEST(PsdComposite, ReducedDecodeMatchesTheAreaReduction) {
    struct Case {
        int w, h, box, channels;
        std::optional<int32_t> layers;
        int tolerance;
    };
    const Case cases[] = {{64, 40, 16, 3, {}, 1},   {100, 77, 33, 3, {}, 1},
                          {30, 300, 50, 3, {}, 1},  {48, 36, 12, 4, -1, 2},
                          {301, 97, 100, 3, {}, 1}, {1000, 20, 999, 3, {}, 1}};
    for (const auto& c : cases)
        for (int compression : {0, 1, 2}) {
            PsdFile f;
            f.Width = c.w;
            f.Height = c.h;
            f.Channels = c.channels;
            f.LayerCount = c.layers;
            f.Compression = compression;
            if (c.channels == 4)
                f.Pixel = [](int ch, int x, int y) {
                    const int a = (13 * x + 7 * y) % 256;
                    return ch == 3 ? a : Matte(Pattern(ch, x, y), a);
                };
            else
                f.Pixel = Pattern;
            const auto file = f.Build();
            const Result full = Decode(file);
            const Result small = Decode(file, c.box, c.box);
            ASSERT_EQ(full.status, 0);
            ASSERT_EQ(small.status, 0) << small.msg;
            const double s =
                std::min(static_cast<double>(c.box) / c.w, static_cast<double>(c.box) / c.h);
            EXPECT_EQ(small.w, std::max(1L, std::lround(c.w * s))) << c.w;
            EXPECT_EQ(small.h, std::max(1L, std::lround(c.h * s))) << c.w;
            EXPECT_LE(MaxDiff(Resize(full, small.w, small.h), small.px), c.tolerance)
                << c.w << " x " << c.h << " into " << c.box << ", compression " << compression;
        }
}

TEST(PsdComposite, BoxSidesOfZeroAreFree) {
    PsdFile f;
    f.Width = 40;
    f.Height = 20;
    const auto file = f.Build();
    const struct {
        int32_t maxW, maxH, w, h;
    } cases[] = {{0, 0, 40, 20}, {10, 0, 10, 5}, {0, 10, 20, 10}, {100, 100, 40, 20}};
    for (const auto& c : cases) {
        const Result r = Decode(file, c.maxW, c.maxH);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.w, c.w);
        EXPECT_EQ(r.h, c.h);
    }
    EXPECT_EQ(Decode(file, -1, 0).status, -1);
    EXPECT_EQ(Decode(file, 0, -1).status, -1);
}

TEST(PsdComposite, OneThreadAndManyGiveTheSameBytes) {
    for (int compression : {1, 2, 3}) {
        PsdFile f;
        f.Width = 333;
        f.Height = 517;
        f.Depth = compression == 3 ? 16 : 8;
        f.Channels = 4;
        f.LayerCount = -1;
        f.Compression = compression;
        f.Pixel = [](int c, int x, int y) { return (x * 7 + y * 3 + c * 50 + x * y) * 97; };
        const auto file = f.Build();
        for (int box : {0, 200}) {
            Result one, many;
            WithThreads(1, [&] { one = Decode(file, box, box); });
            WithThreads(8, [&] { many = Decode(file, box, box); });
            ASSERT_EQ(one.status, 0);
            ASSERT_EQ(many.status, 0);
            EXPECT_EQ(one.px, many.px) << "compression " << compression << " box " << box;
        }
    }
}

TEST(PsdComposite, TallPsbWithRowLengthsOfFourBytes) {
    // Many bands over a tall plane: every band must find its own start in the row table.
    PsdFile f;
    f.Version = 2;
    f.Width = 3;
    f.Height = 300000;
    f.Mode = 1;
    f.Channels = 2;
    f.Compression = 1;
    f.Pixel = [](int c, int x, int y) { return c == 1 ? 0 : (y / 1000 + x * 50) & 0xFF; };
    const auto file = f.Build();
    const Result full = Decode(file);
    ASSERT_EQ(full.status, 0) << full.msg;
    ASSERT_EQ(full.h, 300000);
    for (int y : {0, 31, 32, 12345, 299999})
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(full.At(x, y)[0], (y / 1000 + x * 50) & 0xFF) << y;
    const Result small = Decode(file, 0, 300);
    ASSERT_EQ(small.status, 0);
    ASSERT_EQ(small.h, 300);
    EXPECT_EQ(small.w, 1);
    // Each output row averages 1000 equal source rows: the three columns' mean.
    for (int y : {0, 100, 155})
        EXPECT_NEAR(small.At(0, y)[0], y + 50, 1) << y;
}

// [SECTION] Refusals and damage

TEST(PsdComposite, RefusalsCarryTheirSentence) {
    auto file = [](auto change) {
        PsdFile f;
        change(f);
        return f.Build();
    };
    // Structure only: header fields patched after building, data left small.
    auto patched = [](std::vector<uint8_t> b, uint32_t w, uint32_t h) {
        PutBe32(b, 14, h);
        PutBe32(b, 18, w);
        return b;
    };
    auto rle = file([](PsdFile& f) {
        f.Compression = 1;
        f.Pixel = [](int c, int x, int y) { return x * 40 + y; };
    });
    const size_t table = 40;  // right after the compression field
    auto lengthPastEnd = rle;
    lengthPastEnd[table] = 0x7F;
    lengthPastEnd[table + 1] = 0xFF;
    auto tableCut = rle;
    tableCut.resize(table + 11);
    auto damagedRow = rle;
    damagedRow[table + 18] = 0x05;  // first row's literal now claims 6 bytes of its 5
    auto shortRow = rle;
    shortRow[table + 18] = 0x02;      // literal of 3 then 2 stray bytes: row comes out short
    shortRow[table + 18 + 4] = 0x80;  // then a no-op as the row's last byte
    auto zip = file([](PsdFile& f) {
        f.Compression = 2;
        f.Pixel = Rgb8Sample;
    });
    auto zipDamaged = zip;
    zipDamaged[40] = 0;  // the zlib header
    auto zipShort = file([](PsdFile& f) { f.Compression = 2; });
    PutBe32(zipShort, 14, 4);                   // four rows claimed, three stored
    const uint32_t zipW = 30000, zipH = 12000;  // 1.08 GB of channel data
    const auto zipHuge = patched(file([](PsdFile& f) { f.Compression = 2; }), zipW, zipH);
    // 3 x 9500 x 9500 bytes = 258 MiB: under the full-size limit, over the reduced one.
    auto zipBig = patched(file([](PsdFile& f) {
                              f.Compression = 2;
                              f.Version = 2;
                          }),
                          9500, 9500);
    const auto zipBigMsg =
        "The ZIP-compressed picture is too large to show reduced (9500 x 9500, 258 MB of data).";

    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t box;
        int32_t status;
        std::string msg;
    } cases[] = {
        {"bitmap 8-bit", file([](PsdFile& f) {
             f.Mode = 0;
             f.Channels = 1;
         }),
         0, -5, "A Bitmap picture with 8 bits per channel is not supported."},
        {"grey 1-bit", file([](PsdFile& f) {
             f.Mode = 1;
             f.Depth = 1;
         }),
         0, -5, "A 1-bit Grayscale picture is not supported."},
        {"indexed 16-bit", file([](PsdFile& f) {
             f.Mode = 2;
             f.Depth = 16;
             f.ColorModeData.assign(768, 0);
         }),
         0, -5, "An indexed-colour picture with 16 bits per channel is not supported."},
        {"indexed without table", file([](PsdFile& f) {
             f.Mode = 2;
             f.ColorModeData.assign(767, 0);
         }),
         0, -4, "The indexed-colour picture has no colour table."},
        {"rgb with 2 channels", file([](PsdFile& f) { f.Channels = 2; }), 0, -4,
         "The RGB picture has only 2 channels."},
        {"cmyk with 3 channels", file([](PsdFile& f) { f.Mode = 4; }), 0, -4,
         "The CMYK picture has only 3 channels."},
        {"compression 4", file([](PsdFile& f) { f.Compression = 4; }), 0, -5,
         "Picture data compression 4 is not supported."},
        {"compression 9, not even RLE-shaped", file([](PsdFile& f) { f.Compression = 9; }), 0, -5,
         "Picture data compression 9 is not supported."},
        {"no image data", Cut(file([](PsdFile&) {}), 38), 0, -4, kIncomplete},
        {"raw data cut", Cut(file([](PsdFile&) {}), 75), 0, -4, kIncomplete},
        {"RLE length past the end", lengthPastEnd, 0, -4, kIncomplete},
        {"RLE table cut", tableCut, 0, -4, kIncomplete},
        {"PackBits run past its row", damagedRow, 0, -4, "The compressed picture data is damaged."},
        {"PackBits row too short", shortRow, 0, -4, "The compressed picture data is damaged."},
        {"ZIP damaged", zipDamaged, 0, -4,
         "The ZIP-compressed picture data is damaged or incomplete."},
        {"ZIP inflates short", zipShort, 0, -4,
         "The ZIP-compressed picture data is damaged or incomplete."},
        {"ZIP over 1 GiB", zipHuge, 100, -3,
         "The ZIP-compressed picture is too large to open (30000 x 12000)."},
        {"ZIP over 256 MiB, reduced", zipBig, 9499, -3, zipBigMsg},
        {"ZIP over 256 MiB, full size: more than deflate can hold", zipBig, 0, -4, kIncomplete},
        {"target over 1 GiB", patched(file([](PsdFile& f) { f.Version = 2; }), 300000, 300000), 0,
         -3, "The picture is too large to open at this size (300000 x 300000)."},
    };
    for (const auto& c : cases) {
        const Result r = Decode(c.bytes, c.box, c.box);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.msg, c.msg) << c.what;
        EXPECT_TRUE(r.px.empty()) << c.what;
    }
}

TEST(PsdComposite, HugeDeclaredPsbIsRefusedWithoutReadingIt) {
    // 25000 x 21475 x 3 bytes = 1.5 GiB declared, a few bytes stored.
    for (int compression : {0, 1, 2}) {
        PsdFile f;
        f.Version = 2;
        f.Compression = compression;
        auto b = f.Build();
        PutBe32(b, 14, 21475);
        PutBe32(b, 18, 25000);
        const Result full = Decode(b);
        EXPECT_EQ(full.status, -3) << compression;
        EXPECT_EQ(full.msg, "The picture is too large to open at this size (25000 x 21475).");
        const Result boxed = Decode(b, 1000, 1000);
        EXPECT_EQ(boxed.status, compression == 2 ? -3 : -4) << compression << ": " << boxed.msg;
    }
}

TEST(PsdComposite, CutAnywhereNeverDecodes) {
    // The suite's three base files: every prefix must fail with a proper status and sentence.
    PsdFile rle;
    rle.Width = 20;
    rle.Height = 12;
    rle.Channels = 4;
    rle.LayerCount = -1;
    rle.Compression = 1;
    rle.Pixel = [](int c, int x, int y) { return x * y + 50 * c; };
    rle.Resources.push_back({1057, VersionInfo(true)});
    PsdFile raw;
    raw.Width = 20;
    raw.Height = 12;
    raw.Depth = 16;
    raw.Pixel = [](int c, int x, int y) { return 3000 * x + y; };
    PsdFile zip;
    zip.Width = 20;
    zip.Height = 12;
    zip.Depth = 32;
    zip.Compression = 3;
    zip.Pixel = [](int, int x, int) { return FloatBits(x / 20.0f); };
    for (const PsdFile* f : {&rle, &raw, &zip}) {
        const auto whole = f->Build();
        ASSERT_EQ(Decode(whole).status, 0);
        for (size_t n = 1; n < whole.size(); ++n) {
            const Result r = Decode(Cut(whole, n));
            ASSERT_LT(r.status, 0) << "cut at " << n;
            EXPECT_NE(r.status, -9) << "cut at " << n;
            EXPECT_FALSE(r.msg.empty()) << "cut at " << n;
        }
    }
}

TEST(PsdComposite, RandomDamageGivesAPictureOrAStatus) {
    // Decode, thumbnail and info over the same damaged bytes.
    PsdFile base;
    base.Width = 20;
    base.Height = 12;
    base.Channels = 4;
    base.LayerCount = -1;
    std::vector<std::vector<uint8_t>> files;
    for (int compression : {0, 1, 2, 3}) {
        base.Compression = compression;
        base.Pixel = [](int c, int x, int y) { return x * y + 50 * c; };
        files.push_back(base.Build());
    }
    uint32_t seed = 1234;
    auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int i = 0; i < 2000; ++i) {
        auto b = files[static_cast<size_t>(i) % files.size()];
        const uint32_t k = next(8) + 1;
        for (uint32_t j = 0; j < k; ++j)
            b[next(static_cast<uint32_t>(b.size()))] = static_cast<uint8_t>(next(256));
        const Result r = Decode(b, i % 2 ? 7 : 0, i % 2 ? 7 : 0);
        if (r.status == 0) {
            EXPECT_EQ(r.px.size(), static_cast<size_t>(r.w) * r.h * 4);
        } else {
            EXPECT_NE(r.status, -9) << i;
            EXPECT_TRUE(r.status == -2 || !r.msg.empty()) << i << " status " << r.status;
        }
        const Result t = Thumb(b, 5, i % 5 == 0);
        EXPECT_NE(t.status, -9) << i;
        EXPECT_EQ(t.status == 0, t.w > 0 && t.w <= 5 && t.h > 0 && t.h <= 5) << i;
        lm_psd_info_t info;
        EXPECT_NE(lm_psd_info(b.data(), b.size(), &info), -9) << i;
    }
}

// 288 MB of pixels is too slow under the sanitizers; the plain build runs it.
#ifndef LUMORA_ASAN_BUILD
TEST(PsdComposite, LargeZipOpensAtFullSize) {
    // 3 x 10000 x 9600 = 288 MB of channel data: over the reduced limit, under the full one.
    const uint32_t W = 10000, H = 9600;
    PsdFile f;
    f.Compression = 3;
    auto head = f.Build();
    head.resize(40);  // up to and including the compression field
    PutBe32(head, 14, H);
    PutBe32(head, 18, W);
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 6), Z_OK);
    std::vector<uint8_t> row(W), zout(1 << 20);
    row[0] = 10;  // predicted: first byte 10, then increments of 0 (a flat row of 10s)
    std::vector<uint8_t> file = head;
    for (uint32_t r = 0; r < 3 * H; ++r) {
        z.next_in = row.data();
        z.avail_in = W;
        const int flush = r + 1 == 3 * H ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = zout.data();
            z.avail_out = static_cast<uInt>(zout.size());
            deflate(&z, flush);
            file.insert(file.end(), zout.data(), zout.data() + (zout.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    const Result full = Decode(file);
    ASSERT_EQ(full.status, 0) << full.msg;
    EXPECT_EQ(full.w, static_cast<int32_t>(W));
    EXPECT_EQ(full.At(W - 1, H - 1), (std::vector<int>{10, 10, 10, 255}));
    const Result reduced = Decode(file, W - 1, H - 1);
    EXPECT_EQ(reduced.status, -3);
    EXPECT_NE(reduced.msg.find("too large to show reduced (10000 x 9600, 274 MB"),
              std::string::npos)
        << reduced.msg;
}
#endif
