// Adjustments: the box blur against a direct windowed average, in place and through the
// scratch buffer; tone tables; settings that are no number or far out of range; alpha kept;
// automatic levels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "edit/EditEngine.h"
#include "selftest/edits/RasterFixtures.h"

using namespace lumora;
using fixtures::At;
using fixtures::Flat;
using fixtures::Pixel;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<uint8_t> Noise(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (uint8_t& b : px)
        b = static_cast<uint8_t>(rng());
    return px;
}

// The box pass written the slow, obvious way: each output averages the 2r + 1 elements around
// it, positions held within the line, rounded half up.
std::vector<uint8_t> DirectBox(const std::vector<uint8_t>& px, int32_t w, int32_t h, int32_t r,
                               bool horizontal) {
    std::vector<uint8_t> out(px.size());
    const int64_t window = 2 * int64_t{r} + 1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                int64_t sum = 0;
                for (int64_t k = -r; k <= r; ++k) {
                    int64_t xx = horizontal ? std::clamp<int64_t>(x + k, 0, w - 1) : x;
                    int64_t yy = horizontal ? y : std::clamp<int64_t>(y + k, 0, h - 1);
                    sum += px[(yy * w + xx) * 4 + c];
                }
                out[(static_cast<size_t>(y) * w + x) * 4 + c] =
                    static_cast<uint8_t>((sum + window / 2) / window);
            }
    return out;
}

Raster Adjust(const Raster& r, const Adjustments& a, float scale = 1) {
    return EditEngine::ApplyAdjustments(r, a, scale);
}

}  // namespace

TEST(EditBlur, BoxPassesMatchADirectAverage) {
    struct Case {
        int32_t w, h, r;
    } const cases[] = {
        {1, 1, 3},    {7, 5, 1},       {7, 5, 6},       {130, 9, 20},
        {9, 130, 20}, {2, 1100, 1024}, {1100, 2, 1024}, {3, 1500, 1400},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> px = Noise(c.w, c.h, c.w * 31 + c.r);
        for (bool horizontal : {true, false}) {
            const std::vector<uint8_t> expected = DirectBox(px, c.w, c.h, c.r, horizontal);
            std::vector<uint8_t> out(px.size());
            auto pass = horizontal ? &EditEngine::BoxHorizontal : &EditEngine::BoxVertical;
            pass(px.data(), out.data(), c.w, c.h, c.r);
            EXPECT_EQ(out, expected) << c.w << "x" << c.h << " r" << c.r << " h" << horizontal;
            // In place (the vertical pass only up to its ring's radius) gives the same bytes.
            if (horizontal || c.r <= 1024) {
                std::vector<uint8_t> inPlace = px;
                pass(inPlace.data(), inPlace.data(), c.w, c.h, c.r);
                EXPECT_EQ(inPlace, expected) << c.w << "x" << c.h << " r" << c.r;
            }
        }
    }
}

TEST(EditBlur, RadiiAndLimits) {
    EXPECT_EQ(EditEngine::BoxRadii(0.3), (std::array<int32_t, 3>{0, 0, 0}));
    // Three boxes whose variances add up to about sigma squared.
    for (double sigma : {1.0, 2.5, 3.0, 10.0, 50.0}) {
        std::array<int32_t, 3> r = EditEngine::BoxRadii(sigma);
        double variance = 0;
        for (int32_t ri : r)
            variance += ((2.0 * ri + 1) * (2.0 * ri + 1) - 1) / 12.0;
        EXPECT_NEAR(std::sqrt(variance), sigma, 0.35 * sigma + 0.3) << sigma;
    }
    // A flat picture stays flat for any radius, also one far larger than the picture, and a
    // huge one finishes as quickly as the picture's own size allows.
    const Raster flat = Flat(33, 17, {120, 130, 140, 200});
    for (float blur : {0.5f, 4.0f, 40.0f, 1e30f, kInf}) {
        Raster b = Adjust(flat, {.Blur = blur});
        EXPECT_EQ(b.Pixels(), flat.Pixels()) << blur;
    }
    EXPECT_EQ(Adjust(flat, {.Sharpen = 300, .SharpenRadius = kInf}).Pixels(), flat.Pixels());
}

TEST(EditAdjust, ToneTablesAndColourBasics) {
    const EditEngine::ToneTables neutral = EditEngine::BuildTables({});
    for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(neutral.Red[v], v);
        ASSERT_EQ(neutral.Blue[v], v);
    }
    EXPECT_FALSE(EditEngine::BuildMatrix({}).has_value());
    EXPECT_FALSE(EditEngine::BuildMatrix({.SharpenRadius = 5}).has_value());
    EXPECT_TRUE(EditEngine::BuildMatrix({.Grayscale = true}).has_value());

    // Levels: black point to 0, white point to 255, a white point at or below the black point
    // is raised above it.
    EditEngine::ToneTables levels = EditEngine::BuildTables({.BlackPoint = 50, .WhitePoint = 200});
    EXPECT_EQ(levels.Green[50], 0);
    EXPECT_EQ(levels.Green[200], 255);
    EditEngine::ToneTables crossed = EditEngine::BuildTables({.BlackPoint = 100, .WhitePoint = 3});
    EXPECT_EQ(crossed.Red[100], 0);
    EXPECT_EQ(crossed.Red[101], 255);

    // The identity returns the very input; any other value a new picture.
    const Raster g = Flat(3, 2, {128, 64, 32, 77});
    EXPECT_TRUE(Adjust(g, {.SharpenRadius = 4}).SameAs(g));
    Raster grey = Adjust(g, {.Saturation = -100});
    EXPECT_FALSE(grey.SameAs(g));
    EXPECT_EQ(At(g, 0, 0), (Pixel{128, 64, 32, 77}));
}

TEST(EditAdjust, SettingsThatAreNoNumberOrOutOfRangeStayDefined) {
    const Raster p = Flat(5, 4, {100, 150, 200, 90});
    // A setting that is no number counts as neutral: the result equals the neutral render.
    const Adjustments nans[] = {
        {.Exposure = kNaN},      {.Contrast = kNaN}, {.Saturation = kNaN}, {.Temperature = kNaN},
        {.Tint = kNaN},          {.Hue = kNaN},      {.Gamma = kNaN},      {.Sharpen = kNaN},
        {.SharpenRadius = kNaN}, {.Blur = kNaN},
    };
    for (const Adjustments& a : nans)
        EXPECT_EQ(Adjust(p, a).Pixels(), p.Pixels());

    // Far out of range: clipped like the largest sensible value, never garbage.
    struct Wild {
        Adjustments a;
        Pixel expected;
    } const wild[] = {
        {{.Exposure = 1e30f}, {255, 255, 255, 90}},
        {{.Exposure = kInf}, {255, 255, 255, 90}},
        {{.Exposure = -kInf}, {0, 0, 0, 90}},
        {{.Gamma = kInf}, At(Adjust(p, {.Gamma = 5}), 0, 0)},
        {{.Contrast = -kInf}, At(Adjust(p, {.Contrast = -99}), 0, 0)},
        {{.Saturation = 1e9f}, At(Adjust(p, {.Saturation = 100}), 0, 0)},
        {{.Temperature = kInf, .Tint = -kInf}, {255, 255, 0, 90}},
    };
    for (const Wild& w : wild)
        EXPECT_EQ(At(Adjust(p, w.a), 2, 1), w.expected);

    // Black under an enormous gain stays black (0 x infinity would be no number).
    EXPECT_EQ(At(Adjust(Flat(1, 1, {0, 0, 0, 255}), {.Exposure = kInf}), 0, 0),
              (Pixel{0, 0, 0, 255}));
    // Hue far out of range or infinite is still a defined colour.
    Raster hue = Adjust(p, {.Hue = kInf});
    EXPECT_EQ(hue.Pixels(), p.Pixels());
    EXPECT_EQ(At(Adjust(p, {.Hue = 1e20f}), 0, 0)[3], 90);
    // Wild sharpening saturates instead of wrapping.
    Raster edge = fixtures::FromPixels(2, 1, {{10, 10, 10, 255}, {200, 200, 200, 255}});
    Raster s = Adjust(edge, {.Sharpen = kInf, .SharpenRadius = 1});
    EXPECT_EQ(At(s, 0, 0)[0], 0);
    EXPECT_EQ(At(s, 1, 0)[0], 255);
}

TEST(EditAdjust, AlphaIsNeverTouched) {
    std::vector<uint8_t> px = Noise(23, 11, 7);
    const Raster p(px, 23, 11);
    const Adjustments all[] = {
        {.Exposure = 2,
         .Contrast = 50,
         .Saturation = 80,
         .Temperature = 40,
         .Tint = -30,
         .Hue = 90,
         .Gamma = 0.5f,
         .BlackPoint = 10,
         .WhitePoint = 240,
         .Invert = true},
        {.Grayscale = true},
        {.Sharpen = 250, .SharpenRadius = 3},
    };
    for (const Adjustments& a : all) {
        Raster r = Adjust(p, a);
        for (size_t i = 3; i < px.size(); i += 4)
            ASSERT_EQ(r.Data()[i], px[i]);
    }
}

TEST(EditAutoLevels, FindsTheUsedRangeOfVisiblePixels) {
    // Visible pixels span 60..180; clear pixels (black and white) must not count.
    std::vector<uint8_t> px;
    for (int v = 0; v < 256; ++v) {
        bool visible = v >= 60 && v <= 180;
        px.insert(px.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v),
                             static_cast<uint8_t>(v), static_cast<uint8_t>(visible ? 255 : 0)});
    }
    const Raster ramp(px, 256, 1);
    const Adjustments base{.Exposure = 0.5f, .Hue = 12};
    Adjustments a = EditEngine::AutoLevels(ramp, base, 0);
    EXPECT_EQ(a.BlackPoint, 60);
    EXPECT_EQ(a.WhitePoint, 180);
    EXPECT_EQ(a.Exposure, 0.5f);  // only the levels change
    EXPECT_EQ(a.Hue, 12);

    // Nothing visible: the given adjustments as they are.
    const Adjustments odd{.BlackPoint = 7, .WhitePoint = 9};
    EXPECT_EQ(EditEngine::AutoLevels(Flat(4, 4, {50, 60, 70, 0}), odd, 0.005f), odd);
    // A clip that is no number clips nothing; a huge one finds no level and keeps 0..255.
    EXPECT_EQ(EditEngine::AutoLevels(ramp, {}, kNaN).BlackPoint, 60);
    Adjustments all = EditEngine::AutoLevels(ramp, odd, 1e30f);
    EXPECT_EQ(all.BlackPoint, 0);
    EXPECT_EQ(all.WhitePoint, 255);
}

TEST(EditSharpen, MatchesThePlainFormulaOnEveryWidth) {
    // Widths around the four-pixel groups of the fast path, with random alpha that must stay.
    for (int32_t w = 1; w <= 9; ++w) {
        std::vector<uint8_t> px = Noise(w, 5, 100 + w);
        std::vector<uint8_t> blurred = px;
        EditEngine::Blur(blurred.data(), w, 5, 1.7);
        std::vector<uint8_t> expected = px;
        const float amount = 2.3f;
        for (size_t i = 0; i < px.size(); ++i) {
            if (i % 4 == 3) continue;
            float v = px[i];
            float r = v + amount * (v - static_cast<float>(blurred[i])) + 0.5f;
            expected[i] = r <= 0 ? 0 : r >= 255 ? 255 : static_cast<uint8_t>(r);
        }
        EditEngine::Sharpen(px.data(), w, 5, amount, 1.7f);
        EXPECT_EQ(px, expected) << "width " << w;
    }
}

TEST(EditSharpen, WithAndWithoutColourMatchesColourThenSharpen) {
    // ApplyAdjustments sharpens without a second picture buffer when no blur comes first; it
    // must give the bytes of colouring first and sharpening the coloured copy.
    const std::vector<uint8_t> px = Noise(37, 19, 3);
    const Raster p(px, 37, 19);
    const Adjustments cases[] = {
        {.Sharpen = 120, .SharpenRadius = 1.5f},
        {.Exposure = 0.7f, .Saturation = 30, .Hue = 40, .Sharpen = 80, .Invert = true},
        {.Contrast = 40, .Sharpen = 300, .SharpenRadius = 6, .Grayscale = true},
    };
    for (float scale : {1.0f, 0.25f})
        for (Adjustments a : cases) {
            Adjustments colourOnly = a;
            colourOnly.Sharpen = 0;
            Raster coloured = Adjust(p, colourOnly, scale);
            std::vector<uint8_t> expected = coloured.Pixels().ToVector();
            EditEngine::Sharpen(expected.data(), 37, 19, a.Sharpen / 100.0f,
                                std::max(0.3f, a.SharpenRadius * scale));
            EXPECT_EQ(Adjust(p, a, scale).Pixels(), expected) << a.Sharpen << " " << scale;
        }
}
