// The built Lumora on a virtual X server (run under xvfb-run): the first window's frame, shot
// and timing marks, the hardware hand-over, hand-overs from second instances, the end on
// SIGTERM, and a system without OpenGL 3.3 told in one sentence. Windows are counted by their X11
// class, as a desktop tool finds them.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "ViewerTestSupport.h"
#include "decode/ImageDecoder.h"
#include "frame/GpuDevice.h"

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

}  // namespace
}  // namespace lumora
