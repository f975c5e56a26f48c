// The routing, registry and grid hits groups: where an opened picture goes (the asking window, a
// new window, or the limit toast), which window counts as the last active one, and which
// thumbnail a middle click in the grid finds.
#include <vector>

#include "frame/OpenRouter.h"
#include "frame/WindowRegistry.h"
#include "panels/GridView.h"
#include "selftest/SelfTest.h"
#include "selftest/app/WindowTests.h"

namespace lumora {

namespace {

constexpr int32_t kReuse = static_cast<int32_t>(OpenTarget::Reuse);
constexpr int32_t kNew = static_cast<int32_t>(OpenTarget::NewWindow);
constexpr int32_t kAtLimit = static_cast<int32_t>(OpenTarget::AtLimit);

int32_t Route(OpenRouter& router, OpenKind kind, int64_t now, int32_t windows = 1) {
    return static_cast<int32_t>(router.Route(kind, now, windows));
}

// Fresh router per scenario; each runs hand-overs at the given times.
std::vector<int32_t> HandOvers(const std::vector<int64_t>& times) {
    OpenRouter router;
    std::vector<int32_t> out;
    for (int64_t t : times)
        out.push_back(Route(router, OpenKind::HandOver, t));
    return out;
}

}  // namespace

void WindowTests::Routing() {
    Is(kReuse, HandOvers({10'000})[0], "a single handed-over path reuses the last active window");
    SelfTest::Check(HandOvers({10'000, 10'200, 10'400}) == std::vector<int32_t>{kReuse, kNew, kNew},
                    "a burst of 3 within 500 ms: 1 reused, 2 new windows");
    SelfTest::Check(
        HandOvers({10'000, 12'000, 14'000}) == std::vector<int32_t>{kReuse, kReuse, kReuse},
        "paths 2 s apart all reuse the window");
    Is(kNew, HandOvers({10'000, 10'500})[1],
       "exactly 500 ms after the previous path is still the burst");
    Is(kReuse, HandOvers({10'000, 10'501})[1], "501 ms after the previous path is not");
    {
        OpenRouter router;
        Route(router, OpenKind::HandOver, 5'000);
        int32_t windows = 1, opened = 0;
        for (int64_t t : {5'400, 5'800, 6'200, 6'600, 7'000}) {
            if (Route(router, OpenKind::HandOver, t, windows) == kNew) {
                ++opened;
                ++windows;
            }
        }
        SelfTest::Equal(5, opened, "each path 400 ms after the one before opens its own window");
    }
    {
        OpenRouter router;
        Route(router, OpenKind::Start, 1'000);
        Is(kNew, Route(router, OpenKind::HandOver, 1'300),
           "a path right after a start with a file is part of its burst");
    }
    {
        OpenRouter router;
        Route(router, OpenKind::Start, 1'000);
        Is(kReuse, Route(router, OpenKind::HandOver, 2'000),
           "a path long after the start reuses the window");
    }
    const struct {
        OpenKind kind;
        int32_t expected;
        const char* what;
    } kinds[] = {
        {OpenKind::NewWindowCommand, kNew, "Ctrl+N opens a new window"},
        {OpenKind::OpenNewWindowCommand, kNew, "Ctrl+Shift+N opens a new window"},
        {OpenKind::GridClick, kNew, "a middle click on a thumbnail opens a new window"},
        {OpenKind::Dialog, kReuse, "Ctrl+O reuses its window"},
        {OpenKind::Drop, kReuse, "a dropped file reuses the window it was dropped on"},
    };
    for (const auto& k : kinds) {
        OpenRouter router;
        Is(k.expected, Route(router, k.kind, 10'000), k.what);
    }
    {
        OpenRouter router;
        Route(router, OpenKind::NewWindowCommand, 10'000);
        Is(kReuse, Route(router, OpenKind::Drop, 10'001), "a drop right after Ctrl+N is no burst");
    }
    {
        OpenRouter router;
        Is(kAtLimit, Route(router, OpenKind::NewWindowCommand, 10'000, 16),
           "no new window past the limit");
    }
    {
        OpenRouter router;
        Route(router, OpenKind::HandOver, 10'000, 16);
        Is(kAtLimit, Route(router, OpenKind::HandOver, 10'100, 16),
           "a burst past the limit is told so (and opens in the last active window)");
    }
}

void WindowTests::Registry() {
    using Names = WindowRegistry<std::string>;
    Names r;
    SelfTest::Check(r.Count() == 0 && !r.LastActive(), "an empty list has no active window");
    r.Add("A", false);
    SelfTest::Equal("A", r.LastActive().value_or(""), "the first window is the active one");
    r.Add("B", true);
    SelfTest::Equal("B", r.LastActive().value_or(""),
                    "a new window the user is meant to see becomes the last active");
    r.Add("C", false);
    SelfTest::Equal("B", r.LastActive().value_or(""), "a window opened in the background does not");
    r.Activated("A");
    SelfTest::Equal("A", r.LastActive().value_or(""), "WM_ACTIVATE makes a window the last active");
    r.Activated("nobody");
    SelfTest::Check(r.LastActive() == "A" && r.Count() == 3,
                    "an unknown window's activation is ignored");
    int32_t quits = 0;
    for (const char* name : {"A", "C", "C", "B", "B"})
        if (r.Remove(name) && r.Count() == 0) ++quits;
    SelfTest::Equal(1, quits,
                    "closing windows in any order quits exactly once, when the last one closes");
    SelfTest::Check(r.Count() == 0 && !r.LastActive(),
                    "no window is left after the last one closed");

    Names second;
    second.Add("A", true);
    second.Add("B", true);
    second.Remove("B");
    SelfTest::Check(second.LastActive() == "A",
                    "closing the active window hands 'last active' to the one before it");
    const std::vector<std::string> snapshot = second.Snapshot();
    second.Remove("A");
    SelfTest::Check(snapshot.size() == 1 && second.Count() == 0,
                    "a snapshot does not change when windows close");
}

void WindowTests::GridHits() {
    const struct {
        ImVec2 point;
        int32_t expected;
        const char* what;
    } hits[] = {
        {{10, 40}, 0, "a point in the first cell finds it"},
        {{168, 194}, 4, "the middle of the second row finds picture 5"},
        {{113, 40}, -1, "the gap between cells is no thumbnail"},
        {{278, 304}, -1, "past the last picture is no thumbnail"},
        {{343, 40}, -1, "right of the last column is no thumbnail"},
        {{2, 40}, -1, "left of the grid is no thumbnail"},
    };
    for (const auto& h : hits)
        SelfTest::Equal(
            h.expected,
            GridView::CellIndexAt(h.point, ImVec2(8, 34), ImVec2(110, 110), ImVec2(100, 100), 3, 7),
            h.what);
}

}  // namespace lumora
