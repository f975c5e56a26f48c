// The built Lumora's window commands on a virtual X server (run under xvfb-run, 1920 x 1080):
// F11 covers the screen and Esc puts the window back exactly, Ctrl+N opens a second window
// 32 pixels down and right, and the last close stores a placement the next run opens at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "../app/process/ChildProcess.h"

// Xlib last: it defines macros (None, Bool, Status) that clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumora {
namespace {

namespace fs = std::filesystem;
using lumora::testing::ChildProcess;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

class ViewerWindowCommands : public ::testing::Test {
protected:
    void SetUp() override {
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, x_) << "needs an X server: run under xvfb-run";
        // A window may go between listing and asking: that must fail a check, not end the run.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        static int counter = 0;
        instance_ = "c" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        dir_ = fs::temp_directory_path() / ("lm-" + instance_);
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(dir_ / "a.png", std::ios::binary) << "not a picture";
    }
    void TearDown() override {
        if (x_) XCloseDisplay(x_);
        fs::remove_all(dir_);
    }

    std::unique_ptr<ChildProcess> Lumora() {
        const std::map<std::string, std::string> env = {
            {"LUMORA_DATA", (dir_ / "data").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"XDG_DATA_HOME", (dir_ / "share").string()},
            {"TMPDIR", dir_.string()},
            {"LUMORA_INSTANCE", instance_},
            {"LUMORA_QUIET_CRASH", "1"},
            {"LUMORA_EXERCISE", "1"}};
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{LUMORA_EXE, (dir_ / "a.png").string()}, env,
            std::vector<std::string>{}, dir_.string());
    }

    static int Drive(const std::string& arguments) {
        const int status = std::system((std::string(LUMORA_DRIVE) + " " + arguments).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

    // Mapped top-level windows of this run's Lumora, in stacking order.
    std::vector<Window> Windows() {
        const std::string cls = "Lumora.Window." + instance_;
        std::vector<Window> out;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        XSync(x_, False);
        if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &n)) return out;
        for (unsigned int i = 0; i < n; ++i) {
            XClassHint hint{};
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(x_, children[i], &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            if (XGetClassHint(x_, children[i], &hint)) {
                const bool ours = (hint.res_name && cls == hint.res_name) ||
                                  (hint.res_class && cls == hint.res_class);
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
                if (ours) out.push_back(children[i]);
            }
        }
        if (children) XFree(children);
        return out;
    }

    size_t WaitForWindows(size_t count, int ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        size_t n = 0;
        while ((n = Windows().size()) != count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return n;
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
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(Of(w) == g) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return Of(w) == g;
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

    Display* x_ = nullptr;
    std::string instance_;
    fs::path dir_;
};

TEST_F(ViewerWindowCommands, FullScreenCoversTheScreenAndEscRestoresTheGeometry) {
    auto p = Lumora();
    ASSERT_EQ(1u, WaitForWindows(1)) << p->Err();
    const Window w = Windows()[0];
    const std::string wid = std::to_string(w);
    const Geometry before = Settled(w);
    ASSERT_NE(1920, before.width) << "the window starts smaller than the screen";

    ASSERT_EQ(0, Drive("key " + wid + " 122"));  // F11
    EXPECT_TRUE(WaitFor(w, Geometry{0, 0, 1920, 1080})) << Of(w);
    ASSERT_EQ(0, Drive("key " + wid + " 27"));  // Esc leaves full screen, nothing else
    EXPECT_TRUE(WaitFor(w, before)) << Of(w) << " instead of " << before;
    EXPECT_EQ(1u, Windows().size()) << "Esc in full screen does not close the window";

    // Enter is full screen's second key; Esc twice then leaves and closes.
    ASSERT_EQ(0, Drive("key " + wid + " 13"));
    EXPECT_TRUE(WaitFor(w, Geometry{0, 0, 1920, 1080})) << Of(w);
    ASSERT_EQ(0, Drive("key " + wid + " 27"));
    EXPECT_TRUE(WaitFor(w, before)) << Of(w);
    ASSERT_EQ(0, Drive("key " + wid + " 27"));
    EXPECT_EQ(0, p->Wait()) << p->Err();
}

TEST_F(ViewerWindowCommands, CtrlNOpensAWindowCascadedAndTheLastCloseStoresThePlacement) {
    Geometry first;
    {
        auto p = Lumora();
        ASSERT_EQ(1u, WaitForWindows(1)) << p->Err();
        const Window w = Windows()[0];
        // Somewhere the system's default never puts a window.
        XMoveResizeWindow(x_, w, 211, 157, 700, 500);
        ASSERT_TRUE(WaitFor(w, Geometry{211, 157, 700, 500})) << Of(w);
        first = Settled(w);

        ASSERT_EQ(0, Drive("key " + std::to_string(w) + " 78 ctrl"));
        ASSERT_EQ(2u, WaitForWindows(2)) << p->Err();
        Window second = 0;
        for (Window c : Windows())
            if (c != w) second = c;
        EXPECT_EQ((Geometry{first.x + 32, first.y + 32, first.width, first.height}),
                  Settled(second))
            << "the new window sits 32 pixels down and right of the one that asked";

        ASSERT_EQ(0, Drive("key " + std::to_string(second) + " 87 ctrl"));  // Ctrl+W
        ASSERT_EQ(1u, WaitForWindows(1)) << p->Err();
        ASSERT_EQ(0, Drive("key " + std::to_string(w) + " 87 ctrl"));
        EXPECT_EQ(0, p->Wait()) << p->Err();
    }
    // The next run opens where the last window of this one was.
    auto p = Lumora();
    ASSERT_EQ(1u, WaitForWindows(1)) << p->Err();
    const Window w = Windows()[0];
    EXPECT_EQ(first, Settled(w));
    ASSERT_EQ(0, Drive("key " + std::to_string(w) + " 27"));
    EXPECT_EQ(0, p->Wait()) << p->Err();
}

}  // namespace
}  // namespace lumora
