// The built Lumora's window commands on a virtual X server (run under xvfb-run, 1920 x 1080):
// F11 covers the screen and Esc puts the window back exactly, Ctrl+N opens a second window
// 32 pixels down and right, and the last close stores a placement the next run opens at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "ViewerTestSupport.h"

// Xlib last: it defines macros (None, Bool, Status) that clash with ordinary names.
#include <X11/Xlib.h>

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace lumora::testing;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

class ViewerWindowCommands : public LumoraProcessTest {
protected:
    void SetUp() override {
        LumoraProcessTest::SetUp();
        std::ofstream(dir_ / "a.png", std::ios::binary) << "not a picture";
    }

    // Lumora on a.png with the exercise messages on.
    std::unique_ptr<ChildProcess> Start(const std::map<std::string, std::string>& extra = {}) {
        return Lumora({(dir_ / "a.png").string()}, Exercise(extra));
    }

    Geometry Of(Window w) {
        XSync(x_, False);
        XWindowAttributes a{};
        XGetWindowAttributes(x_, w, &a);
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(x_, w, DefaultRootWindow(x_), 0, 0, &rx, &ry, &child);
        return {rx, ry, a.width, a.height};
    }

    // Waits up to 10 s for the window to take a geometry.
    bool WaitFor(Window w, const Geometry& g) {
        return testing::WaitFor([&] { return Of(w) == g; });
    }

    // The window's geometry once it stopped changing for 300 ms (the start settles).
    Geometry Settled(Window w) {
        Geometry last = Of(w);
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const Geometry now = Of(w);
            if (now == last) return now;
            last = now;
        }
        return last;
    }
};

TEST_F(ViewerWindowCommands, FullScreenCoversTheScreenAndEscRestoresTheGeometry) {
    auto p = Start();
    ASSERT_EQ(1u, WaitForWindows(1)) << p->Err();
    const Window w = Windows()[0];
    const Geometry before = Settled(w);
    ASSERT_NE(1920, before.width) << "the window starts smaller than the screen";

    ASSERT_EQ(0, Key(w, 122));  // F11
    EXPECT_TRUE(WaitFor(w, Geometry{0, 0, 1920, 1080})) << Of(w);
    ASSERT_EQ(0, Key(w, 27));  // Esc leaves full screen, nothing else
    EXPECT_TRUE(WaitFor(w, before)) << Of(w) << " instead of " << before;
    EXPECT_EQ(1u, Windows().size()) << "Esc in full screen does not close the window";

    // Enter is full screen's second key; Esc twice then leaves and closes.
    ASSERT_EQ(0, Key(w, 13));
    EXPECT_TRUE(WaitFor(w, Geometry{0, 0, 1920, 1080})) << Of(w);
    ASSERT_EQ(0, Key(w, 27));
    EXPECT_TRUE(WaitFor(w, before)) << Of(w);
    ASSERT_EQ(0, Key(w, 27));
    EXPECT_EQ(0, p->Wait()) << p->Err();
}

TEST_F(ViewerWindowCommands, CtrlNOpensAWindowCascadedAndTheLastCloseStoresThePlacement) {
    Geometry first;
    {
        auto p = Start();
        ASSERT_EQ(1u, WaitForWindows(1)) << p->Err();
        const Window w = Windows()[0];
        // Somewhere the system's default never puts a window.
        XMoveResizeWindow(x_, w, 211, 157, 700, 500);
        ASSERT_TRUE(WaitFor(w, Geometry{211, 157, 700, 500})) << Of(w);
        first = Settled(w);

        ASSERT_EQ(0, Key(w, 78, Mod::Ctrl));
        ASSERT_EQ(2u, WaitForWindows(2)) << p->Err();
        Window second = 0;
        for (Window c : Windows())
            if (c != w) second = c;
        EXPECT_EQ((Geometry{first.x + 32, first.y + 32, first.width, first.height}),
                  Settled(second))
            << "the new window sits 32 pixels down and right of the one that asked";

        ASSERT_EQ(0, Key(second, 87, Mod::Ctrl));  // Ctrl+W
        ASSERT_EQ(1u, WaitForWindows(1)) << p->Err();
        ASSERT_EQ(0, Key(w, 87, Mod::Ctrl));
        EXPECT_EQ(0, p->Wait()) << p->Err();
    }
    // The next run opens where the last window of this one was.
    auto p = Start();
    ASSERT_EQ(1u, WaitForWindows(1)) << p->Err();
    const Window w = Windows()[0];
    EXPECT_EQ(first, Settled(w));
    ASSERT_EQ(0, Key(w, 27));
    EXPECT_EQ(0, p->Wait()) << p->Err();
}

TEST_F(ViewerWindowCommands, CtrlOWaitsForTheDialogAndOpensItsChoice) {
    // A dialog that takes its time: its answer arrives while the window goes on.
    fs::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "b.png", std::ios::binary) << "not a picture either";
    std::ofstream(dir_ / "bin" / "zenity")
        << "#!/bin/sh\nsleep 1\nprintf '%s\\n' '" << (dir_ / "b.png").string() << "'\n";
    fs::permissions(dir_ / "bin" / "zenity", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    auto p = Start({{"PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}});
    ASSERT_EQ(1u, WaitForWindows(1)) << p->Err();
    const Window w = Windows()[0];
    ASSERT_TRUE(WaitForTitle(w, "a.png - Lumora")) << Title(w);
    ASSERT_EQ(0, Key(w, 79, Mod::Ctrl));
    EXPECT_TRUE(WaitForTitle(w, "b.png - Lumora")) << Title(w);
    ASSERT_EQ(0, Key(w, 27));
    EXPECT_EQ(0, p->Wait()) << p->Err();
}

}  // namespace
}  // namespace lumora
