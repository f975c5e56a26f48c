// The view state: fit layouts, zoom about a point, the zoom ladder, panning with clamping, and
// the empty and non-finite sizes that must leave the state alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "canvas/ViewState.h"

namespace lumora {
namespace {

constexpr SizeF kView{1000, 600};
constexpr SizeF kLarge{4000, 3000};
constexpr SizeF kSmall{200, 100};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ViewState, FitLayouts) {
    struct Case {
        FitMode mode;
        SizeF image;
        float zoom;
        RectF rect;
    };
    const Case cases[] = {
        {FitMode::FitDown, kLarge, 0.2f, {100, 0, 800, 600}},
        {FitMode::FitDown, kSmall, 1.0f, {400, 250, 200, 100}},
        {FitMode::FitAll, kSmall, 5.0f, {0, 50, 1000, 500}},
        {FitMode::FitAll, kLarge, 0.2f, {100, 0, 800, 600}},
        // A 1 x 100000 sliver cannot go below the 0.01 limit.
        {FitMode::FitDown, {1, 100000}, 0.01f, {499.995f, -200, 0.01f, 1000}},
    };
    for (const Case& c : cases) {
        ViewState v;
        v.Mode = c.mode;
        const RectF r = v.Layout(kView, c.image);
        EXPECT_NEAR(c.zoom, v.Zoom, 1e-5f);
        EXPECT_NEAR(c.rect.X, r.X, 0.01f);
        EXPECT_NEAR(c.rect.Y, r.Y, 0.01f);
        EXPECT_NEAR(c.rect.Width, r.Width, 0.01f);
        EXPECT_NEAR(c.rect.Height, r.Height, 0.01f);
        EXPECT_EQ(c.image.Width / 2, v.Center.X);
    }
}

TEST(ViewState, ZoomAtKeepsThePointUnderTheCursor) {
    ViewState v;
    const PointF cursor{300, 200};
    const RectF r0 = v.Layout(kView, kLarge);
    const float p0x = (cursor.X - r0.X) / v.Zoom, p0y = (cursor.Y - r0.Y) / v.Zoom;
    v.ZoomAt(cursor, 4, kView, kLarge);
    EXPECT_EQ(FitMode::Manual, v.Mode);
    EXPECT_NEAR(0.8f, v.Zoom, 1e-6f);
    const RectF r1 = v.Layout(kView, kLarge);
    EXPECT_NEAR(p0x, (cursor.X - r1.X) / v.Zoom, 1.0f);
    EXPECT_NEAR(p0y, (cursor.Y - r1.Y) / v.Zoom, 1.0f);

    // Zooming far in and out again stays within the limits.
    for (int i = 0; i < 20; ++i)
        v.ZoomAt(cursor, 10, kView, kLarge);
    EXPECT_EQ(128.0f, v.Zoom);
    v.ZoomAt(cursor, 0, kView, kLarge);
    EXPECT_EQ(0.01f, v.Zoom);
}

TEST(ViewState, PanStopsAtTheEdgesAndSmallPicturesStayCentred) {
    ViewState v;
    v.ZoomAt({300, 200}, 4, kView, kLarge);
    v.Pan({-100000, -100000}, kView, kLarge);
    RectF r = v.Layout(kView, kLarge);
    EXPECT_NEAR(1000, r.X + r.Width, 0.5f) << "right edge on the view's right edge";
    EXPECT_NEAR(600, r.Y + r.Height, 0.5f);
    v.Pan({100000, 100000}, kView, kLarge);
    r = v.Layout(kView, kLarge);
    EXPECT_NEAR(0, r.X, 0.5f);
    EXPECT_NEAR(0, r.Y, 0.5f);

    ViewState u;
    u.ActualSize(kView, kSmall);
    u.Pan({300, 300}, kView, kSmall);
    r = u.Layout(kView, kSmall);
    EXPECT_EQ(400, r.X);
    EXPECT_EQ(250, r.Y);
    EXPECT_EQ(FitMode::Manual, u.Mode);
}

// From 100 % up the picture sits on whole pixels (ties to even); below 100 % the offset stays
// exact so zooming about a point does not jump.
TEST(ViewState, OffsetsRoundOnlyFromOneHundredPercent) {
    ViewState v;
    v.ActualSize(kView, kLarge);
    v.Pan({0.5f, 0.25f}, kView, kLarge);
    RectF r = v.Layout(kView, kLarge);
    EXPECT_EQ(std::nearbyint(r.X), r.X);
    EXPECT_EQ(std::nearbyint(r.Y), r.Y);
    EXPECT_EQ(-1500, r.X) << "-1499.5 rounds to the even -1500";

    v.SetZoom(0.5f, kView, kLarge);
    v.Pan({0.25f, 0}, kView, kLarge);
    r = v.Layout(kView, kLarge);
    EXPECT_NE(std::nearbyint(r.X), r.X);
}

TEST(ViewState, SetZoomKeepsTheCentre) {
    ViewState v;
    v.ActualSize(kView, kLarge);
    v.Pan({100, 50}, kView, kLarge);
    const PointF centre = v.Center;
    v.SetZoom(ViewState::NextStep(v.Zoom, true), kView, kLarge);
    EXPECT_EQ(1.5f, v.Zoom);
    EXPECT_EQ(centre, v.Center);
    v.SetZoom(1000, kView, kLarge);
    EXPECT_EQ(128.0f, v.Zoom);
}

TEST(ViewState, AxisClamp) {
    struct Case {
        float center, v, p, z, expected;
    };
    const Case cases[] = {
        {10, 1000, 200, 1, 100},      // shorter than the view: centred
        {10, 1000, 4000, 1, 500},     // stops at the left edge
        {3900, 1000, 4000, 1, 3500},  // and at the right edge
        {2000, 1000, 4000, 2, 2000},  // inside the range: kept
        {kNaN, 1000, 4000, 1, 2000},  // not a number: back to the middle
        {10, 1000, 4000, 0, 2000},    // no zoom to clamp with
        {10, 1000, 4000, kNaN, 2000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ViewState::Axis(c.center, c.v, c.p, c.z)) << c.center << " " << c.z;
}

TEST(ViewState, NextStepLadder) {
    struct Case {
        float zoom;
        bool up;
        float expected;
    };
    const Case cases[] = {
        {1, true, 1.5f},          {1, false, 2.0f / 3},       {0.0001f, false, 0.01f},
        {500, true, 128},         {1.0f / 16, false, 0.01f},  {64, true, 128},
        {1.0005f, true, 1.5f},    {0.9995f, false, 2.0f / 3}, {48, true, 64},
        {128, true, 128},         {128, false, 64},           {500, false, 128},
        {0.01f, true, 1.0f / 16}, {1.0f / 3, true, 0.5f},     {0.3f, false, 0.25f},
        {kNaN, true, 128},        {kNaN, false, 0.01f},       {kInf, false, 128},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ViewState::NextStep(c.zoom, c.up))
            << c.zoom << (c.up ? " up" : " down");
}

// Empty and non-finite sizes give the all-zero rectangle and leave the state as it was; a
// non-finite point, factor or movement is refused, so no NaN ever reaches the stored state.
TEST(ViewState, EmptyOrNonFiniteInputChangesNothing) {
    const SizeF bad[] = {{0, 0}, {0.5f, 600}, {1000, 0}, {kNaN, 600}, {1000, kInf}, {-5, -5}};
    for (const SizeF& s : bad) {
        for (bool badView : {true, false}) {
            const SizeF view = badView ? s : kView;
            const SizeF image = badView ? kLarge : s;
            ViewState v;
            v.Mode = FitMode::Manual;
            v.Zoom = 2;
            v.Center = {10, 20};
            EXPECT_EQ(RectF{}, v.Layout(view, image));
            v.ZoomAt({1, 1}, 2, view, image);
            v.SetZoom(4, view, image);
            v.Pan({5, 5}, view, image);
            v.ActualSize(view, image);
            v.ClampCenter(view, image);
            EXPECT_EQ(2.0f, v.Zoom);
            EXPECT_EQ((PointF{10, 20}), v.Center);
            EXPECT_EQ(FitMode::Manual, v.Mode);
        }
    }

    ViewState v;
    v.ActualSize(kView, kLarge);
    v.ZoomAt({kNaN, 10}, 2, kView, kLarge);
    v.ZoomAt({10, 10}, kNaN, kView, kLarge);
    v.Pan({kInf, 0}, kView, kLarge);
    v.SetZoom(kNaN, kView, kLarge);
    EXPECT_EQ(1.0f, v.Zoom);
    EXPECT_EQ((PointF{2000, 1500}), v.Center);

    // A NaN set from outside is repaired by the next layout instead of spreading.
    v.Zoom = kNaN;
    v.Center = {kNaN, kNaN};
    const RectF r = v.Layout(kView, kLarge);
    EXPECT_TRUE(std::isfinite(r.X) && std::isfinite(r.Width));
    EXPECT_EQ(1.0f, v.Zoom);
}

}  // namespace
}  // namespace lumora
