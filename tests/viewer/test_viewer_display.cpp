// The built Lumora on a virtual X server (run under xvfb-run): the first window's frame, shot
// and timing marks, the hardware hand-over, hand-overs from second instances and the end on
// SIGTERM. Windows are counted by their X11 class, as a desktop tool finds them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "../app/process/ChildProcess.h"
#include "decode/ImageDecoder.h"
#include "export/PngWriter.h"

// Xlib last: it defines macros (None, Bool, Status) that clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumora {
namespace {

namespace fs = std::filesystem;
using lumora::testing::ChildProcess;

class ViewerDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, x_) << "needs an X server: run under xvfb-run";
        // Short: the hand-over socket's path (runtime folder + instance) must fit in 108 bytes.
        static int counter = 0;
        instance_ = "v" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        dir_ = fs::temp_directory_path() / ("lm-" + instance_);
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        if (x_) XCloseDisplay(x_);
        fs::remove_all(dir_);
    }

    std::map<std::string, std::string> Env() const {
        return {{"LUMORA_DATA", (dir_ / "data").string()},
                {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                {"XDG_DATA_HOME", (dir_ / "share").string()},
                {"TMPDIR", dir_.string()},
                {"LUMORA_INSTANCE", instance_},
                {"LUMORA_QUIET_CRASH", "1"}};
    }
    std::unique_ptr<ChildProcess> Lumora(std::vector<std::string> args,
                                         const std::map<std::string, std::string>& extra = {}) {
        args.insert(args.begin(), LUMORA_EXE);
        std::map<std::string, std::string> env = Env();
        for (const auto& [k, v] : extra)
            env[k] = v;
        return std::make_unique<ChildProcess>(args, env, std::vector<std::string>{}, dir_.string());
    }

    // The outside test driver (keys through XTEST, exercise captures); its exit code.
    static int Drive(const std::string& arguments) {
        const int status = std::system((std::string(LUMORA_DRIVE) + " " + arguments).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

    // Mapped top-level windows of this run's Lumora.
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

    std::string Title(Window w) {
        char* name = nullptr;
        std::string out;
        if (XFetchName(x_, w, &name) && name) {
            out = name;
            XFree(name);
        }
        return out;
    }

    // A primary that has shown its window may still be starting (the device, the first frame,
    // the move to the hardware device); a hand-over it cannot answer within 2 s counts as
    // refused. Waits for the window, then lets the start finish.
    void WaitForPrimary(ChildProcess& primary) {
        ASSERT_EQ(1u, WaitForWindows(1)) << primary.Err();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }

    // Waits up to `ms` for `count` windows; returns how many there were at the end.
    size_t WaitForWindows(size_t count, int ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        size_t n = 0;
        while ((n = Windows().size()) != count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return n;
    }

    // 0xRRGGBB of a window pixel as the screen shows it.
    unsigned long Pixel(Window w, int px, int py) {
        XSync(x_, False);
        XImage* image = XGetImage(x_, w, px, py, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0xDEADBEEF;
        const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }

    // Waits up to 10 s for the window's title.
    bool WaitForTitle(Window w, const std::string& title) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Title(w) != title && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return Title(w) == title;
    }

    // Waits up to 10 s for the window's centre to show a colour.
    bool WaitForCentre(Window w, unsigned long rgb) {
        XWindowAttributes a{};
        XGetWindowAttributes(x_, w, &a);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Pixel(w, a.width / 2, a.height / 2) != rgb && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return Pixel(w, a.width / 2, a.height / 2) == rgb;
    }

    static void SolidPng(const fs::path& path, uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> rgba(64 * 48 * 4);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = r;
            rgba[i + 1] = g;
            rgba[i + 2] = b;
            rgba[i + 3] = 255;
        }
        const std::vector<uint8_t> png = PngWriter::Encode(64, 48, rgba, 64 * 4);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()),
                   static_cast<std::streamsize>(png.size()));
    }

    static std::string Read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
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

    Display* x_ = nullptr;
    std::string instance_;
    fs::path dir_;
};

TEST_F(ViewerDisplay, FirstFrameShotAndMarks) {
    auto p = Lumora(
        {"--test-image", "--exit-after-first-frame", "--bench-out", "t.json", "--shot", "s.png"});
    ASSERT_EQ(0, p->Wait()) << p->Err();
    const std::string json = Read(dir_ / "t.json");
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
    auto at = [&](int px, int py) {
        const uint8_t* p = shot.Pixels().data() + (size_t(py) * shot.Width() + px) * 4;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // The bar's background is the window colour (black, like the margin beside the picture), so
    // the bar shows as the titles and buttons drawn in its band.
    int barInk = 0;
    for (int y = 0; y < 26; ++y)
        for (int x = 0; x < 300; ++x)
            if (at(x, y) != std::array<int, 3>{0, 0, 0}) ++barInk;
    EXPECT_GT(barInk, 200) << "the bar above the picture";
    EXPECT_EQ((std::array<int, 3>{0, 0, 0}), at(20, 30)) << "the margin beside the picture";
    const int left = (1100 - 1041) / 2, top = 26;
    const std::array<int, 3> red = at(left + 4, top + 4), green = at(left + 1036, top + 4),
                             blue = at(left + 4, top + 689), white = at(left + 1036, top + 689);
    EXPECT_TRUE(red[0] > 200 && red[1] < 60 && red[2] < 60);
    EXPECT_TRUE(green[1] > 200 && green[0] < 60 && green[2] < 60);
    EXPECT_TRUE(blue[2] > 200 && blue[0] < 60 && blue[1] < 60);
    EXPECT_TRUE(white[0] > 200 && white[1] > 200 && white[2] > 200);
}

TEST_F(ViewerDisplay, FirstFrameShotThatCannotBeWritten) {
    auto p = Lumora({"--test-image", "--exit-after-first-frame", "--shot", "missing/s.png"});
    EXPECT_EQ(1, p->Wait()) << "a --shot run that wrote no shot fails";
    EXPECT_NE(std::string::npos, p->Err().find("Could not write the screenshot: ")) << p->Err();
    EXPECT_FALSE(fs::exists(dir_ / "lumora-crash.txt")) << "no crash";
}

TEST_F(ViewerDisplay, BrowseStepsTheFolder) {
    fs::create_directories(dir_ / "pictures");
    SolidPng(dir_ / "pictures" / "a.png", 255, 0, 0);
    SolidPng(dir_ / "pictures" / "b.png", 0, 255, 0);
    SolidPng(dir_ / "pictures" / "c.png", 0, 0, 255);
    const std::string shot = (dir_ / "shot.png").string();
    auto p = Lumora({(dir_ / "pictures" / "a.png").string()},
                    {{"LUMORA_EXERCISE", "1"}, {"LUMORA_EXERCISE_SHOT", shot}});
    ASSERT_EQ(1u, WaitForWindows(1)) << p->Err();
    const Window w = Windows()[0];
    ASSERT_TRUE(WaitForTitle(w, "a.png - Lumora"));
    const std::string wid = std::to_string(w);
    // The capture's centre: the window's next frame as the program drew it.
    auto centre = [&] {
        EXPECT_EQ(0, Drive("shot " + wid + " " + shot));
        const DecodedImage image = ImageDecoder::Decode(shot, DecodeRequest{});
        const uint8_t* px = image.Pixels().data() +
                            (size_t(image.Height() / 2) * image.Width() + image.Width() / 2) * 4;
        return (unsigned long)px[0] << 16 | (unsigned long)px[1] << 8 | px[2];
    };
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
        ASSERT_EQ(0, Drive("key " + wid + " " + std::to_string(step.vk)));
        EXPECT_TRUE(WaitForTitle(w, step.title)) << step.vk << ": " << Title(w);
        EXPECT_EQ(step.centre, centre()) << step.vk;
        EXPECT_TRUE(WaitForCentre(w, step.centre)) << "the screen follows too";
    }
    ASSERT_EQ(0, Drive("key " + wid + " 27"));
    EXPECT_EQ(0, p->Wait()) << p->Err();
}

TEST_F(ViewerDisplay, ExitAfterHardware) {
    auto p = Lumora(
        {"--test-image", "--exit-after-hardware", "--bench-out", "t.json", "--shot", "s.png"});
    ASSERT_EQ(0, p->Wait()) << p->Err();
    // The shot is the first frame on the hardware device: the picture is there.
    const DecodedImage shot = ImageDecoder::Decode((dir_ / "s.png").string(), DecodeRequest{});
    const uint8_t* corner = shot.Pixels().data() + (size_t(30) * shot.Width() + 33) * 4;
    EXPECT_TRUE(corner[0] > 200 && corner[1] < 60 && corner[2] < 60) << "the red corner mark";
    const std::vector<std::string> marks = Marks(Read(dir_ / "t.json"));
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
    const std::vector<Window> windows = Windows();
    ASSERT_EQ(1u, windows.size());
    // The file cannot be decoded: the window names it and shows the failure in its bar.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Title(windows[0]) != "a.png - Lumora" && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ("a.png - Lumora", Title(windows[0]));

    // SIGTERM closes the window normally: exit 0 and the placement stored.
    ::kill(primary->Pid(), SIGTERM);
    EXPECT_EQ(0, primary->Wait()) << primary->Err();
    const std::string settings = Read(dir_ / "data" / "settings.json");
    EXPECT_NE(std::string::npos, settings.find("\"window\"")) << settings;
    EXPECT_NE(std::string::npos, settings.find("\"screenCoordinates\": true")) << settings;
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

}  // namespace
}  // namespace lumora
