// The look commands, the probe's copy and compare on the built Lumora under a virtual X server
// (run under xvfb-run): keys go through lumora-drive, the pointer through XTEST, captures are the
// program's own frames and the clipboard is read back with xclip.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "../app/process/ChildProcess.h"
#include "decode/ImageDecoder.h"
#include "export/PngWriter.h"

// Xlib last: it defines macros (None, Bool, Status) that clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace lumora {
namespace {

namespace fs = std::filesystem;
using lumora::testing::ChildProcess;

class LookDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, x_) << "needs an X server: run under xvfb-run";
        instance_ = "k" + std::to_string(::getpid());
        dir_ = fs::temp_directory_path() / ("lm-" + instance_);
        fs::create_directories(dir_ / "run");
        fs::create_directories(dir_ / "pictures");
        fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        if (x_) XCloseDisplay(x_);
        fs::remove_all(dir_);
    }

    std::unique_ptr<ChildProcess> Lumora(const std::string& picture, const std::string& shot) {
        const std::map<std::string, std::string> env = {
            {"LUMORA_DATA", (dir_ / "data").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"XDG_DATA_HOME", (dir_ / "share").string()},
            {"TMPDIR", dir_.string()},
            {"LUMORA_INSTANCE", instance_},
            {"LUMORA_QUIET_CRASH", "1"},
            {"LUMORA_EXERCISE", "1"},
            {"LUMORA_EXERCISE_SHOT", shot}};
        return std::make_unique<ChildProcess>(std::vector<std::string>{LUMORA_EXE, picture}, env,
                                              std::vector<std::string>{}, dir_.string());
    }

    static int Run(const std::string& command) {
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    static int Drive(const std::string& arguments) {
        return Run(std::string(LUMORA_DRIVE) + " " + arguments);
    }

    // This run's mapped top-level window, waited for up to 20 s.
    Window WaitForWindow() {
        const std::string cls = "Lumora.Window." + instance_;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            Window root = 0, parent = 0, *children = nullptr, found = 0;
            unsigned int n = 0;
            XSync(x_, False);
            if (XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &n)) {
                for (unsigned int i = 0; i < n && !found; ++i) {
                    XClassHint hint{};
                    XWindowAttributes a{};
                    if (!XGetWindowAttributes(x_, children[i], &a) || a.map_state != IsViewable)
                        continue;
                    if (XGetClassHint(x_, children[i], &hint)) {
                        if ((hint.res_name && cls == hint.res_name) ||
                            (hint.res_class && cls == hint.res_class))
                            found = children[i];
                        if (hint.res_name) XFree(hint.res_name);
                        if (hint.res_class) XFree(hint.res_class);
                    }
                }
                if (children) XFree(children);
            }
            if (found) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    // Moves the pointer to a point of the window, or presses and releases the left button.
    void PointAt(Window w, int px, int py) {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(x_, w, DefaultRootWindow(x_), px, py, &rx, &ry, &child);
        XTestFakeMotionEvent(x_, -1, rx, ry, CurrentTime);
        XSync(x_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    void Click() {
        XTestFakeButtonEvent(x_, 1, True, CurrentTime);
        XSync(x_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XTestFakeButtonEvent(x_, 1, False, CurrentTime);
        XSync(x_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    static void SolidPng(const fs::path& path, uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> rgba(64 * 48 * 4);
        for (size_t i = 0; i < rgba.size(); i += 4)
            rgba[i] = r, rgba[i + 1] = g, rgba[i + 2] = b, rgba[i + 3] = 255;
        const std::vector<uint8_t> png = PngWriter::Encode(64, 48, rgba, 64 * 4);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }

    static std::string ClipboardText() {
        std::string text;
        if (FILE* p = ::popen("timeout 5 xclip -o -selection clipboard 2>/dev/null", "r")) {
            char buf[256];
            size_t n = 0;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
                text.append(buf, n);
            ::pclose(p);
        }
        return text;
    }

    Display* x_ = nullptr;
    std::string instance_;
    fs::path dir_;
};

TEST_F(LookDisplay, ChannelsProbeCopyAndCompare) {
    SolidPng(dir_ / "pictures" / "a.png", 255, 255, 0);
    SolidPng(dir_ / "pictures" / "b.png", 0, 0, 255);
    const std::string shot = (dir_ / "shot.png").string();
    auto p = Lumora((dir_ / "pictures" / "a.png").string(), shot);
    const Window w = WaitForWindow();
    ASSERT_NE(0u, w) << p->Err();
    const std::string wid = std::to_string(w);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the start settles

    // One capture of the window's next frame; 0xRRGGBB at a client point.
    DecodedImage frame(std::vector<uint8_t>{}, ImageInfo{}, 0, 0, 0, 0);
    auto capture = [&] {
        ASSERT_EQ(0, Drive("shot " + wid + " " + shot));
        frame = ImageDecoder::Decode(shot, DecodeRequest{});
    };
    auto at = [&](int px, int py) -> unsigned long {
        if (px < 0 || py < 0 || px >= frame.Width() || py >= frame.Height()) return 0xDEADBEEF;
        const uint8_t* q = frame.Pixels().data() + (size_t(py) * frame.Width() + px) * 4;
        return (unsigned long)q[0] << 16 | (unsigned long)q[1] << 8 | q[2];
    };
    auto key = [&](int vk, bool shift = false) {
        ASSERT_EQ(0, Drive("key " + wid + " " + std::to_string(vk) + (shift ? " shift" : "")));
    };

    capture();
    const int cx = frame.Width() / 2, cy = 26 + (frame.Height() - 26) / 2;
    EXPECT_EQ(0xFFFF00u, at(cx, cy));
    // Yellow's red channel is full, its blue empty: grey 255 and grey 0.
    const struct {
        int vk;
        unsigned long centre;
    } looks[] = {{0x52, 0xFFFFFF}, {0x52, 0xFFFF00}, {0x42, 0x000000}, {0x42, 0xFFFF00}};
    for (const auto& look : looks) {
        key(look.vk);
        capture();
        EXPECT_EQ(look.centre, at(cx, cy)) << "after key " << look.vk;
    }

    // P shows the probe bar; the pointer reads the picture, a click on the bar copies.
    key(0x50);
    PointAt(w, cx, cy);
    PointAt(w, cx + 3, cy + 2);
    PointAt(w, 300, frame.Height() - 12);
    Click();
    std::string copied;
    for (int i = 0; i < 50 && copied != "#FFFF00"; ++i) {
        copied = ClipboardText();
        if (copied != "#FFFF00") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ("#FFFF00", copied);
    key(0x50);

    // Shift+C pins yellow; Right shows blue: yellow left of the divider, blue right of it
    // (below the handle in the middle).
    key(0x43, true);
    key(0x27);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    capture();
    EXPECT_EQ(0xFFFF00u, at(cx - 10, cy + 18)) << "pinned, left of the divider";
    EXPECT_EQ(0x0000FFu, at(cx + 10, cy + 18)) << "now, right of the divider";

    key(0x1B);
    EXPECT_EQ(0, p->Wait()) << p->Err();
}

}  // namespace
}  // namespace lumora
