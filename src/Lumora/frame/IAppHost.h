// What a viewer window needs of the application object that made it: the shared device, the
// window list and frame turns, the open and hand-over requests, the services made on first use and
// the ends a window's failure takes. The windows see only this contract, so the window code never
// includes the program's top (app/), which makes the windows; LumoraApp implements it and says
// what each call does and on which thread.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "frame/FrameScheduler.h"
#include "frame/OpenRouter.h"
#include "frame/SharedGpu.h"
#include "frame/WindowRegistry.h"
#include "image/DecodedImage.h"
#include "window/Window.h"

namespace lumora {

struct Options;
class ThumbnailStore;
class UpdateService;
class ViewerWindow;
struct WindowSettings;

// The device could not be rebuilt (no device could be made, or it was lost again past the
// nested limit). Not a loss itself: it takes the crash path instead of another rebuild.
class GpuRecoveryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IAppHost {
public:
    using Window = ViewerWindow*;

    virtual ~IAppHost() = default;

    // The process's command line.
    virtual const Options& LaunchOptions() const = 0;
    virtual SharedGpu& Gpu() = 0;
    virtual WindowRegistry<Window>& Windows() = 0;
    virtual FrameScheduler<Window>& Frames() = 0;
    virtual OpenRouter& Router() = 0;

    // Made on first use and kept for the process's life.
    virtual ThumbnailStore& Thumbnails() = 0;
    virtual bool HasThumbnails() const = 0;
    virtual UpdateService& Updates() = 0;
    virtual bool HasUpdates() const = 0;

    // False for measurement runs and the self-test: they never write the settings file.
    virtual bool MaySaveSettings() const = 0;
    // Once-per-process notices the windows give: whichever window gives one first sets it.
    bool ReportNoticeDone = false;
    bool AutoCheckDone = false;

    virtual void Open(OpenKind kind, const std::optional<std::string>& path, ViewerWindow& window,
                      DecodedImagePtr image) = 0;
    virtual void HandOver(const std::optional<std::string>& path) = 0;
    virtual void OpenWaitingWindows() = 0;
    // Hands the hand-overs queued while no window could take them to the windows, in order.
    virtual void TakeHandOvers() = 0;

    virtual void Activated(ViewerWindow& window) = 0;
    // True when it was the last window.
    virtual bool WindowClosed(ViewerWindow& window) = 0;
    virtual void CloseAll() = 0;
    virtual void Rebalance() = 0;

    virtual void EndFrame(ViewerWindow& window) = 0;
    virtual bool AdoptHardware() = 0;
    // Throws GpuRecoveryError when the rebuild fails.
    virtual void RecoverGpu(int32_t generation) = 0;

    virtual std::pair<win::HICON, win::HICON> Icons() = 0;
    virtual void SettingChanged(const std::string& key) = 0;
    // The placement the last window's close would save, as it is now (the active window tells
    // it whenever it moves, sizes or is activated); kept for the exit of a lost display, which
    // may not ask the X server.
    virtual void NoteClosePlacement(const WindowSettings&) {}

    virtual void Quit(int code) = 0;
    virtual void MarkFailed() = 0;
    // The last-resort failure path (crash file, stored report, message box); the caller then
    // quits.
    virtual void ReportCrash(std::exception_ptr error) = 0;

    // GetTickCount64: CLOCK_MONOTONIC in milliseconds.
    static int64_t TickCount();
    // The file in a reused window: nothing when the path is none or names no existing file.
    static bool FileExists(const std::optional<std::string>& path);
};

}  // namespace lumora
