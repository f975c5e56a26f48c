// Shared fixture of the viewer's tests on a virtual X server (run under xvfb-run): the built
// Lumora run as a child process with private folders and instance (LumoraProcessTest), a viewer
// window opened in the test's own process (ViewerWindowTest), and the small tools both use:
// solid pictures, pixels of captures, waiting with a time limit.
//
// Xlib stays out of this header (its macros None, Bool and Status clash with ordinary names):
// windows are named by their X11 ids, and a test that calls Xlib itself includes it last.
//
// Index: [SECTION] Pictures, pixels and waiting; The built program on X; A window in this process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../app/process/ChildProcess.h"
#include "app/LumoraApp.h"
#include "image/DecodedImage.h"
#include "support/ScopedEnv.h"
#include "viewer/ViewerWindow.h"
#include "window/Window.h"

struct _XDisplay;  // Xlib's Display

namespace lumora::testing {

// [SECTION] Pictures, pixels and waiting ---------------------------------------------------------

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c);

// A PNG of one colour, written whole.
void WriteSolidPng(const std::filesystem::path& path, int width, int height, uint8_t r, uint8_t g,
                   uint8_t b, uint8_t a = 255);
// One pixel of a decoded picture; the point must lie inside it.
Rgb PixelAt(const DecodedImage& image, int x, int y);
// The same as 0xRRGGBB; 0xDEADBEEF for a point outside the picture.
unsigned long HexAt(const DecodedImage& image, int x, int y);
// The point in the middle of the picture, as 0xRRGGBB.
unsigned long CentreOf(const DecodedImage& image);

// A whole file as text ("" when it cannot be read).
std::string ReadText(const std::filesystem::path& path);
// A shell command's exit code (128 when it did not exit normally), or its standard output.
int RunCommand(const std::string& command);
std::string CommandOutput(const std::string& command);
// The clipboard as another program reads it (xclip, at most 5 s), in a type when one is given.
std::string ClipboardText(const std::string& type = "");

// Asks `done` until it holds or the time is up; its last answer.
template <class F>
bool WaitFor(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return done();
}

// [SECTION] The built program on X ---------------------------------------------------------------

// An X11 window id (Xlib's Window).
using WindowId = unsigned long;

// 0xRRGGBB of a window pixel as the screen shows it; 0xDEADBEEF when it cannot be read.
unsigned long ScreenPixel(_XDisplay* x, WindowId w, int px, int py);

// Keys with a modifier held, as lumora-drive sends them.
enum class Mod { None, Ctrl, Shift };

// Each case gets its own instance name and a scratch folder holding the program's data, runtime
// folder, XDG data (its trash) and temporary files, removed at the end; Lumora runs there.
class LumoraProcessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The environment of this case's runs.
    std::map<std::string, std::string> Env() const;
    // The exercise messages on (keys and captures from lumora-drive), captures to ShotPath(),
    // plus `extra`.
    std::map<std::string, std::string> Exercise(
        const std::map<std::string, std::string>& extra = {}) const;
    // Starts the built Lumora with these arguments; `extra` adds to or overrides Env(), and
    // the variables in `unset` are not given at all.
    std::unique_ptr<ChildProcess> Lumora(std::vector<std::string> args,
                                         const std::map<std::string, std::string>& extra = {},
                                         const std::vector<std::string>& unset = {});
    std::string ShotPath() const { return (dir_ / "shot.png").string(); }

    // The outside driver (keys through XTEST, exercise captures); its exit code.
    static int Drive(const std::string& arguments);
    static int Key(WindowId w, int vk, Mod mod = Mod::None);
    // A capture of the window's next frame as the program drew it (needs Exercise()).
    DecodedImage Shot(WindowId w);

    // Mapped top-level windows of this case's Lumora, in stacking order.
    std::vector<WindowId> Windows();
    // Waits up to `ms` for `count` windows; how many there were at the end.
    size_t WaitForWindows(size_t count, int ms = 20000);
    // The first window, waited for up to 20 s; 0 when none came.
    WindowId WaitForWindow();
    std::string Title(WindowId w);
    // Waits up to 10 s for the window's title.
    bool WaitForTitle(WindowId w, const std::string& title);

    // Waits up to 10 s for the centre of the window on screen to show a colour.
    bool WaitForCentre(WindowId w, unsigned long rgb);
    // Moves the pointer to a point of the window; presses and releases the left button.
    void PointAt(WindowId w, int x, int y);
    void Click();

    _XDisplay* x_ = nullptr;
    std::string instance_;
    std::filesystem::path dir_;
};

// [SECTION] A window in this process -------------------------------------------------------------

// Dispatches this thread's messages until `done` or 20 s passed.
template <class F>
bool PumpUntil(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    win::MSG msg;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (win::PeekMessage(&msg))
            win::DispatchMessage(&msg);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
// Dispatches messages for a while.
void PumpFor(std::chrono::milliseconds time);

// A key as the exercise driver sends it (the window opened with LUMORA_EXERCISE=1).
void SendKey(const ViewerWindow& window, int32_t vk, bool ctrl = false);

// A quiet LumoraApp whose data (the placement the last close saves) goes to a scratch folder,
// never the user's; the windows it opened are destroyed and the folder removed at the end.
// Gives this test process a desktop of its own, once and before the window layer starts: no
// session bus (the window layer connects at its start, and on a machine with dbus-x11 libdbus
// would otherwise autolaunch one through the X server, whose portal then answers the dialogs the
// tests expect to be missing, or waits for a click), and private runtime, config and data folders
// (the portal's bus lookup, mimeapps.list, the Trash). A test that wants a bus starts its own.
void PrivateDesktopWorld();

class ViewerWindowTest : public ::testing::Test {
protected:
    // Before any Xlib call: the GPU layer uses the display from threads of its own. The
    // process's desktop world is made first (see PrivateDesktopWorld).
    static void SetUpTestSuite() {
        PrivateDesktopWorld();
        win::PrepareThreads();
    }
    void SetUp() override;
    void TearDown() override;

    LumoraApp& App();
    std::shared_ptr<ViewerWindow> Open(const WindowRequest& request);
    // A window showing a solid w x h picture written to dir_/name, after its first frame; null
    // when no frame was presented in time.
    std::shared_ptr<ViewerWindow> ShowSolidPicture(const std::string& name, int width, int height,
                                                   uint8_t r, uint8_t g, uint8_t b);

    std::filesystem::path dir_;

private:
    std::optional<test::ScopedEnv> quietCrash_, data_;
    std::unique_ptr<LumoraApp> app_;
    std::vector<std::shared_ptr<ViewerWindow>> windows_;
};

}  // namespace lumora::testing
