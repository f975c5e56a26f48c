// Shape and place: positions and sizes, the normal placement saved and restored, monitors and
// the nearest-monitor rule, DPI from the X resources, titles, icons and capture.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "WindowTestSupport.h"

// X11 last: its macros (None, Bool, Success...) would break the test framework's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lumora::win::test {
namespace {

RECT Rect(HWND h) {
    RECT r;
    EXPECT_TRUE(GetWindowRect(h, &r));
    return r;
}

std::string Geometry(HWND h) {
    return WindowTest::Capture("xdotool getwindowgeometry " + std::to_string(X11Window(h)));
}

TEST_F(WindowTest, PlacementSavedAndRestoredExactly) {
    struct Case {
        RECT saved;
    };
    // Partly off the left edge too: X keeps it where it was put, and so must we.
    const RECT cases[] = {{100, 120, 740, 600}, {-200, 50, 440, 530}, {1500, 700, 1900, 1000}};
    HWND h = Make(10, 10, 300, 200);
    for (const RECT& want : cases) {
        ASSERT_TRUE(SetWindowPos(h, 0, want.left, want.top, want.right - want.left,
                                 want.bottom - want.top, SWP_NOZORDER | SWP_NOACTIVATE));
        WINDOWPLACEMENT saved;
        ASSERT_TRUE(GetWindowPlacement(h, &saved));
        EXPECT_EQ(saved.showCmd, static_cast<uint32_t>(SW_SHOWNORMAL));
        // Xvfb has no panels: the work area is the monitor, workspace = screen.
        EXPECT_EQ(saved.rcNormalPosition, want);
        ASSERT_TRUE(SetWindowPos(h, 0, 700, 300, 320, 200, SWP_NOZORDER));
        EXPECT_EQ(Rect(h), (RECT{700, 300, 1020, 500}));
        ASSERT_TRUE(SetWindowPlacement(h, &saved));
        EXPECT_EQ(Rect(h), want);
        PumpFor(50);
        // The X server agrees once the loop has turned.
        const std::string g = Geometry(h);
        EXPECT_NE(g.find("Position: " + std::to_string(want.left) + "," + std::to_string(want.top)),
                  std::string::npos)
            << g;
        EXPECT_NE(g.find("Geometry: " + std::to_string(want.right - want.left) + "x" +
                         std::to_string(want.bottom - want.top)),
                  std::string::npos)
            << g;
        EXPECT_EQ(Rect(h), want);
    }
    // Moving without sizing and sizing without moving.
    SetWindowPos(h, 0, 300, 310, 1, 1, SWP_NOSIZE);
    SetWindowPos(h, 0, 5, 5, 410, 220, SWP_NOMOVE);
    EXPECT_EQ(Rect(h), (RECT{300, 310, 710, 530}));
    RECT client;
    ASSERT_TRUE(GetClientRect(h, &client));
    EXPECT_EQ(client, (RECT{0, 0, 410, 220}));
    // Sizes reach the window as WM_SIZE.
    ASSERT_TRUE(Pump([&] {
        for (const Seen& s : Log())
            if (s.hwnd == h && s.message == WM_SIZE && s.lParam == MAKELPARAM(410, 220))
                return true;
        return false;
    }));
}

TEST_F(WindowTest, NearestMonitorRule) {
    auto mon = [](int32_t l, int32_t t, int32_t r, int32_t b) {
        MONITORINFO m;
        m.rcMonitor = m.rcWork = RECT{l, t, r, b};
        return m;
    };
    const std::vector<MONITORINFO> three = {mon(0, 0, 1920, 1080), mon(-1280, 0, 0, 1024),
                                            mon(1920, 0, 3840, 1080)};
    struct Case {
        const char* what;
        RECT rect;
        int want;
    } cases[] = {
        {"inside the first", {100, 100, 500, 400}, 0},
        {"mostly on the left one", {-1000, 100, 100, 400}, 1},
        {"equal overlap keeps the earlier", {1820, 100, 2020, 300}, 0},
        {"larger overlap on the right one", {1900, 100, 2100, 300}, 2},
        {"no overlap: the closest", {-3000, 100, -2500, 300}, 1},
        {"no overlap, equal gaps keep the earlier", {1900, 2000, 1940, 2040}, 0},
        {"an empty rectangle inside", {50, 50, 50, 50}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NearestMonitorIndex(c.rect, three), c.want) << c.what;
    // An overlap beats a nearer monitor listed earlier.
    const std::vector<MONITORINFO> farFirst = {mon(0, 0, 100, 100), mon(200, 0, 400, 100)};
    EXPECT_EQ(NearestMonitorIndex(RECT{150, 10, 210, 20}, farFirst), 1);
    EXPECT_EQ(NearestMonitorIndex(RECT{0, 0, 10, 10}, {}), -1);

    // The virtual screen: one monitor of 1920 x 1080.
    const auto monitors = EnumMonitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].rcMonitor, (RECT{0, 0, 1920, 1080}));
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(PrimaryScreenSize(), (POINT{1920, 1080}));
    const RECT away{5000, 5000, 5100, 5100};
    EXPECT_EQ(MonitorFromRect(away, MONITOR_DEFAULTTONULL), 0u);
    EXPECT_EQ(MonitorFromRect(away, MONITOR_DEFAULTTONEAREST), 1u);
    HWND h = Make(100, 100);
    MONITORINFO info;
    ASSERT_TRUE(GetMonitorInfo(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &info));
    EXPECT_EQ(info.rcWork, (RECT{0, 0, 1920, 1080}));
    EXPECT_FALSE(GetMonitorInfo(0, &info));
}

// Sets (or with an empty text removes) the root window's X resources.
void SetResources(const std::string& text) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Atom rm = XInternAtom(d, "RESOURCE_MANAGER", False);
    if (text.empty()) {
        XDeleteProperty(d, DefaultRootWindow(d), rm);
    } else {
        XChangeProperty(d, DefaultRootWindow(d), rm, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    }
    XCloseDisplay(d);
}

TEST_F(WindowTest, DpiFollowsXftDpi) {
    HWND h = Make(100, 100, 400, 300);
    EXPECT_EQ(GetDpiForWindow(h), 96u);
    RECT suggested{};
    WPARAM dpiWord = 0;
    Hook() = [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
        if (w == h && m == WM_DPICHANGED) {
            dpiWord = wp;
            suggested = *reinterpret_cast<const RECT*>(lp);
        }
        return std::nullopt;
    };
    SetResources("Xft.antialias:\t1\nXft.dpi:\t144\n");
    ASSERT_TRUE(Pump([&] { return dpiWord != 0; }));
    EXPECT_EQ(dpiWord, MAKEWPARAM(144, 144));
    EXPECT_EQ(suggested, (RECT{100, 100, 700, 550}));
    EXPECT_EQ(GetDpiForWindow(h), 144u);
    EXPECT_EQ(GetDpiForSystem(), 144u);
    // What the start-up work reads before the window layer starts agrees with it on a screen of
    // one monitor.
    uint32_t early = 0;
    POINT size{};
    ASSERT_TRUE(ScreenBeforeWindowing(&early, &size));
    EXPECT_EQ(early, 144u);
    EXPECT_EQ(size, PrimaryScreenSize());
    // Another resource changing leaves the DPI alone: no message.
    dpiWord = 0;
    SetResources("Xft.antialias:\t0\nXft.dpi:\t144\n");
    PumpFor(100);
    EXPECT_EQ(dpiWord, 0u);
    // Garbage or no value: 96 again.
    SetResources("Xft.dpi:\tlots\n");
    ASSERT_TRUE(Pump([&] { return dpiWord != 0; }));
    EXPECT_EQ(GetDpiForSystem(), 96u);
    ASSERT_TRUE(ScreenBeforeWindowing(&early, &size));
    EXPECT_EQ(early, 96u);
    SetResources("");
}

TEST_F(WindowTest, TitleIconStyleAndCapture) {
    HWND h = Make(100, 100);
    ASSERT_TRUE(SetWindowText(h, "été.png - Lumora"));
    EXPECT_EQ(GetWindowText(h), "été.png - Lumora");
    PumpFor(30);
    EXPECT_EQ(Capture("xdotool getwindowname " + std::to_string(X11Window(h))),
              "été.png - Lumora\n");

    std::vector<uint8_t> pixels(16 * 16 * 4, 0x80);
    HICON icon = CreateIconFromRgba(16, 16, pixels.data());
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(CreateIconFromRgba(0, 16, pixels.data()), nullptr);
    EXPECT_EQ(CreateIconFromRgba(1 << 20, 1 << 20, pixels.data()), nullptr);
    SendMessage(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    DestroyIcon(icon);  // the window keeps its own copy
    auto* d = static_cast<Display*>(X11Display());
    ASSERT_NE(d, nullptr);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(d, X11Window(h), XInternAtom(d, "_NET_WM_ICON", False), 0, 2,
                                 False, XA_CARDINAL, &type, &format, &count, &after, &data),
              Success);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(reinterpret_cast<long*>(data)[0], 16);
    XFree(data);

    // Without the frame and back; the client rectangle stays where it is.
    const RECT before = Rect(h);
    ASSERT_TRUE(SetWindowStyle(h, false));
    ASSERT_TRUE(SetWindowStyle(h, true));
    EXPECT_EQ(Rect(h), before);
    // No window manager offers full screen here: the caller is told so and nothing changes,
    // neither the rectangle nor the state the window asks for.
    EXPECT_FALSE(SetWindowFullScreen(h, true));
    EXPECT_FALSE(SetWindowFullScreen(0, true));
    EXPECT_EQ(Rect(h), before);
    ASSERT_EQ(XGetWindowProperty(d, X11Window(h), XInternAtom(d, "_NET_WM_STATE", False), 0, 16,
                                 False, XA_ATOM, &type, &format, &count, &after, &data),
              Success);
    for (unsigned long i = 0; data && i < count; ++i)
        EXPECT_NE(reinterpret_cast<Atom*>(data)[i],
                  XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
    if (data) XFree(data);

    EXPECT_EQ(SetCapture(h), 0u);
    EXPECT_EQ(GetCapture(), h);
    EXPECT_TRUE(ReleaseCapture());
    EXPECT_EQ(GetCapture(), 0u);
    SetCapture(h);
    DestroyWindow(h);
    EXPECT_EQ(GetCapture(), 0u);  // a closing window gives the capture back
}

// Window managers come and go under a running window: full screen is the window manager's
// only while one runs now, whatever the root window's properties say. A killed one leaves its
// check window's id behind (reading that window is an X error, which must not end the
// program), and another client's window may later hold that id.
TEST_F(WindowTest, FullScreenFollowsTheWindowManagerThatRunsNow) {
    HWND h = Make(100, 100);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const ::Window root = DefaultRootWindow(d);
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
    Atom offered[] = {XInternAtom(d, "_NET_WM_STATE", False),
                      XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False)};
    XChangeProperty(d, root, supported, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(offered), 2);
    auto name = [&](::Window on, ::Window named) {
        XChangeProperty(d, on, check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&named), 1);
    };
    auto window = [&] { return XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0); };
    ::Window live = 0;
    struct Step {
        const char* desktop;
        std::function<void()> make;
        bool managerFullScreen;
    };
    const Step steps[] = {
        {"a window manager's check window naming itself",
         [&] {
             live = window();
             name(live, live);
             name(root, live);
         },
         true},
        {"the same window manager killed: its check window is gone",
         [&] { XDestroyWindow(d, live); }, false},
        {"the id held by a window that does not name itself", [&] { name(root, window()); }, false},
        {"a window manager started again",
         [&] {
             live = window();
             name(live, live);
             name(root, live);
         },
         true},
        {"no check window at all", [&] { XDeleteProperty(d, root, check); }, false},
    };
    for (const Step& step : steps) {
        step.make();
        XSync(d, False);
        EXPECT_EQ(SetWindowFullScreen(h, true), step.managerFullScreen) << step.desktop;
        SetWindowFullScreen(h, false);
    }
    XDeleteProperty(d, root, supported);
    XCloseDisplay(d);
    // Nothing asked of a window manager that is gone changed the window.
    EXPECT_TRUE(IsWindow(h));
    EXPECT_FALSE(SetWindowFullScreen(h, true));
}

// A window manager that is killed leaves the frame extents it told on the windows it framed
// (openbox's: a border of 1 and a title bar of 20). Its frame went with it: full screen as the
// viewer makes it without a window manager (no full screen to ask for, the frame off, the whole
// screen) covers the screen from its corner, and the placement from before gives the exact
// place back, round after round.
TEST_F(WindowTest, AKilledWindowManagersFrameMovesNothing) {
    HWND h = Make(411, 200, 320, 240);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const ::Window root = DefaultRootWindow(d);
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
    Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    XChangeProperty(d, root, supported, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&extents), 1);
    ::Window manager = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
    for (::Window on : {manager, root})
        XChangeProperty(d, on, check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&manager), 1);
    XSync(d, False);
    PumpFor(100);
    long told[4] = {1, 1, 20, 5};  // left, right, top, bottom
    XChangeProperty(d, X11Window(h), extents, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(told), 4);
    XSync(d, False);
    PumpFor(100);  // SDL and the window layer have read the frame
    XDestroyWindow(d, manager);
    XSync(d, False);
    auto onServer = [&] {
        ::Window child = 0, ignored = 0;
        int x = 0, y = 0, gx = 0, gy = 0;
        unsigned int w = 0, hh = 0, border = 0, depth = 0;
        XTranslateCoordinates(d, X11Window(h), root, 0, 0, &x, &y, &child);
        XGetGeometry(d, X11Window(h), &ignored, &gx, &gy, &w, &hh, &border, &depth);
        return RECT{x, y, x + static_cast<int32_t>(w), y + static_cast<int32_t>(hh)};
    };
    WINDOWPLACEMENT before;
    ASSERT_TRUE(GetWindowPlacement(h, &before));
    for (int round = 1; round <= 2; ++round) {
        EXPECT_FALSE(SetWindowFullScreen(h, true));
        SetWindowStyle(h, false);
        SetWindowPos(h, 0, 0, 0, 1920, 1080, SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
        PumpFor(100);
        EXPECT_EQ(onServer(), (RECT{0, 0, 1920, 1080})) << "full screen, round " << round;
        SetWindowStyle(h, true);
        SetWindowPlacement(h, &before);
        PumpFor(100);
        EXPECT_EQ(onServer(), (RECT{411, 200, 731, 440})) << "back, round " << round;
        WINDOWPLACEMENT after;
        ASSERT_TRUE(GetWindowPlacement(h, &after));
        EXPECT_EQ(after.rcNormalPosition, before.rcNormalPosition) << "round " << round;
    }
    XDeleteProperty(d, root, check);
    XDeleteProperty(d, root, supported);
    XCloseDisplay(d);
}

// A window manager's frame may be destroyed between two of our requests about it (one that gives
// a window up reparents it back and destroys the frame). The window layer measures the frame it
// sees each time the window is shown: an error about a frame that went is no frame, not the
// end of the process. A second client hands the window from frame to frame meanwhile.
TEST_F(WindowTest, AFrameThatGoesWhileItIsMeasuredEndsNothing) {
    HWND h = Make(300, 200, 320, 240);
    PumpFor(100);
    const ::Window xw = X11Window(h);
    ASSERT_NE(xw, 0u);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        Display* d = XOpenDisplay(nullptr);
        if (!d) _exit(2);
        const ::Window root = DefaultRootWindow(d);
        for (int i = 0; i < 3000; ++i) {
            const ::Window frame = XCreateSimpleWindow(d, root, 290, 180, 340, 270, 1, 0, 0);
            XMapWindow(d, frame);
            XReparentWindow(d, xw, frame, 10, 20);
            XSync(d, False);
            XReparentWindow(d, xw, root, 300, 200);
            XDestroyWindow(d, frame);
            XSync(d, False);
        }
        XCloseDisplay(d);
        _exit(0);
    }
    int status = 0, shown = 0;
    while (waitpid(other, &status, WNOHANG) == 0) {
        ShowWindow(h, SW_HIDE);
        PumpFor(2);
        ShowWindow(h, SW_SHOW);
        PumpFor(2);
        ++shown;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other client failed";
    EXPECT_GT(shown, 0);
    EXPECT_TRUE(IsWindow(h));
}

}  // namespace
}  // namespace lumora::win::test
