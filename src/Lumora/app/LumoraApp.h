// The application object: every viewer window of the process (at most 16) on one UI thread,
// the queue of windows waiting to open, the frame scheduler that lets one window draw at a
// time, the shared GPU device with the hand-over from the start-up software device to the
// hardware device, and the services made on first use (thumbnail store, update service).
// It decides where an opened picture goes, shares the caches out among the windows and turns
// a lost device into one rebuild for all windows.
//
// Threads: everything runs on the UI thread except PostToAll and PostToAny, which the
// hardware task's continuation and the thumbnail workers call. Those read only the handle
// snapshot and the last active handle, which live in a block that posted callbacks share and
// that the UI thread replaces whole, so no lock is taken and no thread reads a freed window.
//
// Window lifetime: a window joins the registry when it has started and leaves it, the handle
// snapshot and the scheduler at WM_DESTROY; its object is deleted after WM_NCDESTROY. Nothing
// here holds a window past its WM_DESTROY.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/HardwareTakeover.h"
#include "base/UserSettings.h"
#include "frame/FrameScheduler.h"
#include "frame/GpuDevice.h"
#include "frame/IAppHost.h"
#include "frame/OpenRouter.h"
#include "frame/SharedGpu.h"
#include "frame/WindowLimits.h"
#include "frame/WindowRegistry.h"
#include "frame/WindowRequest.h"
#include "startup/Options.h"
#include "window/Window.h"

namespace lumora {

class StartupWork;
class ThumbnailStore;
class UpdateService;
class ViewerWindow;

// Messages of the application frame (posted with wParam and lParam 0).
namespace appmsg {
constexpr win::UINT AdoptHardware = win::WM_APP + 1;
constexpr win::UINT OpenWaiting = win::WM_APP + 20;
constexpr win::UINT ThumbnailsReady = win::WM_APP + 21;
constexpr win::UINT HardwareAdopted = win::WM_APP + 22;
constexpr win::UINT HandOvers = win::WM_APP + 23;
}  // namespace appmsg

class LumoraApp final : public IAppHost {
public:
    using WindowFactory =
        std::function<std::shared_ptr<ViewerWindow>(LumoraApp&, const WindowRequest&)>;

    // Without a shared device, makes one that starts on WARP (the start-up work's device when
    // Run is given one, else a new one), rebuilds on hardware and falls back to WARP. Nothing is
    // made on the GPU here.
    LumoraApp(lumora::Options options, std::string dataFolder,
              std::shared_ptr<SharedGpu> gpu = nullptr);
    // Disposes the thumbnail store (joining its workers) before anything it calls goes away.
    ~LumoraApp();
    LumoraApp(const LumoraApp&) = delete;
    LumoraApp& operator=(const LumoraApp&) = delete;

    const lumora::Options Options;
    const lumora::Options& LaunchOptions() const override { return Options; }
    const std::string& DataFolder() const { return dataFolder_; }
    SharedGpu& Gpu() override { return *gpu_; }
    WindowRegistry<Window>& Windows() override { return windows_; }
    FrameScheduler<Window>& Frames() override { return frames_; }
    OpenRouter& Router() override { return router_; }
    HardwareTakeover<std::shared_ptr<GpuDevice>>& Hardware() { return hardware_; }
    void SetHardware(HardwareTakeover<std::shared_ptr<GpuDevice>> takeover) {
        hardware_ = std::move(takeover);
    }
    int32_t WaitingCount() const { return static_cast<int32_t>(waiting_.size()); }

    // Made on first use and kept for the process's life.
    ThumbnailStore& Thumbnails() override;
    // A store as the program runs it (its workers, budgets and decode into the thumbnail box),
    // calling `wake` after each path; Thumbnails() makes its one with this.
    static std::unique_ptr<ThumbnailStore> MakeThumbnailStore(std::function<void()> wake);
    bool HasThumbnails() const override { return thumbnails_ != nullptr; }
    UpdateService& Updates() override;
    bool HasUpdates() const override { return updates_ != nullptr; }

    // False for measurement runs and the self-test: they never write the settings file.
    bool MaySaveSettings() const override;

    // Opens the first window and runs the message loop; returns the quit code.
    int Run(std::shared_ptr<StartupWork> work);

    // A window asks to open a path (dialog, drop, the new-window commands, a grid click).
    void Open(OpenKind kind, const std::optional<std::string>& path, ViewerWindow& window,
              DecodedImagePtr image) override;
    // A path (or none: only bring a window to the front) from a second instance.
    void HandOver(const std::optional<std::string>& path) override;
    // The same for a path that reached the process at `arrived` (TickCount): a burst is judged
    // by arrival, so a UI thread busy opening the previous window, or a primary still starting,
    // does not turn the next path into a reuse. False when no window can take it yet.
    bool HandOver(const std::optional<std::string>& path, int64_t arrived);

    // Any thread: what the single-instance listener calls for each hand-over. It stamps the
    // arrival, queues it and wakes a window; false (refused, the sender retries) only when the
    // queue is full or the process is ending. Accepted paths are never dropped: they wait for
    // the first window, and those left when the last window closes go to a fresh start.
    std::function<bool(const std::optional<std::string>& path)> HandOverSink() const;
    // UI thread: hands the queued paths to the windows, in arrival order.
    void TakeHandOvers() override;
    void Request(WindowRequest request);
    void OpenWaitingWindows() override;
    // Makes the window of a request; the program's windows by default. Tests put their own.
    WindowFactory MakeWindow;

    void Activated(ViewerWindow& window) override;
    // True when it was the last window.
    bool WindowClosed(ViewerWindow& window) override;
    void CloseAll() override;
    void Rebalance() override;

    // Any thread.
    void PostToAll(win::UINT message) const;
    void PostToAny(win::UINT message) const;

    // After every frame a window drew, also a failed one.
    void EndFrame(ViewerWindow& window) override;
    // Between frames and at most once; true when the windows moved to the hardware device, or
    // when the current device took the hardware role because the hardware device is the same
    // software renderer (SameSoftwareRenderer).
    bool AdoptHardware() override;
    // A hardware device made on the same software renderer (llvmpipe, on a machine without a
    // GPU) as the current device: adopting it changes nothing the windows draw with.
    static bool SameSoftwareRenderer(const GpuDevice& current, const GpuDevice& hardware);
    // A loss seen by code that drew with device generation `generation`. Throws
    // GpuRecoveryError when the rebuild fails.
    void RecoverGpu(int32_t generation) override;

    // The program's large (256 px) and small (32 px) icons from lumora.png beside the program,
    // decoded once; nulls when it is missing or unreadable, never retried.
    std::pair<win::HICON, win::HICON> Icons() override;
    void SettingChanged(const std::string& key) override;
    void NoteClosePlacement(const WindowSettings& placement) override;
    static win::HWND HandleOf(const ViewerWindow* window);
    std::shared_ptr<ViewerWindow> FirstWindow() const { return first_.lock(); }

    // The ends a window's failure takes; the code is kept for the tests.
    void Quit(int code) override;
    // Something the run was asked to do failed without ending it: the exit code is 1 instead of
    // 0 when the last window closes.
    void MarkFailed() override { failed_ = true; }
    std::optional<int> QuitCode() const { return quitCode_; }

    // Program::ReportCrash.
    void ReportCrash(std::exception_ptr error) override;

    // The handle snapshot and last active handle, shared with callbacks on other threads.
    struct Targets {
        std::atomic<std::shared_ptr<const std::vector<win::HWND>>> Handles;
        std::atomic<win::HWND> LastActive{0};
        // Hand-overs accepted and not yet taken by a window; refused once closed.
        struct Arrival {
            std::optional<std::string> Path;
            int64_t Tick = 0;
        };
        std::mutex HandOverLock;
        std::deque<Arrival> HandOvers;
        bool HandOversClosed = false;
    };
    static constexpr size_t kMaxQueuedHandOvers = 256;

private:
    void OpenReused(ViewerWindow& window, const std::string& path);
    static bool IsLive(const std::shared_ptr<ViewerWindow>& window);
    void Toast(ViewerWindow& window, const std::string& text);
    static void PostTo(const Targets& targets, win::UINT message, bool all);
    // At the end: no more hand-overs; those not taken start the program afresh.
    void CloseHandOvers();

    std::string dataFolder_;
    std::shared_ptr<SharedGpu> gpu_;
    std::shared_ptr<Targets> targets_ = std::make_shared<Targets>();
    std::deque<WindowRequest> waiting_;
    FrameScheduler<Window> frames_;
    WindowRegistry<Window> windows_;
    OpenRouter router_;
    HardwareTakeover<std::shared_ptr<GpuDevice>> hardware_;
    std::shared_ptr<StartupWork> work_;
    // The start-up work's software device until the first window takes it (shared with the
    // device holder's first factory).
    std::shared_ptr<Task<std::shared_ptr<GpuDevice>>> startDevice_ =
        std::make_shared<Task<std::shared_ptr<GpuDevice>>>();
    std::weak_ptr<ViewerWindow> first_;
    std::unique_ptr<ThumbnailStore> thumbnails_;
    std::unique_ptr<UpdateService> updates_;
    std::optional<std::pair<win::HICON, win::HICON>> icons_;
    std::optional<int> quitCode_;
    bool failed_ = false;
    // What NoteClosePlacement was told last, shared with the exit of a lost display, which reads
    // it on whichever thread met the loss.
    using PlacementSlot = std::atomic<std::shared_ptr<const WindowSettings>>;
    std::shared_ptr<PlacementSlot> closePlacement_ = std::make_shared<PlacementSlot>();
};

}  // namespace lumora
