// The built Lumora on a virtual X server (run under xvfb-run) with a scratch XDG_DATA_HOME: the
// file keys act on disk (Delete trashes and shows the next picture, Ctrl+Z brings it back, F2
// renames), the grid opens the picture its cursor is on, and Ctrl+A, Ctrl+C in the grid leave
// the folder's files on the clipboard as a uri-list that another program reads.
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
#include "export/PngWriter.h"

// Xlib last: it defines macros (None, Bool, Status) that clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumora {
namespace {

namespace fs = std::filesystem;
using lumora::testing::ChildProcess;

class ViewerFilesDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, x_) << "needs an X server: run under xvfb-run";
        static int counter = 0;
        instance_ = "f" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        dir_ = fs::temp_directory_path() / ("lm-" + instance_);
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(dir_ / "pictures");
        for (const char* name : {"a.png", "b.png", "c.png"})
            SolidPng(dir_ / "pictures" / name);
    }
    void TearDown() override {
        if (x_) XCloseDisplay(x_);
        fs::remove_all(dir_);
    }

    std::unique_ptr<ChildProcess> Lumora(const std::string& path) {
        const std::map<std::string, std::string> env = {
            {"LUMORA_DATA", (dir_ / "data").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"XDG_DATA_HOME", (dir_ / "share").string()},
            {"TMPDIR", dir_.string()},
            {"LUMORA_INSTANCE", instance_},
            {"LUMORA_QUIET_CRASH", "1"}};
        return std::make_unique<ChildProcess>(std::vector<std::string>{LUMORA_EXE, path}, env,
                                              std::vector<std::string>{}, dir_.string());
    }

    // One key through XTEST with the window focused.
    static int Key(Window w, int vk, bool ctrl = false) {
        const std::string command = std::string(LUMORA_DRIVE) + " key " + std::to_string(w) + " " +
                                    std::to_string(vk) + (ctrl ? " ctrl" : "");
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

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
                    XWindowAttributes attributes{};
                    if (!XGetWindowAttributes(x_, children[i], &attributes) ||
                        attributes.map_state != IsViewable ||
                        !XGetClassHint(x_, children[i], &hint))
                        continue;
                    if ((hint.res_name && cls == hint.res_name) ||
                        (hint.res_class && cls == hint.res_class))
                        found = children[i];
                    if (hint.res_name) XFree(hint.res_name);
                    if (hint.res_class) XFree(hint.res_class);
                }
                if (children) XFree(children);
            }
            if (found) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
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

    bool WaitForTitle(Window w, const std::string& title) {
        return WaitFor([&] { return Title(w) == title; });
    }

    template <typename F>
    static bool WaitFor(F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return done();
    }

    static void SolidPng(const fs::path& path) {
        std::vector<uint8_t> rgba(32 * 24 * 4, 180);
        const std::vector<uint8_t> png = PngWriter::Encode(32, 24, rgba, 32 * 4);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()),
                   static_cast<std::streamsize>(png.size()));
    }

    static std::string Run(const std::string& command) {
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            std::array<char, 4096> buffer{};
            size_t n = 0;
            while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
                out.append(buffer.data(), n);
            ::pclose(pipe);
        }
        return out;
    }

    Display* x_ = nullptr;
    std::string instance_;
    fs::path dir_;
};

TEST_F(ViewerFilesDisplay, DeleteUndoAndRename) {
    const fs::path a = dir_ / "pictures" / "a.png";
    auto p = Lumora(a.string());
    const Window w = WaitForWindow();
    ASSERT_NE(0u, w) << p->Err();
    ASSERT_TRUE(WaitForTitle(w, "a.png - Lumora")) << Title(w);

    ASSERT_EQ(0, Key(w, 0x2E));  // Delete
    EXPECT_TRUE(WaitForTitle(w, "b.png - Lumora")) << Title(w);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(dir_ / "share" / "Trash" / "files" / "a.png"));

    ASSERT_EQ(0, Key(w, 'Z', true));
    EXPECT_TRUE(WaitFor([&] { return fs::exists(a); })) << "Ctrl+Z puts it back";
    EXPECT_TRUE(WaitForTitle(w, "a.png - Lumora")) << Title(w);

    ASSERT_EQ(0, Key(w, 0x71));  // F2: the stem is selected, typing replaces it
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(0, Key(w, 'Q'));
    ASSERT_EQ(0, Key(w, 0x0D));
    EXPECT_TRUE(WaitFor([&] { return fs::exists(dir_ / "pictures" / "q.png"); }));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(WaitForTitle(w, "q.png - Lumora")) << Title(w);

    ASSERT_EQ(0, Key(w, 0x1B));
    EXPECT_EQ(0, p->Wait()) << p->Err();
}

TEST_F(ViewerFilesDisplay, GridOpensAndCopiesFiles) {
    auto p = Lumora((dir_ / "pictures" / "a.png").string());
    const Window w = WaitForWindow();
    ASSERT_NE(0u, w) << p->Err();
    ASSERT_TRUE(WaitForTitle(w, "a.png - Lumora")) << Title(w);

    ASSERT_EQ(0, Key(w, 'G', true));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(0, Key(w, 0x27));  // Right: the cursor moves to b.png
    ASSERT_EQ(0, Key(w, 0x0D));  // Enter opens it
    EXPECT_TRUE(WaitForTitle(w, "b.png - Lumora")) << Title(w);

    ASSERT_EQ(0, Key(w, 'G', true));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(0, Key(w, 'A', true));
    ASSERT_EQ(0, Key(w, 'C', true));
    std::string list;
    WaitFor([&] {
        list = Run("timeout 5 xclip -selection clipboard -t text/uri-list -o 2>/dev/null");
        return list.find("c.png") != std::string::npos;
    });
    for (const char* name : {"a.png", "b.png", "c.png"})
        EXPECT_NE(std::string::npos, list.find("file://" + (dir_ / "pictures" / name).string()))
            << name << " in " << list;

    ASSERT_EQ(0, Key(w, 0x1B));  // Esc leaves the grid
    ASSERT_EQ(0, Key(w, 0x1B));  // and then the window
    EXPECT_EQ(0, p->Wait()) << p->Err();
}

}  // namespace
}  // namespace lumora
