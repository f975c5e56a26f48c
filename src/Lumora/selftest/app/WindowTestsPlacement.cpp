// Placement group of the "windows" suite: screen and workspace coordinates under every taskbar
// position and on a second monitor to the left, save and restore, monitors that are gone,
// cascading new windows, and placement through the settings file.
#include <optional>
#include <string>
#include <vector>

#include "base/SettingsStore.h"
#include "base/UserSettings.h"
#include "common/FileWrite.h"
#include "frame/WindowPlacement.h"
#include "selftest/SelfTest.h"
#include "selftest/app/WindowTests.h"

namespace lumora {

namespace {

struct NamedArea {
    const char* name;
    MonitorArea area;
};

const PixelRect FullHd{0, 0, 1920, 1080};
const MonitorArea Primary{FullHd, {0, 0, 1920, 1032}};
const MonitorArea TopBar{FullHd, {0, 48, 1920, 1032}};
const MonitorArea SecondLeft{{-1600, -100, 1600, 900}, {-1540, -100, 1540, 900}};

WindowPlacement::MonitorLookup LookupIn(std::vector<MonitorArea> monitors) {
    return [monitors = std::move(monitors)](const PixelRect& r) {
        return WindowPlacement::Nearest(r, monitors);
    };
}

void TaskbarCases() {
    const NamedArea cases[] = {
        {"bottom", Primary},
        {"top", TopBar},
        {"left", {FullHd, {64, 0, 1856, 1080}}},
        {"right", {FullHd, {0, 0, 1856, 1080}}},
        {"second monitor, left", SecondLeft},
    };
    for (const NamedArea& c : cases) {
        const MonitorArea& m = c.area;
        const std::string suffix = std::string(" (taskbar ") + c.name + ")";
        const auto lookup = LookupIn({m.Monitor == FullHd ? m : Primary, SecondLeft});

        const PixelRect s{m.Work.X + 100, m.Work.Y + 120, 900, 600};
        const PixelRect k = WindowPlacement::ScreenToWorkspace(s, m);

        const WindowSettings saved = WindowPlacement::Save(k, true, m);
        SelfTest::Check(saved.X == s.X && saved.Y == s.Y && saved.Maximized,
                        "placement is saved in screen coordinates" + suffix);

        const std::optional<PixelRect> back = WindowPlacement::Restore(saved, lookup);
        SelfTest::Check(back && *back == s,
                        "save then restore puts the window back exactly" + suffix);

        WindowSettings old;
        old.X = k.X;
        old.Y = k.Y;
        old.Width = k.Width;
        old.Height = k.Height;
        const std::optional<PixelRect> oldBack = WindowPlacement::Restore(old, lookup);
        SelfTest::Check(
            oldBack && *oldBack == s,
            "a 1.0 settings file (workspace coordinates) also comes back exactly" + suffix);
    }

    SelfTest::Check(WindowPlacement::ScreenToWorkspace({100, 200, 800, 600}, TopBar).Y == 152,
                    "with the taskbar at the top, workspace and screen coordinates differ by its "
                    "height");
}

WindowSettings OnScreen(int32_t x, int32_t y, int32_t width, int32_t height) {
    WindowSettings w;
    w.X = x;
    w.Y = y;
    w.Width = width;
    w.Height = height;
    w.ScreenCoordinates = true;
    return w;
}

void RestoreCases() {
    const auto lookup = LookupIn({Primary});
    std::optional<PixelRect> r = WindowPlacement::Restore(OnScreen(4000, 300, 800, 600), lookup);
    SelfTest::Check(r && *r == PixelRect{1120, 300, 800, 600},
                    "a window saved on a monitor that is gone comes back inside the nearest one");

    r = WindowPlacement::Restore(OnScreen(-50, -50, 3000, 2000), lookup);
    SelfTest::Check(r && *r == PixelRect{0, 0, 1920, 1032},
                    "a window larger than the screen is shrunk to the work area");

    r = WindowPlacement::Restore(OnScreen(4000, 300, 800, 600),
                                 [](const PixelRect&) { return std::optional<MonitorArea>(); });
    SelfTest::Check(!r, "with no monitor known, Windows picks the place");
}

void CascadeCases() {
    const PixelRect work = Primary.Work;
    const PixelRect from{100, 100, 800, 600};
    const PixelRect corner{1120, 432, 800, 600};
    auto cascade = [&](const PixelRect& spawner, std::vector<PixelRect> held = {},
                       double scale = 1.0, const PixelRect* area = nullptr) {
        return WindowPlacement::Cascade(spawner, area ? *area : work, scale,
                                        std::span<const PixelRect>(held));
    };

    const struct {
        PixelRect spawner;
        std::vector<PixelRect> held;
        double scale;
        PixelRect expected;
        const char* what;
    } rows[] = {
        {from, {}, 1.0, {132, 132, 800, 600}, "a new window steps 32 px down and right"},
        {from,
         {},
         1.5,
         {148, 148, 800, 600},
         "the step follows the monitor's scale (48 px at 150%)"},
        {{1100, 420, 800, 600},
         {},
         1.0,
         corner,
         "a step past the right edge is pulled back inside"},
        {corner,
         {},
         1.0,
         corner,
         "at the bottom-right corner the window stays inside the work area"},
        {{0, 0, 3000, 2000}, {}, 1.0, work, "a window larger than the work area is shrunk to it"},
        {from, {{132, 132, 800, 600}}, 1.0, {164, 164, 800, 600}, "a held place is skipped"},
        {from,
         {{132, 132, 700, 500}, {164, 164, 800, 600}},
         1.0,
         {196, 196, 800, 600},
         "several held places are skipped, whatever their size"},
        {from,
         {{140, 125, 800, 600}},
         1.0,
         {164, 164, 800, 600},
         "a window within half a step of the place holds it"},
        {from,
         {{150, 150, 800, 600}},
         1.0,
         {132, 132, 800, 600},
         "a window more than half a step away does not"},
        {from, {from}, 1.0, {132, 132, 800, 600}, "the window it came from does not push it"},
        {corner, {corner}, 1.0, corner, "pinned in the bottom-right corner it stays there"},
    };
    for (const auto& row : rows)
        SelfTest::Check(cascade(row.spawner, row.held, row.scale) == row.expected, row.what);

    const PixelRect top = TopBar.Work;
    const PixelRect below = cascade({10, 0, 800, 600}, {}, 1.0, &top);
    SelfTest::Check(below.Y >= 48 && below.Bottom() <= 1080,
                    "with the taskbar at the top a new window stays below it");

    const PixelRect second = SecondLeft.Work;
    SelfTest::Check(
        cascade({-1540, -100, 800, 600}, {}, 1.0, &second) == PixelRect{-1508, -68, 800, 600},
        "cascading works at negative coordinates on a second monitor");

    std::vector<PixelRect> thirty;
    for (int32_t i = 1; i <= 30; ++i)
        thirty.push_back({100 + 32 * i, 100 + 32 * i, 800, 600});
    SelfTest::Check(cascade(from, thirty) == PixelRect{452, 432, 800, 600},
                    "stepping on stays inside the work area (pulled up from the bottom, the "
                    "place is free)");
    const PixelRect large{0, 0, 10000, 10000};
    SelfTest::Check(cascade(from, thirty, 1.0, &large).X == 612, "the steps are bounded");
}

void SettingsFileCases() {
    const std::string path = SelfTest::Join(SelfTest::Root(), "windows-settings.json");

    UserSettings settings;
    settings.Window = WindowPlacement::Save({10, 20, 800, 600}, false, TopBar);
    SettingsStore::Save(settings, path);
    UserSettings loaded = SettingsStore::Load(path);
    SelfTest::Check(loaded.Window && loaded.Window->ScreenCoordinates && loaded.Window->Y == 68 &&
                        loaded.Version == 2,
                    "screen coordinates survive the settings file");

    WriteFileReplacing(path,
                       "{\"version\":1,\"window\":{\"x\":10,\"y\":20,\"width\":800,"
                       "\"height\":600,\"maximized\":false}}");
    loaded = SettingsStore::Load(path);
    SelfTest::Check(loaded.Window && !loaded.Window->ScreenCoordinates && loaded.Version == 2,
                    "a version 1 file is upgraded and its window read as workspace coordinates");
}

}  // namespace

void WindowTests::Placement() {
    TaskbarCases();
    RestoreCases();
    CascadeCases();
    SettingsFileCases();
}

}  // namespace lumora
