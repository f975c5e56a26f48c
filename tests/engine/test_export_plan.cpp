// Export planning without encoders: format facts and words, size plans, power-of-two rounding,
// flattening and the export size limit.
#include <gtest/gtest.h>

#include <vector>

#include "export/ExportFormats.h"
#include "export/ImageExporter.h"
#include "image/ImageDecodeException.h"

using namespace lumora;

TEST(ExportFormats, TableAndFallback) {
    struct Row {
        ExportFormat f;
        const char* ext;
        const char* name;
        bool alpha, quality;
    } rows[] = {
        {ExportFormat::Png, ".png", "PNG", true, false},
        {ExportFormat::Jpeg, ".jpg", "JPEG", false, true},
        {ExportFormat::Webp, ".webp", "WebP", true, true},
        {ExportFormat::WebpLossless, ".webp", "WebP (lossless)", true, false},
        {ExportFormat::Tiff, ".tif", "TIFF", true, false},
        {ExportFormat::Bmp, ".bmp", "BMP", false, false},
        {ExportFormat::Tga, ".tga", "TGA", true, false},
        {ExportFormat::Dds, ".dds", "DDS", true, true},
        {static_cast<ExportFormat>(8), ".png", "PNG", true, false},
        {static_cast<ExportFormat>(-1), ".png", "PNG", true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.f));
        EXPECT_EQ(r.ext, ExportFormats::Extension(r.f));
        EXPECT_EQ(r.name, ExportFormats::Name(r.f));
        EXPECT_EQ(r.alpha, ExportFormats::HasAlpha(r.f));
        EXPECT_EQ(r.quality, ExportFormats::UsesQuality(r.f));
    }
}

TEST(ExportFormats, ParseWords) {
    struct Case {
        const char* text;
        std::optional<ExportFormat> expected;
    } cases[] = {
        {".JPG", ExportFormat::Jpeg},
        {"jpeg", ExportFormat::Jpeg},
        {" .Tiff ", ExportFormat::Tiff},
        {"tif", ExportFormat::Tiff},
        {"webp-lossless", ExportFormat::WebpLossless},
        {"WEBPLL", ExportFormat::WebpLossless},
        {"..png", ExportFormat::Png},
        {"\tdds\n", ExportFormat::Dds},
        {"bmp", ExportFormat::Bmp},
        {"tga", ExportFormat::Tga},
        {"webp", ExportFormat::Webp},
        {"", std::nullopt},
        {"xyz", std::nullopt},
        {". png", std::nullopt},
        {"jp g", std::nullopt},
        {"png.", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ExportFormats::Parse(c.text)) << '"' << c.text << '"';
}

TEST(ExportOptions, DefaultsAndValueEquality) {
    ExportOptions o;
    EXPECT_EQ(ExportFormat::Png, o.Format);
    EXPECT_EQ(85, o.Quality);
    EXPECT_EQ(2, static_cast<int>(o.Subsampling));
    EXPECT_EQ(DdsFormat::BC7, o.Dds);
    EXPECT_TRUE(o.DdsMips);
    EXPECT_EQ(0xFFFFFF, o.FlattenColor);
    ExportOptions changed = o;
    changed.FlattenColor = 0;
    EXPECT_NE(o, changed);
    changed.FlattenColor = 0xFFFFFF;
    EXPECT_EQ(o, changed);
}

TEST(ImageExporter, PlanSize) {
    auto opts = [](ResizeMode mode, auto&& change) {
        ExportOptions o;
        o.Resize = mode;
        change(o);
        return o;
    };
    auto none = [](ExportOptions&) {};
    struct Case {
        const char* what;
        ExportOptions o;
        int32_t w, h, ew, eh;
    } cases[] = {
        {"defaults", ExportOptions{}, 4000, 3000, 4000, 3000},
        {"percent 50", opts(ResizeMode::Percent, none), 1000, 500, 500, 250},
        {"percent halves to even", opts(ResizeMode::Percent, none), 3, 5, 2, 2},
        {"percent never below 1", opts(ResizeMode::Percent, [](auto& o) { o.Percent = 1; }), 3, 2,
         1, 1},
        {"percent 0 acts as 1", opts(ResizeMode::Percent, [](auto& o) { o.Percent = 0; }), 300, 200,
         3, 2},
        {"percent 5000 acts as 1000", opts(ResizeMode::Percent, [](auto& o) { o.Percent = 5000; }),
         30, 20, 300, 200},
        {"percent of a huge side in 64 bits",
         opts(ResizeMode::Percent, [](auto& o) { o.Percent = 1000; }), INT32_MAX, 1, 32768, 10},
        {"long side shrinks", opts(ResizeMode::LongSide, none), 4000, 3000, 2048, 1536},
        {"long side keeps small", opts(ResizeMode::LongSide, none), 1000, 500, 1000, 500},
        {"long side enlarges when allowed",
         opts(ResizeMode::LongSide, [](auto& o) { o.AllowEnlarge = true; }), 1000, 500, 2048, 1024},
        {"long side limits each side",
         opts(ResizeMode::LongSide,
              [](auto& o) {
                  o.LongSide = 100000;
                  o.AllowEnlarge = true;
              }),
         1000, 10, 32768, 1000},
        {"long side 0 acts as 1", opts(ResizeMode::LongSide, [](auto& o) { o.LongSide = 0; }), 10,
         5, 1, 1},
        {"fit box", opts(ResizeMode::FitBox, none), 4000, 3000, 1440, 1080},
        {"fit box keeps small", opts(ResizeMode::FitBox, none), 800, 600, 800, 600},
        {"fit box enlarges when allowed",
         opts(ResizeMode::FitBox, [](auto& o) { o.AllowEnlarge = true; }), 800, 600, 1440, 1080},
        {"power of two nearest", opts(ResizeMode::PowerOfTwo, none), 1000, 300, 1024, 256},
        {"power of two down",
         opts(ResizeMode::PowerOfTwo, [](auto& o) { o.PowerOfTwo = PowerOfTwoRounding::Down; }),
         1000, 300, 512, 256},
        {"power of two up",
         opts(ResizeMode::PowerOfTwo, [](auto& o) { o.PowerOfTwo = PowerOfTwoRounding::Up; }), 1000,
         300, 1024, 512},
        {"unknown mode keeps the size", opts(static_cast<ResizeMode>(9), none), 70, 80, 70, 80},
        {"a source side of 0 becomes 1", ExportOptions{}, 0, 5, 1, 5},
        {"fit box of a 0-wide source",
         opts(ResizeMode::FitBox, [](auto& o) { o.AllowEnlarge = true; }), 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        PlannedSize p = ImageExporter::PlanSize(c.w, c.h, c.o);
        EXPECT_EQ((PlannedSize{c.ew, c.eh}), p) << c.what << ": got " << p.Width << "x" << p.Height;
    }
}

TEST(ImageExporter, RoundPowerOfTwo) {
    using R = PowerOfTwoRounding;
    struct Case {
        int32_t side;
        R r;
        int32_t expected;
    } cases[] = {
        {384, R::Nearest, 512},
        {383, R::Nearest, 256},
        {385, R::Nearest, 512},
        {0, R::Up, 1},
        {-5, R::Down, 1},
        {64, R::Up, 64},
        {64, R::Down, 64},
        {65, R::Down, 64},
        {65, R::Up, 128},
        {1, R::Nearest, 1},
        {3, R::Nearest, 4},
        {1 << 30, R::Up, 1 << 30},
        // Beyond 2^30 the next power of two is not an int32: the result stays at 2^30.
        {(1 << 30) + 1, R::Up, 1 << 30},
        {INT32_MAX, R::Nearest, 1 << 30},
        {INT32_MAX, R::Down, 1 << 30},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ImageExporter::RoundPowerOfTwo(c.side, c.r))
            << c.side << " " << int(c.r);
}

TEST(ImageExporter, Flatten) {
    const std::vector<uint8_t> px = {200, 100, 50,  0,   200, 100, 50,  255, 200,
                                     100, 50,  128, 255, 0,   0,   128, 7};
    EXPECT_EQ((std::vector<uint8_t>{255, 255, 255, 255, 200, 100, 50, 255, 227, 177, 152, 255, 255,
                                    127, 127, 255, 7}),
              ImageExporter::Flatten(px, 0xFFFFFF));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 255, 200, 100, 50, 255, 100, 50, 25, 255, 128, 0, 0,
                                    255, 7}),
              ImageExporter::Flatten(px, 0));
    // Channels of the colour: 0x102030 puts (16, 32, 48) under a clear pixel.
    EXPECT_EQ((std::vector<uint8_t>{16, 32, 48, 255}),
              ImageExporter::Flatten(std::vector<uint8_t>{9, 9, 9, 0}, 0x102030));
    EXPECT_TRUE(ImageExporter::Flatten({}, 0).empty());
}

TEST(ImageExporter, FlattenLargePictureMatchesPerPixelRule) {
    // Enough pixels for the parallel path.
    std::vector<uint8_t> px(300000 * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(i * 31 + i / 7);
    std::vector<uint8_t> out = ImageExporter::Flatten(px, 0x40A0F0);
    const int bg[3] = {0x40, 0xA0, 0xF0};
    for (size_t p = 0; p < px.size(); p += 4) {
        const int a = px[p + 3];
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ((px[p + static_cast<size_t>(c)] * a + (255 - a) * bg[c] + 127) / 255,
                      out[p + static_cast<size_t>(c)]);
        ASSERT_EQ(255, out[p + 3]);
    }
}

TEST(ImageExporter, ExportSizeLimit) {
    ImageExporter::CheckExportSize({16384, 16384});
    ImageExporter::CheckExportSize({1, 1});
    try {
        ImageExporter::CheckExportSize({32768, 1000});
        ADD_FAILURE() << "no throw";
    } catch (const ImageDecodeException& e) {
        EXPECT_STREQ(
            "The picture would be 32768 x 1000 pixels, but an export can be at most 16384 pixels "
            "on "
            "each side.",
            e.what());
    }
    EXPECT_THROW(ImageExporter::CheckExportSize({1, 16385}), ImageDecodeException);
}
