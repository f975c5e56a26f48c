// A viewer window in this process on a virtual X server (run under xvfb-run), met as a new user
// meets it: text pastes into its prompt from another program's clipboard (Ctrl+V and
// Shift+Insert), the file-manager commands say what is missing on a bare system instead of doing
// nothing and what a failing xdg-open answered, settings reset from a damaged file are told once,
// a DPI change keeps the window on its monitor and a round trip its size, a failure cut short
// in the bar is read whole in a tooltip, and in the grid the sentence a key came to is seen over
// the cells.
//
// Xlib comes last (see ViewerTestSupport.h).
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ViewerTestSupport.h"
#include "base/SettingsStore.h"
#include "browse/ImageSession.h"
#include "decode/ImageDecoder.h"
#include "files/ShellOps.h"
#include "imaging/jxr/HelperRun.h"
#include "startup/Options.h"
#include "startup/StartupWork.h"
#include "support/ScopedEnv.h"
#include "ui/ImGuiRenderer.h"
#include "ui/Palette.h"
#include "ui/UiKit.h"
#include "ui/VirtualKeys.h"
#include "viewer/ViewerFiles.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace lumora::testing;
using namespace std::chrono_literals;

class ViewerWindowDisplay : public ViewerWindowTest {
protected:
    // A window showing a small picture of dir_/name, after its first frame.
    std::shared_ptr<ViewerWindow> ShowPicture(const std::string& name) {
        return ShowSolidPicture(name, 64, 48, 40, 90, 200);
    }
};

bool RunCommand(ViewerWindow& window, const char* id) {
    const CommandRegistry::CommandPtr command = window.Commands.Find(id);
    if (!command) return false;
    CommandRegistry::Run(*command);
    return true;
}

TEST_F(ViewerWindowDisplay, TextFromAnotherProgramPastesIntoThePrompt) {
    if (std::system("command -v xclip > /dev/null") != 0) GTEST_SKIP() << "no xclip";
    const auto window = ShowPicture("beach.png");
    ASSERT_TRUE(window);
    const struct {
        const char* offered;
        bool shiftInsert;
        const char* stem;
    } cases[] = {{"sunset at the pier", false, "sunset at the pier"},
                 {"line one\nline two", true, "line oneline two"}};  // breaks are dropped
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        const fs::path in = dir_ / "clip.txt";
        std::ofstream(in) << c.offered;
        ASSERT_EQ(0, std::system(("xclip -i -selection clipboard -t UTF8_STRING '" + in.string() +
                                  "' > /dev/null 2>&1 < /dev/null")
                                     .c_str()));
        ASSERT_TRUE(WaitFor([&] { return ClipboardText("UTF8_STRING") == c.offered; }));

        // F2: the rename prompt with the stem selected; the paste replaces it.
        ASSERT_TRUE(RunCommand(*window, "rename"));
        ASSERT_TRUE(window->Prompt.IsOpen());
        EXPECT_EQ("beach", window->Prompt.Text());
        if (c.shiftInsert)
            window->ProcessKey(Vk::Insert, true, false, true, false);
        else
            window->ProcessKey('V', true, true, false, false);
        window->ProcessKey(c.shiftInsert ? Vk::Insert : 'V', false, false, false, false);
        EXPECT_EQ(c.stem, window->Prompt.Text());
        window->Prompt.Close();
    }
}

TEST_F(ViewerWindowDisplay, FileManagerCommandsSayWhatIsMissing) {
    // No program on PATH: no file manager, no xdg-open. The process has no session bus from its
    // start (PrivateDesktopWorld), so no portal either: a bus address set only now would come
    // too late, as libdbus keeps the address it read when the window layer first connected.
    ASSERT_STREQ("disabled:", std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    const test::ScopedEnv path("PATH", (dir_ / "empty").string());
    fs::create_directories(dir_ / "empty");
    const auto window = ShowPicture("dune.png");
    ASSERT_TRUE(window);
    const struct {
        const char* command;
        const char* toast;
    } cases[] = {{"reveal", ShellOps::kNoFileManager}, {"open-with", ShellOps::kNoChooser}};
    for (const auto& c : cases) {
        window->Toast.reset();
        ASSERT_TRUE(RunCommand(*window, c.command)) << c.command;
        PumpUntil([&] { return window->Toast.has_value(); });
        EXPECT_EQ(c.toast, window->Toast.value_or("(nothing)")) << c.command;
    }
}

// An xdg-open that is there but finds no way to open the folder ("no method available", exit
// 3): Ctrl+E says so in the bar once it has ended, instead of nothing; one that ends with 0 is
// done and says nothing.
TEST_F(ViewerWindowDisplay, ShowInFolderTellsWhatXdgOpenAnswered) {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    const test::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    const auto window = ShowPicture("dune.png");
    ASSERT_TRUE(window);
    const struct {
        int code;
        std::optional<std::string> toast;
    } cases[] = {
        {3,
         "Could not show the file in its folder: xdg-open found no program on this desktop that "
         "opens it."},
        {0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const fs::path ended = dir_ / "xdg-open.ended";
        fs::remove(ended);
        const fs::path fake = bin / "xdg-open";
        std::ofstream(fake) << "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" "
                               ">&2\ntouch '"
                            << ended.string() << "'\nexit " << c.code << "\n";
        fs::permissions(fake, fs::perms::owner_all);
        window->Toast.reset();
        window->ProcessKey('E', true, true, false, false);
        window->ProcessKey('E', false, false, false, false);
        ASSERT_TRUE(PumpUntil([&] { return fs::exists(ended); }));
        if (c.toast) {
            EXPECT_TRUE(PumpUntil([&] { return window->Toast.has_value(); }));
        } else {
            PumpFor(300ms);
        }
        EXPECT_EQ(c.toast, window->Toast);
    }
}

TEST_F(ViewerWindowDisplay, ResetSettingsAreToldOnceInTheFirstWindow) {
    const fs::path file = dir_ / "settings.json";
    std::ofstream(file) << "{\"fit\": \"fit-all\",";  // cut off by a hand edit
    SettingsStore::Load(file.string());
    const auto first = ShowPicture("a.png");
    ASSERT_TRUE(first);
    EXPECT_EQ(
        "Your settings could not be read; they were reset. The old file is settings.json.damaged.",
        first->Toast.value_or("(nothing)"));
    EXPECT_TRUE(fs::exists(dir_ / "settings.json.damaged"));
    const auto second = ShowPicture("b.png");
    ASSERT_TRUE(second);
    EXPECT_NE(first->Toast, second->Toast.value_or(""));
    SettingsStore::Current() = UserSettings{};
}

// Sets the X resources' Xft.dpi (as a desktop's settings daemon does) for the scope, the old
// resources back at its end.
class XftDpi {
public:
    explicit XftDpi(int dpi) : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        atom_ = XInternAtom(display_, "RESOURCE_MANAGER", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom_, 0, 1 << 20, False,
                               XA_STRING, &type, &format, &count, &after, &data) == Success &&
            data) {
            old_ = std::string(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        Set("Xft.dpi:\t" + std::to_string(dpi) + "\n");
    }
    ~XftDpi() {
        if (!display_) return;
        if (old_) {
            Set(*old_);
        } else {
            XDeleteProperty(display_, DefaultRootWindow(display_), atom_);
            XSync(display_, False);
        }
        XCloseDisplay(display_);
    }
    bool Ok() const { return display_ != nullptr; }
    // Another value within the scope; the old resources still come back at its end.
    void Change(int dpi) { Set("Xft.dpi:\t" + std::to_string(dpi) + "\n"); }

private:
    void Set(const std::string& text) {
        XChangeProperty(display_, DefaultRootWindow(display_), atom_, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
        XSync(display_, False);
    }
    Display* display_;
    Atom atom_ = 0;
    std::optional<std::string> old_;
};

// The work area of the monitor the window is on.
win::RECT WorkArea(const ViewerWindow& window) {
    win::MONITORINFO monitor{};
    EXPECT_TRUE(win::GetMonitorInfo(
        win::MonitorFromWindow(window.Handle(), win::MONITOR_DEFAULTTONEAREST), &monitor));
    return monitor.rcWork;
}

TEST_F(ViewerWindowDisplay, ADpiChangeKeepsTheWindowOnItsMonitor) {
    const auto window = ShowPicture("wide.png");
    ASSERT_TRUE(window);
    const win::RECT work = WorkArea(*window);
    // Near the right edge: 1.5 times its width no longer fits there.
    win::SetWindowPos(window->Handle(), 0, work.right - 1100 - 20, work.top + 40, 1100, 700,
                      win::SWP_NOZORDER | win::SWP_NOACTIVATE);
    PumpFor(300ms);
    {
        XftDpi dpi(144);
        ASSERT_TRUE(dpi.Ok());
        ASSERT_TRUE(PumpUntil([&] { return window->Scale == 1.5f; }));
        PumpFor(300ms);
        win::RECT r;
        ASSERT_TRUE(win::GetWindowRect(window->Handle(), &r));
        EXPECT_GE(r.left, work.left);
        EXPECT_GE(r.top, work.top);
        EXPECT_LE(r.right, work.right);
        EXPECT_LE(r.bottom, work.bottom);
        EXPECT_GT(r.right - r.left, 1100);  // it did grow
    }
    ASSERT_TRUE(PumpUntil([&] { return window->Scale == 1.0f; }));
}

// DPI round trips on a real window: the work area clamps the way up, and the window still comes
// back to the size it had (it once ended at 960 x 540 after 192, 120, 96).
TEST_F(ViewerWindowDisplay, DpiRoundTripsComeBackToTheWindowsSize) {
    const auto window = ShowPicture("wide.png");
    ASSERT_TRUE(window);
    const win::RECT work = WorkArea(*window);
    const std::vector<int> trips[] = {{192, 120, 96}, {144, 96}, {120, 192, 96}};
    for (const std::vector<int>& trip : trips) {
        SCOPED_TRACE(::testing::PrintToString(trip));
        win::SetWindowPos(window->Handle(), 0, work.left + 40, work.top + 40, 1100, 720,
                          win::SWP_NOZORDER | win::SWP_NOACTIVATE);
        PumpFor(300ms);
        XftDpi dpi(trip.front());
        ASSERT_TRUE(dpi.Ok());
        for (const int step : trip) {
            dpi.Change(step);
            ASSERT_TRUE(PumpUntil([&] { return window->Scale == step / 96.0f; })) << step;
            PumpFor(200ms);
            win::RECT r;
            ASSERT_TRUE(win::GetWindowRect(window->Handle(), &r));
            EXPECT_LE(r.right, work.right) << step;
            EXPECT_LE(r.bottom, work.bottom) << step;
        }
        win::RECT r;
        ASSERT_TRUE(win::GetWindowRect(window->Handle(), &r));
        EXPECT_EQ(1100, r.right - r.left);
        EXPECT_EQ(720, r.bottom - r.top);
    }
}

// At the window's default width a failure's sentence is cut in the bar; the pointer on it shows
// the whole sentence.
TEST_F(ViewerWindowDisplay, ACutFailureIsReadWholeUnderThePointer) {
    // A PNG cut off inside its picture data.
    WriteSolidPng(dir_ / "whole.png", 640, 480, 10, 200, 30);
    {
        std::ifstream in(dir_ / "whole.png", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(dir_ / "IMG_20240612_181522_holiday_at_the_sea.png", std::ios::binary)
            << bytes.substr(0, bytes.size() / 2);
    }
    std::map<std::string, std::pair<ImVec2, ImVec2>> rects;
    UiKit::SetRecorder([&](const std::string& name, ImVec2 min, ImVec2 max) {
        rects[name] = {min, max};
    });
    WindowRequest request;
    request.Path = (dir_ / "IMG_20240612_181522_holiday_at_the_sea.png").string();
    const std::shared_ptr<ViewerWindow> window = Open(request);
    ASSERT_TRUE(PumpUntil([&] { return window->ErrorText && window->Presented; }));
    ASSERT_EQ(ViewerWindow::kDefaultWidth, window->ClientWidth);
    window->Wake(2);
    ASSERT_TRUE(PumpUntil([&] { return rects.count("bar.status") != 0; }));
    const auto [min, max] = rects.at("bar.status");
    UiKit::SetRecorder(nullptr);

    auto tooltipShown = [&] {
        ImGuiContext* keep = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(window->Renderer->Context());
        bool shown = false;
        for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) shown = true;
        ImGui::SetCurrentContext(keep);
        return shown;
    };
    EXPECT_FALSE(tooltipShown());
    win::PostMessage(window->Handle(), win::WM_MOUSEMOVE, 0,
                     win::MAKELPARAM(static_cast<int32_t>((min.x + max.x) / 2),
                                     static_cast<int32_t>((min.y + max.y) / 2)));
    EXPECT_TRUE(PumpUntil(tooltipShown)) << *window->ErrorText;
}

// In the grid the bar tells the folder and the selection, so what a key came to (Ctrl+E with
// no file manager and no xdg-open, Ctrl+Shift+C) stands in the strip below the bar, over the
// grid's cells. Judged from the captured frame: the strip's text colour shows inside the
// rectangle the strip was drawn in; hidden behind the grid, the rectangle held only cells.
TEST_F(ViewerWindowDisplay, TheGridsSentenceIsSeenOverItsCells) {
    ASSERT_STREQ("disabled:", std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    const test::ScopedEnv path("PATH", (dir_ / "empty").string());
    fs::create_directories(dir_ / "empty");
    for (const char* name : {"b.png", "c.png", "d.png"})
        WriteSolidPng(dir_ / name, 64, 48, 200, 40, 40);
    const auto window = ShowPicture("a.png");
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return window->Session->Count() == 4; }));
    window->ProcessKey('G', true, true, false, false);
    window->ProcessKey('G', false, true, false, false);
    ASSERT_TRUE(window->Files->GridShown);

    const Rgb text{static_cast<int>(std::lround(Palette::TextBody.x * 255)),
                   static_cast<int>(std::lround(Palette::TextBody.y * 255)),
                   static_cast<int>(std::lround(Palette::TextBody.z * 255))};
    const struct {
        int32_t key;
        bool shift;
        const char* told;
    } cases[] = {
        {'E', false, ShellOps::kNoFileManager},
        {'C', true, "Path copied."},
    };
    int shot = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        window->Toast.reset();
        window->Wake(1);
        window->ProcessKey(c.key, true, true, c.shift, false);
        window->ProcessKey(c.key, false, true, c.shift, false);
        ASSERT_TRUE(PumpUntil([&] { return window->Toast.has_value(); }));
        // Kept in the bar however long the capture takes.
        win::KillTimer(window->Handle(), ViewerWindow::kToastTimer);
        EXPECT_EQ(c.told, *window->Toast);

        std::optional<std::pair<ImVec2, ImVec2>> strip;
        UiKit::SetRecorder([&](const std::string& name, ImVec2 min, ImVec2 max) {
            if (name == "bar.whole") strip = {min, max};
        });
        const fs::path frame = dir_ / ("grid-" + std::to_string(++shot) + ".png");
        window->ShotPath = frame.string();
        window->Wake(1);
        const bool captured = PumpUntil([&] { return fs::exists(frame); });
        UiKit::SetRecorder(nullptr);
        ASSERT_TRUE(captured);
        ASSERT_TRUE(strip) << "no strip was drawn";
        ASSERT_TRUE(window->Files->GridShown);

        const DecodedImage seen = ImageDecoder::Decode(frame.string(), {});
        const auto [min, max] = *strip;
        int inked = 0;
        for (int y = static_cast<int>(min.y); y < static_cast<int>(max.y); ++y)
            for (int x = static_cast<int>(min.x); x < static_cast<int>(max.x); ++x) {
                if (x >= seen.Width() || y >= seen.Height()) continue;
                const Rgb p = PixelAt(seen, x, y);
                if (std::abs(p.r - text.r) + std::abs(p.g - text.g) + std::abs(p.b - text.b) <= 24)
                    ++inked;
            }
        // Even "Path copied." inks a dozen pixels in the text's full colour; under the grid's
        // cells the rectangle held none.
        EXPECT_GE(inked, 8) << "strip " << min.x << "," << min.y << " - " << max.x << "," << max.y;
    }
}

// A first picture that fails: the bar says the sentence the file's failure gives (the one
// `convert` prints), never the step and code inside it, whether the decode failed slowly (the
// first frame waited for it) or at once: a text file, a one-byte file, a JPEG XR file whose
// decoder program takes its time and then fails.
TEST_F(ViewerWindowDisplay, AFailedFirstPictureShowsItsSentence) {
    struct Case {
        const char* name;
        std::string bytes;
        bool slowHelper;
    };
    std::string slowJxr("II\xBC\x01\x05", 5);
    slowJxr.resize(64, '\0');
    std::vector<Case> cases = {
        {"notes.tif", "Dear diary, today the pictures would not open.\n", false},
        {"one.gif", "G", false},
    };
#ifdef LUMORA_LINGERING_JXR_HELPER
    cases.push_back({"slow.jxr", slowJxr, true});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
#ifdef LUMORA_LINGERING_JXR_HELPER
        if (c.slowHelper) imaging::jxr::HelperPathOverride() = LUMORA_LINGERING_JXR_HELPER;
#endif
        std::string sentence;
        try {
            ImageDecoder::Decode(path.string(), {});
        } catch (const ImageDecodeException& e) {
            sentence = e.what();
        }
        ASSERT_FALSE(sentence.empty());
        Options options;
        options.File = path.string();
        options.WarpOnly = true;
        WindowRequest request;
        request.Path = path.string();
        request.Work = std::make_shared<StartupWork>(options);
        const std::shared_ptr<ViewerWindow> window = Open(request);
        ASSERT_TRUE(PumpUntil([&] { return window->Presented; }));
        // What the first frame showed, before any later decode of the session could replace it.
        const std::string shown = window->ErrorText.value_or("");
        EXPECT_EQ(shown, sentence);
        EXPECT_EQ(shown.find("failed (0x"), std::string::npos) << shown;
#ifdef LUMORA_LINGERING_JXR_HELPER
        imaging::jxr::HelperPathOverride().clear();
#endif
    }
}

}  // namespace
}  // namespace lumora
