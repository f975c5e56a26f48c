// Edit steps: turns and flips on pictures larger than one tile, crop and canvas clamping with
// extreme offsets, straighten and its guards, resize and fit, the size prediction against the
// rendered size, and results that do not depend on the thread count.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>

#include "common/Parallel.h"
#include "edit/EditEngine.h"
#include "selftest/edits/RasterFixtures.h"

using namespace lumora;
using fixtures::At;
using fixtures::Flat;
using fixtures::FromPixels;
using fixtures::Pixel;

namespace {

// Every pixel different: (x, y, x ^ y, 255) for sides up to 256.
Raster Numbered(int32_t w, int32_t h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = px.data() + (static_cast<size_t>(y) * w + x) * 4;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x ^ y);
            p[3] = 255;
        }
    return Raster(std::move(px), w, h);
}

EditStep Kind(StepKind k) {
    return EditStep{.Kind = k};
}

Raster Apply(const Raster& r, std::initializer_list<StepKind> kinds) {
    std::vector<EditStep> steps;
    for (StepKind k : kinds)
        steps.push_back(Kind(k));
    return EditEngine::ApplySteps(r, steps);
}

}  // namespace

TEST(EditSteps, TurnsAndFlipsComposeAcrossTiles) {
    // 70 x 45 spans several 32-pixel tiles with ragged last ones on both axes.
    const Raster p = Numbered(70, 45);
    using K = StepKind;
    struct Case {
        std::initializer_list<K> a, b;
    };
    const Case same[] = {
        {{K::RotateRight, K::RotateRight, K::RotateRight, K::RotateRight}, {}},
        {{K::RotateRight, K::RotateLeft}, {}},
        {{K::RotateRight, K::RotateRight}, {K::Rotate180}},
        {{K::FlipHorizontal, K::FlipVertical}, {K::Rotate180}},
        {{K::RotateLeft}, {K::RotateRight, K::Rotate180}},
        {{K::FlipVertical, K::FlipVertical}, {}},
    };
    for (const Case& c : same)
        EXPECT_EQ(Apply(p, c.a).Pixels(), Apply(p, c.b).Pixels());

    Raster right = EditEngine::Step(p, Kind(K::RotateRight));
    ASSERT_EQ(right.Width(), 45);
    ASSERT_EQ(right.Height(), 70);
    // Clockwise: the old bottom-left corner becomes the top-left one.
    EXPECT_EQ(At(right, 0, 0), (Pixel{0, 44, 0 ^ 44, 255}));
    EXPECT_EQ(At(right, 44, 0), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(At(right, 44, 69), (Pixel{69, 0, 69, 255}));
}

TEST(EditSteps, CropIsHeldInsideThePicture) {
    struct Case {
        int32_t x, y, w, h;
        PixelRect expected;
    } const cases[] = {
        {1, 1, 3, 2, {1, 1, 3, 2}},
        {3, 2, 100, 100, {3, 2, 2, 1}},
        {-5, -5, 0, 0, {0, 0, 1, 1}},
        {9, 9, 4, 4, {4, 2, 1, 1}},
        {INT_MIN, INT_MAX, INT_MAX, INT_MIN, {0, 2, 5, 1}},
    };
    const Raster p = Numbered(5, 3);
    for (const Case& c : cases) {
        EditStep step{.Kind = StepKind::Crop, .X = c.x, .Y = c.y, .Width = c.w, .Height = c.h};
        EXPECT_EQ(EditEngine::ClampRect(5, 3, step), c.expected) << c.x << "," << c.y;
        Raster r = EditEngine::Step(p, step);
        EXPECT_EQ(At(r, 0, 0)[0], c.expected.X);
        EXPECT_EQ(At(r, r.Width() - 1, r.Height() - 1)[1], c.expected.Y + c.expected.Height - 1);
    }
    // Cropping to the whole picture has nothing to do.
    EXPECT_TRUE(
        EditEngine::Step(p, EditStep{.Kind = StepKind::Crop, .Width = 5, .Height = 3}).SameAs(p));
}

TEST(EditSteps, CanvasPlacesClipsAndFills) {
    const Raster p = Numbered(4, 4);
    // Offsets far outside (also where x + width would overflow 32 bits) leave only the fill.
    for (int32_t offset : {100, -100, INT_MAX, INT_MIN}) {
        Raster r = EditEngine::Step(p, EditStep{.Kind = StepKind::Canvas,
                                                .X = offset,
                                                .Y = 0,
                                                .Width = 3,
                                                .Height = 3,
                                                .Color = static_cast<int32_t>(0x80102030u)});
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 3; ++x)
                EXPECT_EQ(At(r, x, y), (Pixel{0x10, 0x20, 0x30, 0x80})) << offset;
    }
    // Partly outside on the right and bottom; colour 0 is transparent black.
    Raster r = EditEngine::Step(
        p, EditStep{.Kind = StepKind::Canvas, .X = 2, .Y = 3, .Width = 5, .Height = 5});
    EXPECT_EQ(At(r, 2, 3), At(p, 0, 0));
    EXPECT_EQ(At(r, 3, 4), At(p, 1, 1));
    EXPECT_EQ(At(r, 1, 3), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(At(r, 4, 2), (Pixel{0, 0, 0, 0}));
}

TEST(EditSteps, StraightenGuardsAndSampling) {
    const Raster p = Flat(60, 40, {90, 120, 150, 255});
    for (float nothing : {0.0f, 0.0009f, -0.0009f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()})
        EXPECT_TRUE(EditEngine::Straighten(p, nothing).SameAs(p)) << nothing;

    // Past a quarter turn the trimming formula breaks down; the result never grows.
    for (float wild : {135.0f, 180.0f, -225.0f, 1e9f}) {
        Raster r = EditEngine::Straighten(p, wild);
        EXPECT_LE(r.Width(), 60) << wild;
        EXPECT_LE(r.Height(), 40) << wild;
    }
    // Negative angles mirror positive ones in size.
    EXPECT_EQ(EditEngine::StraightenSize(60, 40, 7), EditEngine::StraightenSize(60, 40, -7));

    // Colours are averaged by alpha: a clear neighbour lends no colour, only less alpha.
    const Raster edge = FromPixels(2, 1, {{255, 255, 255, 255}, {0, 255, 0, 0}});
    uint8_t out[4];
    EditEngine::Bilinear(edge, 0.5f, 0, out);
    EXPECT_EQ((Pixel{out[0], out[1], out[2], out[3]}), (Pixel{255, 255, 255, 128}));
    EditEngine::Bilinear(edge, 1.0f, 0, out);
    EXPECT_EQ((Pixel{out[0], out[1], out[2], out[3]}), (Pixel{0, 0, 0, 0}));
    // Far outside, and not a number: held to the border, never out of bounds.
    EditEngine::Bilinear(edge, -1e30f, 1e30f, out);
    EXPECT_EQ(out[3], 255);
    EditEngine::Bilinear(edge, std::numeric_limits<float>::quiet_NaN(), 0, out);
}

TEST(EditSteps, ResizeAndFitInside) {
    const Raster flat = Flat(40, 20, {10, 20, 30, 255});
    EXPECT_TRUE(EditEngine::Resize(flat, 40, 20).SameAs(flat));
    for (PixelSize s : {PixelSize{10, 5}, PixelSize{97, 13}, PixelSize{1, 1}}) {
        Raster r = EditEngine::Resize(flat, s.Width, s.Height);
        ASSERT_EQ((PixelSize{r.Width(), r.Height()}), s);
        for (size_t i = 0; i < r.ByteCount(); i += 4)
            ASSERT_EQ((Pixel{r.Data()[i], r.Data()[i + 1], r.Data()[i + 2], r.Data()[i + 3]}),
                      (Pixel{10, 20, 30, 255}));
    }
    Raster held = EditEngine::Resize(flat, 0, -3);
    EXPECT_EQ(held.Width(), 1);
    EXPECT_EQ(held.Height(), 1);
    // The largest sides the step allows would need 16 GiB: refused before allocating.
    EXPECT_THROW(EditEngine::Resize(flat, 70000, 70000), RasterSizeException);

    EXPECT_TRUE(EditEngine::FitInside(flat, 40).SameAs(flat));
    // 8 x 5 into 4: the height 2.5 rounds to the even 2.
    Raster fit = EditEngine::FitInside(Flat(8, 5, {1, 2, 3, 255}), 4);
    EXPECT_EQ(fit.Width(), 4);
    EXPECT_EQ(fit.Height(), 2);
    EXPECT_EQ(EditEngine::FitInside(Flat(50, 1, {1, 2, 3, 255}), 10).Height(), 1);
}

TEST(EditSteps, PlannedSizeIsTheRenderedSize) {
    using K = StepKind;
    const std::vector<std::vector<EditStep>> lists = {
        {},
        {EditStep{.Kind = K::Crop, .X = 10, .Y = 10, .Width = 80, .Height = 50},
         Kind(K::RotateRight), EditStep{.Kind = K::Straighten, .Angle = 5},
         EditStep{.Kind = K::Resize, .Width = 33, .Height = 77},
         EditStep{.Kind = K::Canvas, .X = 3, .Y = 3, .Width = 50, .Height = 90}},
        {Kind(K::RotateLeft), Kind(K::Rotate180), Kind(K::FlipHorizontal), Kind(K::FlipVertical)},
        {EditStep{.Kind = K::Straighten, .Angle = -44.9f},
         EditStep{.Kind = K::Straighten, .Angle = 135},
         EditStep{.Kind = K::Straighten, .Angle = std::numeric_limits<float>::quiet_NaN()}},
        {EditStep{.Kind = K::Resize, .Width = 0, .Height = -4},
         EditStep{.Kind = K::Canvas, .X = -9, .Width = 7, .Height = 0}},
        {EditStep{.Kind = K::InvertChannels, .X = 15}, EditStep{.Kind = K::Swizzle, .X = 0x3012},
         EditStep{.Kind = K::ExtractChannel, .X = 9}, EditStep{.Kind = K::RemoveAlpha},
         Kind(K::AlphaFromLuminance), Kind(K::Premultiply), Kind(K::Unpremultiply),
         EditStep{.Kind = K::PadEdges, .X = 3}, Kind(K::NormalizeNormals), Kind(K::RebuildNormalZ),
         Kind(static_cast<K>(99)), Kind(static_cast<K>(-1))},
    };
    const Raster p = Numbered(200, 120);
    for (size_t i = 0; i < lists.size(); ++i) {
        Raster r = EditEngine::ApplySteps(p, lists[i]);
        EXPECT_EQ((PixelSize{r.Width(), r.Height()}), EditEngine::OutputSize(200, 120, lists[i]))
            << "list " << i;
    }
    // Unknown kinds are no work at all.
    EXPECT_TRUE(EditEngine::Step(p, Kind(static_cast<K>(99))).SameAs(p));
}

TEST(EditSteps, ResultsDoNotDependOnTheThreadCount) {
    const Raster p = Numbered(257, 131);
    auto render = [&] {
        EditState s =
            EditState::Empty()
                .With(EditStep{.Kind = StepKind::Straighten, .Angle = 3.5f})
                .With(Kind(StepKind::RotateLeft))
                .With(
                    EditStep{.Kind = StepKind::Canvas, .X = 6, .Y = 6, .Width = 160, .Height = 280})
                .With(EditStep{.Kind = StepKind::PadEdges, .X = 4})
                .WithAdjust({.Contrast = 20, .Hue = 30, .Sharpen = 80, .Blur = 2.5f});
        return EditEngine::Render(p, s, 1);
    };
    Raster many = render();
    ParallelThreadLimit one(1);
    EXPECT_EQ(render().Pixels(), many.Pixels());
}

TEST(EditSteps, BilinearMatchesThePlainFormula) {
    // Random colours and alpha, random positions inside and around the picture.
    std::mt19937 rng(5);
    std::vector<uint8_t> px(11 * 7 * 4);
    for (uint8_t& b : px)
        b = static_cast<uint8_t>(rng());
    for (size_t i = 3; i < px.size(); i += 28)
        px[i] = 0;  // some fully clear pixels
    const Raster r(px, 11, 7);
    std::uniform_real_distribution<float> pos(-2.0f, 13.0f);
    auto byte = [](float v) {
        v += 0.5f;
        return v <= 0 ? 0 : v >= 255 ? 255 : static_cast<int32_t>(v);
    };
    for (int n = 0; n < 2000; ++n) {
        const float sx = pos(rng), sy = pos(rng) * 0.6f;
        const float fx = sx - std::floor(sx), fy = sy - std::floor(sy);
        const int32_t x0 = static_cast<int32_t>(std::floor(sx));
        const int32_t y0 = static_cast<int32_t>(std::floor(sy));
        float sa = 0, sum[3] = {0, 0, 0};
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                const Pixel p = At(r, std::clamp(x0 + dx, 0, 10), std::clamp(y0 + dy, 0, 6));
                const float a = p[3] * ((dx ? fx : 1 - fx) * (dy ? fy : 1 - fy));
                sa += a;
                for (int c = 0; c < 3; ++c)
                    sum[c] += p[c] * a;
            }
        const Pixel expected = sa <= 0.0001f ? Pixel{0, 0, 0, 0}
                                             : Pixel{byte(sum[0] / sa), byte(sum[1] / sa),
                                                     byte(sum[2] / sa), byte(sa)};
        uint8_t out[4];
        EditEngine::Bilinear(r, sx, sy, out);
        ASSERT_EQ((Pixel{out[0], out[1], out[2], out[3]}), expected) << sx << "," << sy;
    }
}
