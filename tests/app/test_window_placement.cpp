// Window placement rules beyond the self-test's rows: degenerate sizes, rounding of the step,
// ties and gaps in the monitor choice, and rectangles near the 32-bit limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

#include "frame/WindowPlacement.h"

using namespace lumora;

namespace {

constexpr int32_t Max = std::numeric_limits<int32_t>::max();
constexpr int32_t Min = std::numeric_limits<int32_t>::min();

MonitorArea Area(PixelRect monitor) {
    return {monitor, monitor};
}

}  // namespace

TEST(WindowPlacement, FitInside) {
    const PixelRect work{0, 0, 1920, 1032};
    const struct {
        PixelRect rect;
        PixelRect work;
        PixelRect expected;
    } cases[] = {
        {{500, 500, 0, 0}, work, {500, 500, 1, 1}},        // 0 x 0 becomes 1 x 1
        {{-10, 2000, -5, -7}, work, {0, 1031, 1, 1}},      // negative sizes too
        {{Max, Max, Max, Max}, work, {0, 0, 1920, 1032}},  // shrunk, then pulled in
        {{Min, Min, 800, 600}, work, {0, 0, 800, 600}},    // pulled in from far away
        {{Max, 0, 800, 600}, work, {1120, 0, 800, 600}},
        {{5, 5, 10, 10}, {Max - 100, Max - 100, 100, 100}, {Max - 100, Max - 100, 10, 10}},
        {{Max, Max, 10, 10}, {Max - 100, Max - 100, 100, 100}, {Max - 10, Max - 10, 10, 10}},
        // A work area without extent (left to us): the smallest window at its corner.
        {{500, 500, 800, 600}, {40, 50, 0, 0}, {40, 50, 1, 1}},
        {{500, 500, 800, 600}, {40, 50, 1920, -3}, {40, 50, 1, 1}},
    };
    for (const auto& c : cases) {
        const PixelRect got = WindowPlacement::FitInside(c.rect, c.work);
        EXPECT_EQ(c.expected, got) << c.rect.X << "," << c.rect.Y << " in " << c.work.X;
    }
}

TEST(WindowPlacement, StepRoundsHalvesToEven) {
    const struct {
        double scale;
        int32_t step;
    } cases[] = {
        {1.0, 32},     {1.25, 40}, {1.5, 48}, {0.015625, 0},  // 0.5 rounds to 0
        {0.046875, 2},                                        // 1.5 rounds to 2
        {0.078125, 2},                                        // 2.5 rounds to 2
        {0.0, 32},     {-1.0, 32}, {NAN, 32}, {INFINITY, 32}, {1e300, Max},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.step, WindowPlacement::Step(c.scale)) << c.scale;
}

TEST(WindowPlacement, CascadeEdges) {
    const PixelRect work{0, 0, 1920, 1032};
    // A step too small to move (scale 1/64 rounds to 0) stops at once instead of looping.
    const std::vector<PixelRect> self{{100, 100, 800, 600}};
    EXPECT_EQ((PixelRect{100, 100, 800, 600}),
              WindowPlacement::Cascade(self[0], work, 0.015625, std::span<const PixelRect>(self)));
    // Without a list of others nothing holds the place.
    EXPECT_EQ((PixelRect{132, 132, 800, 600}),
              WindowPlacement::Cascade({100, 100, 800, 600}, work, 1.0));
    // A saturated step and a spawner at the limit stay inside the work area.
    EXPECT_EQ((PixelRect{1120, 432, 800, 600}),
              WindowPlacement::Cascade({Max, Max, 800, 600}, work, 1e300));
    // Held needs both axes within half a step; half a step is at least 1.
    const std::vector<PixelRect> near{{115, 0, 1, 1}, {0, 115, 1, 1}};
    EXPECT_FALSE(WindowPlacement::Held({100, 100, 1, 1}, near, 32));
    EXPECT_TRUE(
        WindowPlacement::Held({100, 100, 1, 1}, std::vector<PixelRect>{{115, 85, 9, 9}}, 32));
    EXPECT_FALSE(
        WindowPlacement::Held({100, 100, 1, 1}, std::vector<PixelRect>{{116, 100, 9, 9}}, 32));
    EXPECT_TRUE(
        WindowPlacement::Held({100, 100, 1, 1}, std::vector<PixelRect>{{100, 100, 9, 9}}, 0));
    EXPECT_FALSE(
        WindowPlacement::Held({100, 100, 1, 1}, std::vector<PixelRect>{{101, 100, 9, 9}}, 1));
    // Distances across the whole 32-bit range do not wrap.
    EXPECT_FALSE(
        WindowPlacement::Held({Min, Min, 1, 1}, std::vector<PixelRect>{{Max, Max, 1, 1}}, Max));
}

TEST(WindowPlacement, Nearest) {
    const MonitorArea a = Area({0, 0, 1000, 1000});
    const MonitorArea b = Area({1000, 0, 1000, 1000});
    const MonitorArea c = Area({0, 1000, 1000, 1000});
    const MonitorArea far = Area({5000, 5000, 100, 100});
    const struct {
        const char* what;
        PixelRect rect;
        std::vector<MonitorArea> monitors;
        std::optional<MonitorArea> expected;
    } cases[] = {
        {"no monitors", {0, 0, 10, 10}, {}, std::nullopt},
        {"larger overlap wins", {900, 0, 300, 100}, {a, b}, b},
        {"overlap ties keep the earlier", {900, 0, 200, 100}, {b, a}, b},
        {"overlap ties keep the earlier, other order", {900, 0, 200, 100}, {a, b}, a},
        {"any overlap beats a nearer non-overlap", {990, 990, 20, 20}, {far, c}, c},
        {"a later overlap replaces a gap", {-50, -50, 60, 60}, {far, b, a}, a},
        {"no overlap: the smallest gap", {2100, 500, 100, 100}, {a, b, far}, b},
        {"no overlap: squared, so diagonal gaps count both axes",
         {1100, 1100, 10, 10},
         {Area({0, 1200, 100, 100}), Area({1200, 1200, 100, 100})},
         Area({1200, 1200, 100, 100})},
        {"gap ties keep the earlier", {1000, 2100, 0, 0}, {c, Area({1000, 1000, 1000, 1000})}, c},
        {"touching is a gap of zero", {1000, 0, 10, 10}, {far, a}, a},
        {"an empty window still finds its monitor", {500, 500, 0, 0}, {far, a}, a},
        {"gaps beyond 64-bit squares",
         {Min, Min, 1, 1},
         {Area({Max - 1, Max - 1, 1, 1}), Area({Max - 1, Min, 1, 1})},
         Area({Max - 1, Min, 1, 1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, WindowPlacement::Nearest(c.rect, c.monitors));
    }
}

TEST(WindowPlacement, RectanglesNearTheLimits) {
    const PixelRect whole{Min, Min, Max, Max};
    EXPECT_EQ(int64_t{Max} + Min, whole.Right());
    EXPECT_EQ(int64_t{Max} * Max, whole.OverlapWith(whole));
    const PixelRect edge{Max - 10, Max - 10, Max, Max};  // right edge beyond 32 bits
    EXPECT_EQ(int64_t{Max} - 10 + Max, edge.Right());
    EXPECT_EQ(100, edge.OverlapWith({Max - 20, Max - 20, 20, 20}));
    EXPECT_EQ(0, edge.OverlapWith(whole));
    EXPECT_EQ(0, (PixelRect{0, 0, -5, 10}).OverlapWith({-10, 0, 20, 10}));

    // Converting between screen and workspace saturates instead of wrapping.
    const MonitorArea shifted{{Min, 0, 100, 100}, {Max - 100, 0, 100, 100}};
    EXPECT_EQ(Max, WindowPlacement::WorkspaceToScreen({Max, 0, 1, 1}, shifted).X);
    EXPECT_EQ(Min, WindowPlacement::ScreenToWorkspace({Min, 0, 1, 1}, shifted).X);

    std::unordered_set<PixelRect> rects{whole, edge, whole};
    EXPECT_EQ(2u, rects.size());
    std::unordered_set<MonitorArea> areas{shifted, Area(whole), shifted};
    EXPECT_EQ(2u, areas.size());
}

TEST(WindowPlacement, RestoreKeepsTheFirstMonitorWhenTheSecondLookUpFindsNone) {
    const MonitorArea top{{0, 0, 1920, 1080}, {0, 48, 1920, 1032}};
    int calls = 0;
    const auto lookup = [&](const PixelRect&) -> std::optional<MonitorArea> {
        return ++calls == 1 ? std::optional<MonitorArea>(top) : std::nullopt;
    };
    WindowSettings old{100, 120, 900, 600, false, false};
    EXPECT_EQ((PixelRect{100, 168, 900, 600}), WindowPlacement::Restore(old, lookup));
    EXPECT_EQ(2, calls);

    calls = 0;
    old.ScreenCoordinates = true;
    EXPECT_EQ((PixelRect{100, 120, 900, 600}), WindowPlacement::Restore(old, lookup));
    EXPECT_EQ(1, calls);  // screen coordinates need one look-up only

    const WindowSettings saved = WindowPlacement::Save({100, 120, 900, 600}, false, top);
    EXPECT_EQ((WindowSettings{100, 168, 900, 600, false, true}), saved);
}

// DPI changes one after another, with the user's own resizes between them: each change scales
// the size the user chose, so a round trip comes back to it however the work area clamped the
// sizes on the way and however the scaling rounded.
TEST(WindowPlacement, DpiRoundTripsKeepTheChosenSize) {
    struct Step {
        uint32_t dpi;           // 0: the user resizes the window to the size below instead
        int32_t width, height;  // the window's size afterwards
    };
    const PixelRect fullHd{0, 0, 1920, 1080};
    const struct {
        const char* name;
        PixelRect start;  // at 96 dpi
        std::optional<PixelRect> work;
        std::vector<Step> steps;
    } cases[] = {
        {"clamped on the way up",
         {100, 100, 1100, 720},
         fullHd,
         {{192, 1920, 1080}, {120, 1375, 900}, {96, 1100, 720}}},
        {"one side clamped",
         {100, 0, 1100, 720},
         PixelRect{0, 0, 1920, 999},
         {{144, 1650, 999}, {96, 1100, 720}}},
        {"sides that do not scale evenly",
         {10, 10, 1001, 701},
         fullHd,
         {{120, 1251, 876}, {96, 1001, 701}, {144, 1502, 1052}, {96, 1001, 701}}},
        {"a resize at 192 dpi is the new choice",
         {100, 100, 1100, 720},
         fullHd,
         {{192, 1920, 1080}, {0, 1600, 900}, {96, 800, 450}, {192, 1600, 900}}},
        {"no work area known: nothing clamps",
         {100, 100, 1100, 720},
         std::nullopt,
         {{192, 2200, 1440}, {96, 1100, 720}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DpiSizing sizing;
        PixelRect window = c.start;
        uint32_t dpi = 96;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            if (s.dpi == 0) {
                window = {window.X, window.Y, s.width, s.height};
            } else {
                window = sizing.Change(window, dpi, s.dpi, c.work);
                dpi = s.dpi;
            }
            EXPECT_EQ(s.width, window.Width) << "step " << i;
            EXPECT_EQ(s.height, window.Height) << "step " << i;
            if (c.work) {
                EXPECT_GE(window.X, c.work->X) << "step " << i;
                EXPECT_LE(window.Right(), c.work->Right()) << "step " << i;
                EXPECT_LE(window.Bottom(), c.work->Bottom()) << "step " << i;
            }
        }
    }
}

// Under a window manager the rectangles are client areas with a frame around them (openbox's
// default theme: 1 px at the sides, a 20 px title bar, 5 px below). Every placement keeps the
// whole frame inside the work area and leaves a rectangle that already fits where it is, so
// saving and restoring it again and again does not move it.
namespace {

constexpr FrameExtents kFrame{1, 20, 1, 5};

bool FrameInside(const PixelRect& client, const PixelRect& work, const FrameExtents& frame) {
    const PixelRect outer = WindowPlacement::Outer(client, frame);
    return outer.X >= work.X && outer.Y >= work.Y && outer.Right() <= work.Right() &&
           outer.Bottom() <= work.Bottom();
}

}  // namespace

TEST(WindowPlacement, FitInsideKeepsTheFrameInside) {
    const PixelRect work{0, 30, 1920, 1010};  // a panel above and below
    const PixelRect none{0, 0, 0, 0};
    const struct {
        const char* what;
        PixelRect rect;
        FrameExtents frame;
        PixelRect work;
        PixelRect expected;
    } cases[] = {
        {"fits with its frame: unchanged",
         {256, 260, 1100, 720},
         kFrame,
         work,
         {256, 260, 1100, 720}},
        {"frame over the top edge", {256, 40, 1100, 720}, kFrame, work, {256, 50, 1100, 720}},
        {"frame over the left edge", {0, 300, 800, 600}, kFrame, work, {1, 300, 800, 600}},
        {"frame over the bottom right corner",
         {1500, 800, 800, 600},
         kFrame,
         work,
         {1119, 435, 800, 600}},
        {"client fits, frame does not: shrunk by the frame",
         {0, 30, 1920, 1010},
         kFrame,
         work,
         {1, 50, 1918, 985}},
        {"negative extents count as none",
         {-5, 0, 800, 600},
         {-3, -3, -3, -3},
         work,
         {0, 30, 800, 600}},
        {"no frame: the client area alone", {0, 30, 1920, 1010}, {}, work, {0, 30, 1920, 1010}},
        // Cases that cannot fit: the smallest client, its frame at the work area's start.
        {"a frame wider than the work area",
         {10, 10, 300, 300},
         {2000, 0, 0, 0},
         work,
         {2000, 30, 1, 300}},
        {"a work area without extent", {10, 10, 300, 300}, kFrame, none, {1, 20, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PixelRect got = WindowPlacement::FitInside(c.rect, c.work, c.frame);
        EXPECT_EQ(c.expected, got);
        if (c.work == work && c.frame.Left < work.Width) {
            EXPECT_TRUE(FrameInside(got, work, c.frame));
            EXPECT_EQ(got, WindowPlacement::FitInside(got, work, c.frame)) << "fitting twice moves";
        }
    }
    EXPECT_EQ((PixelRect{99, 180, 1102, 745}),
              WindowPlacement::Outer({100, 200, 1100, 720}, kFrame));
}

// Restore after restore (a restart each), a cascade of 16 windows and a DPI round trip, each with
// and without a frame: the position saved is the position restored, and the frame stays in.
TEST(WindowPlacement, PlacementsWithAFrameStayPutAndInside) {
    const MonitorArea area{{0, 0, 1920, 1080}, {0, 30, 1920, 1010}};
    const auto lookup = [&](const PixelRect&) { return std::optional<MonitorArea>(area); };
    for (const FrameExtents frame : {FrameExtents{}, kFrame, FrameExtents{4, 28, 4, 4}}) {
        SCOPED_TRACE(frame.Top);
        // Restarts: near the bottom right, where a drift would soon push the frame out.
        for (const PixelRect start :
             {PixelRect{256, 260, 1100, 720}, PixelRect{800, 340, 1100, 720},
              PixelRect{-40, 2000, 1100, 720}}) {
            std::optional<PixelRect> place =
                WindowPlacement::Restore(WindowPlacement::Save(start, false, area), lookup, frame);
            ASSERT_TRUE(place);
            EXPECT_TRUE(FrameInside(*place, area.Work, frame));
            const PixelRect first = *place;
            for (int run = 0; run < 5; ++run) {
                const WindowSettings saved = WindowPlacement::Save(
                    WindowPlacement::ScreenToWorkspace(*place, area), false, area);
                place = WindowPlacement::Restore(saved, lookup, frame);
                ASSERT_TRUE(place);
                EXPECT_EQ(first, *place) << "restart " << run;
            }
        }
        // Ctrl+N sixteen times, each from the newest window.
        std::vector<PixelRect> open{{600, 300, 1100, 720}};
        for (int i = 0; i < 15; ++i) {
            const PixelRect next = WindowPlacement::Cascade(
                open.back(), area.Work, 1.0, std::span<const PixelRect>(open), frame);
            EXPECT_TRUE(FrameInside(next, area.Work, frame)) << "window " << i + 2;
            EXPECT_EQ(1100, next.Width);
            open.push_back(next);
        }
        // 96 -> 192 -> 120 -> 96 dpi at the bottom right corner of the work area.
        DpiSizing sizing;
        const PixelRect corner =
            WindowPlacement::FitInside({5000, 5000, 1100, 720}, area.Work, frame);
        PixelRect window = corner;
        uint32_t dpi = 96;
        for (const uint32_t to : {192u, 120u, 96u}) {
            window = sizing.Change(window, dpi, to, area.Work, frame);
            dpi = to;
            EXPECT_TRUE(FrameInside(window, area.Work, frame)) << to << " dpi";
        }
        EXPECT_EQ(1100, window.Width);
        EXPECT_EQ(720, window.Height);
    }
}
