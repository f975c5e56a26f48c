// The built Lumora on a virtual X server (run under xvfb-run): the first window's frame, shot
// and timing marks, the hardware hand-over, hand-overs from second instances, the end on
// SIGTERM, and a system without OpenGL 3.3 told in one sentence, whose box gives way to SIGTERM.
// Windows are counted by their X11 class, as a desktop tool finds them.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ViewerTestSupport.h"
#include "decode/ImageDecoder.h"
#include "frame/GpuDevice.h"

// Xlib last: its macros (None, Bool, Status...) must not reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace lumora::testing;

class ViewerDisplay : public LumoraProcessTest {
protected:
    // A primary that has shown its window may still be starting (the device, the first frame,
    // the move to the hardware device); a hand-over it cannot answer within 2 s counts as
    // refused. Waits for the window, then lets the start finish.
    void WaitForPrimary(ChildProcess& primary) {
        ASSERT_EQ(1u, WaitForWindows(1)) << primary.Err();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }

    // The mark names of a timing file, in the order they stand.
    static std::vector<std::string> Marks(const std::string& json) {
        std::vector<std::string> names;
        const size_t marks = json.find("\"marks\":{");
        if (marks == std::string::npos) return names;
        size_t at = marks + 9;
        while ((at = json.find('"', at)) != std::string::npos) {
            const size_t end = json.find('"', at + 1);
            names.push_back(json.substr(at + 1, end - at - 1));
            at = json.find_first_of(",}", end);
            if (at == std::string::npos || json[at] == '}') break;
        }
        return names;
    }
};

TEST_F(ViewerDisplay, FirstFrameShotAndMarks) {
    auto p = Lumora(
        {"--test-image", "--exit-after-first-frame", "--bench-out", "t.json", "--shot", "s.png"});
    ASSERT_EQ(0, p->Wait()) << p->Err();
    const std::string json = ReadText(dir_ / "t.json");
    EXPECT_NE(std::string::npos, json.find("\"firstFrameMs\":")) << json;
    const std::vector<std::string> expected = {"main",  "window",       "warp",     "swapchain",
                                               "gui",   "canvas",       "decoded",  "uploaded",
                                               "paint", "canvas-drawn", "ui-drawn", "presented"};
    EXPECT_EQ(expected, Marks(json)) << json;
    EXPECT_FALSE(fs::exists(dir_ / "data" / "settings.json")) << "a measurement run saves nothing";

    // The shot is the window's client area: the bar on top, then the test picture fitted
    // (3000 x 2000 into 1100 x 694) with its corner marks.
    const DecodedImage shot = ImageDecoder::Decode((dir_ / "s.png").string(), DecodeRequest{});
    ASSERT_EQ(1100, shot.Width());
    ASSERT_EQ(720, shot.Height());
    auto at = [&](int px, int py) { return PixelAt(shot, px, py); };
    // The bar's background is the window colour (black, like the margin beside the picture), so
    // the bar shows as the titles and buttons drawn in its band.
    int barInk = 0;
    for (int y = 0; y < 26; ++y)
        for (int x = 0; x < 300; ++x)
            if (at(x, y) != Rgb{0, 0, 0}) ++barInk;
    EXPECT_GT(barInk, 200) << "the bar above the picture";
    EXPECT_EQ((Rgb{0, 0, 0}), at(20, 30)) << "the margin beside the picture";
    const int left = (1100 - 1041) / 2, top = 26;
    const Rgb red = at(left + 4, top + 4), green = at(left + 1036, top + 4),
              blue = at(left + 4, top + 689), white = at(left + 1036, top + 689);
    EXPECT_TRUE(red.r > 200 && red.g < 60 && red.b < 60);
    EXPECT_TRUE(green.g > 200 && green.r < 60 && green.b < 60);
    EXPECT_TRUE(blue.b > 200 && blue.r < 60 && blue.g < 60);
    EXPECT_TRUE(white.r > 200 && white.g > 200 && white.b > 200);
}

TEST_F(ViewerDisplay, FirstFrameShotThatCannotBeWritten) {
    auto p = Lumora({"--test-image", "--exit-after-first-frame", "--shot", "missing/s.png"});
    EXPECT_EQ(1, p->Wait()) << "a --shot run that wrote no shot fails";
    EXPECT_NE(std::string::npos, p->Err().find("Could not write the screenshot: ")) << p->Err();
    EXPECT_FALSE(fs::exists(dir_ / "lumora-crash.txt")) << "no crash";
}

TEST_F(ViewerDisplay, BrowseStepsTheFolder) {
    fs::create_directories(dir_ / "pictures");
    WriteSolidPng(dir_ / "pictures" / "a.png", 64, 48, 255, 0, 0);
    WriteSolidPng(dir_ / "pictures" / "b.png", 64, 48, 0, 255, 0);
    WriteSolidPng(dir_ / "pictures" / "c.png", 64, 48, 0, 0, 255);
    auto p = Lumora({(dir_ / "pictures" / "a.png").string()}, Exercise());
    ASSERT_EQ(1u, WaitForWindows(1)) << p->Err();
    const WindowId w = Windows()[0];
    ASSERT_TRUE(WaitForTitle(w, "a.png - Lumora"));
    // The capture's centre: the window's next frame as the program drew it.
    auto centre = [&] { return CentreOf(Shot(w)); };
    EXPECT_EQ(0xFF0000u, centre());
    const struct {
        int vk;
        const char* title;
        unsigned long centre;
    } steps[] = {{0x27, "b.png - Lumora", 0x00FF00}, {0x20, "c.png - Lumora", 0x0000FF},
                 {0x27, "a.png - Lumora", 0xFF0000},  // wraps around
                 {0x25, "c.png - Lumora", 0x0000FF}, {0x24, "a.png - Lumora", 0xFF0000},
                 {0x23, "c.png - Lumora", 0x0000FF}};
    for (const auto& step : steps) {
        ASSERT_EQ(0, Key(w, step.vk));
        EXPECT_TRUE(WaitForTitle(w, step.title)) << step.vk << ": " << Title(w);
        EXPECT_EQ(step.centre, centre()) << step.vk;
        EXPECT_TRUE(WaitForCentre(w, step.centre)) << "the screen follows too";
    }
    ASSERT_EQ(0, Key(w, 27));
    EXPECT_EQ(0, p->Wait()) << p->Err();
}

TEST_F(ViewerDisplay, ExitAfterHardware) {
    auto p = Lumora(
        {"--test-image", "--exit-after-hardware", "--bench-out", "t.json", "--shot", "s.png"});
    ASSERT_EQ(0, p->Wait()) << p->Err();
    // The shot is the first frame on the hardware device: the picture is there.
    const DecodedImage shot = ImageDecoder::Decode((dir_ / "s.png").string(), DecodeRequest{});
    const Rgb corner = PixelAt(shot, 33, 30);
    EXPECT_TRUE(corner.r > 200 && corner.g < 60 && corner.b < 60) << "the red corner mark";
    const std::vector<std::string> marks = Marks(ReadText(dir_ / "t.json"));
    ASSERT_FALSE(marks.empty());
    EXPECT_EQ("hardware", marks.back());
    EXPECT_NE(marks.end(), std::find(marks.begin(), marks.end(), "presented"));

    // No hardware device will come: the run ends at once with 1 instead of waiting forever.
    auto warp = Lumora({"--test-image", "--exit-after-hardware", "--warp-only"});
    EXPECT_EQ(1, warp->Wait());
    EXPECT_NE(std::string::npos, warp->Err().find("--warp-only")) << warp->Err();
    EXPECT_LT(warp->ElapsedMs(), 15000);
}

TEST_F(ViewerDisplay, HandOverOpensInTheRunningWindow) {
    std::ofstream(dir_ / "a.png", std::ios::binary) << "not a picture";
    auto primary = Lumora({});
    WaitForPrimary(*primary);
    auto second = Lumora({"a.png"});
    EXPECT_EQ(0, second->Wait()) << second->Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<WindowId> windows = Windows();
    ASSERT_EQ(1u, windows.size());
    // The file cannot be decoded: the window names it and shows the failure in its bar.
    WaitForTitle(windows[0], "a.png - Lumora");
    EXPECT_EQ("a.png - Lumora", Title(windows[0]));

    // SIGTERM closes the window normally: exit 0 and the placement stored.
    ::kill(primary->Pid(), SIGTERM);
    EXPECT_EQ(0, primary->Wait()) << primary->Err();
    const std::string settings = ReadText(dir_ / "data" / "settings.json");
    EXPECT_NE(std::string::npos, settings.find("\"window\"")) << settings;
    EXPECT_NE(std::string::npos, settings.find("\"screenCoordinates\": true")) << settings;
}

// The processes whose environment holds `marker` (NAME=value) and whose name is one of `names`.
std::vector<pid_t> ProcessesMarked(const std::string& marker, const std::set<std::string>& names) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string comm = ReadText(e.path() / "comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (names.count(comm) == 0) continue;
        const std::string environ = ReadText(e.path() / "environ");
        if (environ.find(std::string(1, '\0') + marker + '\0') != std::string::npos ||
            environ.rfind(marker + '\0', 0) == 0)
            found.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return found;
}

// Started with no session bus named and none in its runtime folder, the program never starts
// one, nor do the programs it starts: a Ctrl+E that ends in xdg-open (a stand-in that asks the
// session bus with dbus-send, as gio does) leaves no dbus-launch or dbus-daemon behind.
TEST_F(ViewerDisplay, WithoutASessionBusNoneIsStarted) {
    if (std::system("command -v dbus-send > /dev/null && command -v dbus-launch > /dev/null") != 0)
        GTEST_SKIP() << "no dbus-send or dbus-launch to autolaunch with";
    const fs::path bin = dir_ / "bin", asked = dir_ / "asked";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open")
        << "#!/bin/sh\ndbus-send --session --print-reply --dest=org.freedesktop.DBus / "
           "org.freedesktop.DBus.ListNames > /dev/null 2>&1\necho \"$DBUS_SESSION_BUS_ADDRESS\" > '"
        << asked.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all, fs::perm_options::replace);
    WriteSolidPng(dir_ / "a.png", 64, 48, 40, 40, 200);
    auto p = Lumora({"a.png"}, {{"PATH", bin.string() + ":/usr/bin:/bin"}},
                    {"DBUS_SESSION_BUS_ADDRESS"});
    const WindowId w = WaitForWindow();
    ASSERT_NE(0u, w) << p->Err();
    ASSERT_TRUE(WaitForTitle(w, "a.png - Lumora"));
    ASSERT_EQ(0, Key(w, 'E', Mod::Ctrl));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(asked) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(p->Pid(), SIGTERM);
    EXPECT_EQ(0, p->Wait()) << p->Err();
    EXPECT_EQ("disabled:\n", ReadText(asked));
    const std::vector<pid_t> left =
        ProcessesMarked("LUMORA_INSTANCE=" + instance_, {"dbus-launch", "dbus-daemon"});
    for (pid_t pid : left)
        ::kill(pid, SIGTERM);  // not to leave them to the machine either
    EXPECT_TRUE(left.empty()) << left.size() << " bus processes left";
}

// Gone, or a zombie nobody reaps (the container's first process may not).
bool Ended(pid_t pid) {
    const std::string text = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = text.rfind(')');
    return text.empty() || (close != std::string::npos && close + 2 < text.size() &&
                            (text[close + 2] == 'Z' || text[close + 2] == 'X'));
}

// The open dialog is out on a thread of its own: the window still steps through its folder,
// a SIGTERM ends the program as usual (no loop of the dialog's holds it), and the zenity it
// started goes with it.
TEST_F(ViewerDisplay, TheOpenDialogHoldsNeitherTheWindowNorTheEnd) {
    const fs::path bin = dir_ / "bin", zenityPid = dir_ / "zenity.pid";
    fs::create_directories(bin);
    // A zenity that shows nothing and waits for its user.
    std::ofstream(bin / "zenity") << "#!/bin/sh\necho $$ > '" << zenityPid.string()
                                  << "'\nexec sleep 600\n";
    fs::permissions(bin / "zenity", fs::perms::owner_all, fs::perm_options::replace);
    WriteSolidPng(dir_ / "a.png", 64, 48, 40, 40, 200);
    WriteSolidPng(dir_ / "b.png", 64, 48, 200, 40, 40);
    auto p = Lumora({"a.png"}, {{"PATH", bin.string() + ":/usr/bin:/bin"}});
    const WindowId w = WaitForWindow();
    ASSERT_NE(0u, w) << p->Err();
    ASSERT_TRUE(WaitForTitle(w, "a.png - Lumora"));
    ASSERT_EQ(0, Key(w, 'O', Mod::Ctrl));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(zenityPid) && fs::file_size(zenityPid) > 0; }))
        << p->Err();
    const pid_t zenity = static_cast<pid_t>(std::stol(ReadText(zenityPid)));
    // Meanwhile the window takes its keys.
    ASSERT_EQ(0, Key(w, 0x27));  // Right
    EXPECT_TRUE(WaitForTitle(w, "b.png - Lumora"));
    ::kill(p->Pid(), SIGTERM);
    const std::optional<int> code = p->WaitAtMost(10000);
    EXPECT_EQ(0, code.value_or(-1)) << "the program did not end: " << p->Err();
    EXPECT_TRUE(WaitFor([&] { return Ended(zenity); }, std::chrono::seconds(5)))
        << "the dialog outlived its program";
    if (!Ended(zenity)) ::kill(zenity, SIGKILL);
}

TEST_F(ViewerDisplay, ABurstOfHandOversOpensWindows) {
    for (const char* name : {"a.png", "b.png", "c.png"})
        std::ofstream(dir_ / name, std::ios::binary) << "x";
    auto primary = Lumora({});
    WaitForPrimary(*primary);
    // Three within 500 ms: the first opens in the running window, the next two in new ones.
    std::vector<std::unique_ptr<ChildProcess>> seconds;
    for (const char* name : {"a.png", "b.png", "c.png"})
        seconds.push_back(Lumora({name}));
    for (auto& s : seconds)
        EXPECT_EQ(0, s->Wait()) << s->Err();
    EXPECT_EQ(3u, WaitForWindows(3)) << primary->Err();
    ::kill(primary->Pid(), SIGTERM);
    EXPECT_EQ(0, primary->Wait()) << primary->Err();
}

// A system without OpenGL 3.3 lacks a package; the program is not at fault. The user reads what
// to install, the run ends with 1, and no crash file or "fatal" report is left to send.
TEST_F(ViewerDisplay, WithoutOpenGl33OneSentenceAndNoReport) {
    const std::string none = (dir_ / "no-vendor.json").string();
    const std::map<std::string, std::string> systems[] = {
        {{"MESA_GL_VERSION_OVERRIDE", "3.1"}},       // a driver that stops at OpenGL 3.1
        {{"__EGL_VENDOR_LIBRARY_FILENAMES", none}},  // no EGL driver at all
    };
    for (const auto& system : systems) {
        SCOPED_TRACE(system.begin()->first);
        auto p = Lumora({"--test-image", "--exit-after-first-frame"}, system);
        EXPECT_EQ(1, p->Wait());
        EXPECT_EQ(std::string("Lumora: ") + GpuUnavailableError::kSentence + "\n", p->Err());
        EXPECT_FALSE(fs::exists(dir_ / "run" / "lumora-crash.txt"));
        std::error_code error;
        EXPECT_TRUE(!fs::exists(dir_ / "data" / "reports") ||
                    fs::is_empty(dir_ / "data" / "reports", error))
            << "a report was stored";
    }
}

// The error box waits for its OK in a process of its own: SDL draws it in a forked copy of the
// program, or runs zenity where it cannot. A SIGTERM or SIGINT sent to the program alone (kill,
// a `timeout --foreground`) ends the program there too, and the box goes with it; it once
// waited 681 s for a click.
TEST_F(ViewerDisplay, TheBoxWithoutOpenGl33GivesWayToAStopSignal) {
    // A zenity that shows nothing and waits, in case SDL's own box cannot be drawn here.
    const fs::path bin = dir_ / "bin", zenityPid = dir_ / "zenity.pid";
    fs::create_directories(bin);
    std::ofstream(bin / "zenity") << "#!/bin/sh\necho $$ > '" << zenityPid.string()
                                  << "'\nexec sleep 600\n";
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // WM_NAME in whatever type it was stored (SDL's box stores UTF8_STRING, which XFetchName
    // does not read).
    auto nameOf = [&](::Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string name;
        if (XGetWindowProperty(x_, w, XA_WM_NAME, 0, 256, False, AnyPropertyType, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            if (format == 8) name.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
        return name;
    };
    // A mapped top-level window titled "Lumora" that is no viewer window: the box.
    auto boxShown = [&] {
        const std::vector<WindowId> viewers = Windows();
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        bool shown = false;
        if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &n)) return false;
        for (unsigned int i = 0; i < n && !shown; ++i) {
            XWindowAttributes attributes{};
            shown = XGetWindowAttributes(x_, children[i], &attributes) &&
                    attributes.map_state == IsViewable && nameOf(children[i]) == "Lumora" &&
                    std::find(viewers.begin(), viewers.end(), children[i]) == viewers.end();
        }
        if (children) XFree(children);
        return shown;
    };
    // The processes the program started, at the moment asked.
    auto childrenOf = [](pid_t pid) {
        std::vector<pid_t> out;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
            std::ifstream in(task.path() / "children");
            for (pid_t child = 0; in >> child;)
                out.push_back(child);
        }
        return out;
    };
    // Gone, or a zombie nobody reaps (the container's first process may not).
    auto ended = [](pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        return text.empty() || (close != std::string::npos && close + 2 < text.size() &&
                                (text[close + 2] == 'Z' || text[close + 2] == 'X'));
    };
    // The private server for the zenity row: Xvfb's built-in fonts lack the one SDL's own box
    // draws with. Xvfb found on PATH, as xvfb-run finds it.
    auto fontlessServer = [&]() -> std::unique_ptr<ChildProcess> {
        std::string xvfb;
        for (std::string rest = path ? path : ""; xvfb.empty() && !rest.empty();) {
            const size_t colon = rest.find(':');
            const fs::path candidate = fs::path(rest.substr(0, colon)) / "Xvfb";
            if (::access(candidate.c_str(), X_OK) == 0) xvfb = candidate.string();
            rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        }
        if (xvfb.empty()) return nullptr;
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{xvfb, "-displayfd", "1", "-fp", "built-ins", "-screen", "0",
                                     "640x480x24", "-nolisten", "tcp"},
            std::map<std::string, std::string>{});
    };
    const struct {
        int stop;
        bool fontless;  // on the private server: the box is zenity's
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGTERM, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stop == SIGTERM ? "SIGTERM" : "SIGINT") +
                     (c.fontless ? ", zenity" : ", SDL's box where its font is there"));
        fs::remove(zenityPid);
        std::map<std::string, std::string> env = {
            {"MESA_GL_VERSION_OVERRIDE", "3.1"},
            {"LUMORA_QUIET_CRASH", "0"},
            {"PATH", bin.string() + (path ? std::string(":") + path : "")}};
        std::unique_ptr<ChildProcess> server;
        if (c.fontless) {
            server = fontlessServer();
            ASSERT_TRUE(server) << "no Xvfb on PATH";
            const std::optional<std::string> number = server->ReadLine();
            ASSERT_TRUE(number) << "the private X server did not start";
            env["DISPLAY"] = ":" + *number;
            env["XAUTHORITY"] = "";
        }
        auto p = Lumora({"--test-image", "--exit-after-first-frame"}, env);
        ASSERT_TRUE(
            WaitFor([&] { return boxShown() || fs::exists(zenityPid); }, std::chrono::seconds(20)))
            << "no box came: " << p->Err();
        if (c.fontless) {
            EXPECT_TRUE(fs::exists(zenityPid)) << "SDL fell back to zenity";
        }
        const std::vector<pid_t> box = childrenOf(p->Pid());
        EXPECT_FALSE(box.empty()) << "the box runs in a process of its own";
        ::kill(p->Pid(), c.stop);
        const std::optional<int> code = p->WaitAtMost(3000);
        EXPECT_EQ(128 + c.stop, code.value_or(-1)) << "the program still waited for the box";
        EXPECT_TRUE(
            WaitFor([&] { return !boxShown() && std::all_of(box.begin(), box.end(), ended); },
                    std::chrono::seconds(3)))
            << "the box outlived its program";
        for (const pid_t child : box)
            if (!ended(child)) ::kill(child, SIGKILL);
        EXPECT_EQ(std::string("Lumora: ") + GpuUnavailableError::kSentence + "\n", p->Err());
    }
}

}  // namespace
}  // namespace lumora
