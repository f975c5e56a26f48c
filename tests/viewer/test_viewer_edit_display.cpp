// The built Lumora's edit mode on a virtual X server (run under xvfb-run): C opens the edit panel
// with the crop tool's shaded surroundings, Right is refused while editing (the title stays), Esc
// leaves the crop tool, Esc again closes the editor and shows the picture as it was, and a last
// Esc closes the window. Keys go through lumora-drive; frames are read from its captures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

struct Rgb {
    int r, g, b;
};

class EditDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, x_) << "needs an X server: run under xvfb-run";
        instance_ = "e" + std::to_string(::getpid());
        dir_ = fs::temp_directory_path() / ("lm-" + instance_);
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        if (x_) XCloseDisplay(x_);
        fs::remove_all(dir_);
    }

    static int Drive(const std::string& arguments) {
        const int status = std::system((std::string(LUMORA_DRIVE) + " " + arguments).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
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

    // The first mapped top-level window of this run's Lumora, waiting up to 20 s.
    Window WaitForWindow() {
        const std::string cls = "Lumora.Window." + instance_;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            XSync(x_, False);
            Window found = 0;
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

    bool WaitForTitle(Window w, const std::string& title) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Title(w) != title && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return Title(w) == title;
    }

    DecodedImage Shot(Window w) {
        const std::string shot = (dir_ / "shot.png").string();
        EXPECT_EQ(0, Drive("shot " + std::to_string(w) + " " + shot));
        return ImageDecoder::Decode(shot, DecodeRequest{});
    }
    static Rgb At(const DecodedImage& image, int x, int y) {
        const uint8_t* p = image.Pixels().data() + (size_t(y) * image.Width() + x) * 4;
        return {p[0], p[1], p[2]};
    }

    Display* x_ = nullptr;
    std::string instance_;
    fs::path dir_;
};

TEST_F(EditDisplay, CropKeyRefusedMoveAndEscape) {
    // Two red pictures, 600 x 400: shown at 100 % in the room the panel leaves.
    fs::create_directories(dir_ / "pictures");
    std::vector<uint8_t> rgba(600 * 400 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 255;
        rgba[i + 3] = 255;
    }
    const std::vector<uint8_t> png = PngWriter::Encode(600, 400, rgba, 600 * 4);
    for (const char* name : {"a.png", "b.png"})
        std::ofstream(dir_ / "pictures" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()),
                   static_cast<std::streamsize>(png.size()));

    const std::string shot = (dir_ / "shot.png").string();
    ChildProcess p({LUMORA_EXE, (dir_ / "pictures" / "a.png").string()},
                   {{"LUMORA_DATA", (dir_ / "data").string()},
                    {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                    {"XDG_DATA_HOME", (dir_ / "share").string()},
                    {"TMPDIR", dir_.string()},
                    {"LUMORA_INSTANCE", instance_},
                    {"LUMORA_QUIET_CRASH", "1"},
                    {"LUMORA_EXERCISE", "1"},
                    {"LUMORA_EXERCISE_SHOT", shot}},
                   std::vector<std::string>{}, dir_.string());
    const Window w = WaitForWindow();
    ASSERT_NE(0u, w) << p.Err();
    ASSERT_TRUE(WaitForTitle(w, "a.png - Lumora"));
    const std::string wid = std::to_string(w);

    const DecodedImage before = Shot(w);
    const int width = before.Width(), height = before.Height();
    const int middleY = height / 2;
    const Rgb background = At(before, width - 324, middleY);

    // C: the panel at the right, the picture beside it with its outer tenth shaded.
    ASSERT_EQ(0, Drive("key " + wid + " 67"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const DecodedImage editing = Shot(w);
    // The panel's left border, 324 pixels from the right.
    bool border = false;
    for (int x = width - 328; x <= width - 320; ++x) {
        const Rgb c = At(editing, x, middleY);
        border = border || c.r != background.r || c.g != background.g || c.b != background.b;
    }
    EXPECT_TRUE(border) << "the edit panel at the right";
    const int bar = 26;
    const int left = (width - 324 - 600) / 2, top = bar + (height - bar - 400) / 2;
    const Rgb shaded = At(editing, left + 30, top + 200);
    EXPECT_NEAR(102, shaded.r, 12) << "the shade over the cut-off part";
    EXPECT_LT(shaded.g, 12);
    const Rgb inside = At(editing, left + 300 + 5, top + 200 + 5);
    EXPECT_EQ(255, inside.r) << "the kept part unshaded";

    // Right: refused while editing.
    ASSERT_EQ(0, Drive("key " + wid + " 39"));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ("a.png - Lumora", Title(w));

    // Esc leaves the crop tool, Esc again closes the unchanged editor.
    ASSERT_EQ(0, Drive("key " + wid + " 27"));
    ASSERT_EQ(0, Drive("key " + wid + " 27"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const DecodedImage after = Shot(w);
    for (int x = width - 328; x <= width - 320; ++x) {
        const Rgb c = At(after, x, middleY);
        EXPECT_TRUE(c.r == background.r && c.g == background.g && c.b == background.b)
            << "the panel is gone";
    }
    const int fullLeft = (width - 600) / 2;
    EXPECT_EQ(255, At(after, fullLeft + 30, top + 200).r) << "no shade any more";

    // The editor closed, so Esc closes the window now.
    ASSERT_EQ(0, Drive("key " + wid + " 27"));
    EXPECT_EQ(0, p.Wait()) << p.Err();
}

}  // namespace
}  // namespace lumora
