// The application object. Sections: Construction, Run, Opening pictures and windows, Window
// bookkeeping, Posting from any thread, Frames and the device, Icons and settings.
#include "app/LumoraApp.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <new>

#include "app/Program.h"
#include "base/AppVersion.h"
#include "base/SettingsStore.h"
#include "browse/ImageSession.h"
#include "browse/ThumbnailStore.h"
#include "browse/ThumbnailTextures.h"
#include "canvas/ImageCanvas.h"
#include "common/Errors.h"
#include "decode/DecodeMemory.h"
#include "decode/ImageDecoder.h"
#include "reports/ErrorReports.h"
#include "startup/StartupWork.h"
#include "update/UpdateService.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerWindow.h"

extern char** environ;

namespace lumora {

namespace {

// The running program, for a fresh start of it; empty when it cannot be had.
std::string SelfPath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/') return {};
    return std::string(buf, static_cast<size_t>(n));
}

constexpr int32_t kThumbnailWorkers = 3;
constexpr int64_t kThumbnailBudget = 96 * WindowLimits::kMiB;
constexpr int32_t kThumbnailFailedLimit = 4096;
// What the thumbnail workers' decodes may hold at once. Three photos of up to 40 megapixels
// decode side by side; a picture whose decode needs more (a 16384 x 16384 PNG holds 1 GiB while
// it decodes) waits until it can decode alone, so a folder of them peaks near one such decode
// instead of three.
constexpr int64_t kThumbnailWorkingBudget = 512 * WindowLimits::kMiB;

std::string LimitText(const char* tail) {
    return "Lumora shows at most " + std::to_string(WindowLimits::kMaxWindows) + tail;
}

std::string ExecutableFolder() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return exe.parent_path().string();
}

// The sentence of a failure for a toast (no frames, no type names).
std::string MessageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

std::weak_ptr<ViewerWindow> WeakOf(ViewerWindow& window) {
    return std::static_pointer_cast<ViewerWindow>(window.weak_from_this().lock());
}

win::HICON IconAt(const std::string& path, int32_t side) {
    try {
        const DecodedImage image = ImageDecoder::Decode(path, DecodeRequest{side, side});
        return win::CreateIconFromRgba(image.Width(), image.Height(), image.Pixels().data());
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// [SECTION] Construction

LumoraApp::LumoraApp(lumora::Options options, std::string dataFolder,
                     std::shared_ptr<SharedGpu> gpu)
    : Options(std::move(options)), dataFolder_(std::move(dataFolder)), gpu_(std::move(gpu)) {
    if (!gpu_) {
        // The first device is the one the start-up work made beside the window, taken once;
        // it waits for what is left of its making, and a failure there fails the window's start
        // as a failed creation here would.
        auto first = [slot = startDevice_]() -> std::shared_ptr<GpuDevice> {
            if (!slot->Valid()) return GpuDevice::CreateWarp();
            const Task<std::shared_ptr<GpuDevice>> task = std::exchange(*slot, {});
            return task.Get();
        };
        gpu_ = std::make_shared<SharedGpu>(first, GpuDevice::CreateHardware, GpuDevice::CreateWarp);
    }
    targets_->Handles.store(std::make_shared<const std::vector<win::HWND>>());
    MakeWindow = [](LumoraApp& app, const WindowRequest& request) {
        return ViewerWindow::Open(app, request);
    };
}

LumoraApp::~LumoraApp() {
    // Its workers call PostToAll: they end before the rest of the object goes.
    thumbnails_.reset();
}

std::unique_ptr<ThumbnailStore> LumoraApp::MakeThumbnailStore(std::function<void()> wake) {
    const DecodeRequest box{ThumbnailStore::ThumbnailBox, ThumbnailStore::ThumbnailBox};
    return std::make_unique<ThumbnailStore>(
        [box](const std::string& path) { return ImageDecoder::Decode(path, box); }, std::move(wake),
        kThumbnailWorkers, kThumbnailBudget, kThumbnailFailedLimit,
        ThumbnailWorkingMemory{
            [box](const std::string& path) { return DecodeMemory::Estimate(path, box); },
            kThumbnailWorkingBudget});
}

ThumbnailStore& LumoraApp::Thumbnails() {
    if (!thumbnails_) {
        // The wake holds the shared handle block, never the application.
        std::shared_ptr<Targets> targets = targets_;
        thumbnails_ =
            MakeThumbnailStore([targets] { PostTo(*targets, appmsg::ThumbnailsReady, true); });
    }
    return *thumbnails_;
}

UpdateService& LumoraApp::Updates() {
    if (!updates_)
        updates_ = std::make_unique<UpdateService>(dataFolder_, AppVersion::Number(), "stable");
    return *updates_;
}

bool LumoraApp::MaySaveSettings() const {
    return !(Options.BenchOut || Options.Shot || Options.ExitAfterFirstFrame ||
             Options.ExitAfterHardware || Options.RunSelfTest);
}

void LumoraApp::ReportCrash(std::exception_ptr error) {
    Program::ReportCrash(error);
}

win::HWND LumoraApp::HandleOf(const ViewerWindow* window) {
    return window ? window->Handle() : 0;
}

bool LumoraApp::IsLive(const std::shared_ptr<ViewerWindow>& window) {
    return window && window->IsLive();
}

void LumoraApp::Quit(int code) {
    // The first end wins: a window that failed (1) is not turned into a clean exit (0) by the
    // close of the last window that follows.
    if (quitCode_) return;
    if (failed_ && code == 0) code = 1;
    quitCode_ = code;
    CloseHandOvers();
    win::PostQuitMessage(code);
}

// [SECTION] Run

int LumoraApp::Run(std::shared_ptr<StartupWork> work) {
    work_ = work;
    if (MaySaveSettings()) {
        // A lost display ends the process from whichever thread meets it (window layer), with
        // no X call on the way: the last window's close is saved from what the windows noted.
        win::SetDisplayLossSave([placement = closePlacement_] {
            const std::shared_ptr<const WindowSettings> where = placement->load();
            const std::shared_ptr<const UserSettings> kept = SettingsStore::LastKept();
            if (!where || !kept) return;
            UserSettings record = *kept;
            record.Window = *where;
            SettingsStore::Save(record);
        });
    }
    *startDevice_ = work->Device;
    hardware_ = HardwareTakeover<std::shared_ptr<GpuDevice>>(work->Hardware);
    WindowRequest first;
    if (Options.File)
        first.Path = std::filesystem::absolute(*Options.File).lexically_normal().string();
    first.Work = work;
    first_ = MakeWindow(*this, first);
    // Success or failure: the window decides (a failure only matters to --exit-after-hardware).
    std::shared_ptr<Targets> targets = targets_;
    work->Hardware.Then([targets](const Task<std::shared_ptr<GpuDevice>>&) {
        PostTo(*targets, appmsg::AdoptHardware, false);
    });
    const int code = Win32Window::RunMessageLoop();
    return quitCode_.value_or(code);
}

// [SECTION] Opening pictures and windows

void LumoraApp::Toast(ViewerWindow& window, const std::string& text) {
    window.ShowToast(text);
}

void LumoraApp::OpenReused(ViewerWindow& window, const std::string& path) {
    window.OpenPath(path);
}

void LumoraApp::Open(OpenKind kind, const std::optional<std::string>& path, ViewerWindow& window,
                     DecodedImagePtr image) {
    const OpenTarget target = router_.Route(kind, TickCount(), windows_.Count() + WaitingCount());
    switch (target) {
        case OpenTarget::NewWindow: {
            WindowRequest request;
            request.Path = path;
            request.Image = std::move(image);
            request.Spawner = WeakOf(window);
            Request(std::move(request));
            break;
        }
        case OpenTarget::AtLimit:
            Toast(window, LimitText(" windows. Close one first."));
            break;
        case OpenTarget::Reuse:
            if (FileExists(path)) OpenReused(window, *path);
            break;
    }
}

std::function<bool(const std::optional<std::string>&)> LumoraApp::HandOverSink() const {
    return [targets = targets_](const std::optional<std::string>& path) {
        {
            std::lock_guard lock(targets->HandOverLock);
            if (targets->HandOversClosed || targets->HandOvers.size() >= kMaxQueuedHandOvers)
                return false;
            targets->HandOvers.push_back({path, TickCount()});
        }
        // No window yet: the first one takes the queue when it has started.
        PostTo(*targets, appmsg::HandOvers, false);
        return true;
    };
}

void LumoraApp::TakeHandOvers() {
    for (;;) {
        Targets::Arrival next;
        {
            std::lock_guard lock(targets_->HandOverLock);
            if (targets_->HandOvers.empty()) return;
            next = targets_->HandOvers.front();
        }
        if (!HandOver(next.Path, next.Tick)) return;  // stays first in the queue
        std::lock_guard lock(targets_->HandOverLock);
        if (!targets_->HandOvers.empty()) targets_->HandOvers.pop_front();
    }
}

void LumoraApp::CloseHandOvers() {
    std::deque<Targets::Arrival> left;
    {
        std::lock_guard lock(targets_->HandOverLock);
        targets_->HandOversClosed = true;
        left.swap(targets_->HandOvers);
    }
    // Accepted, but the last window closed first: each starts the program afresh, which
    // becomes the primary once this process has ended.
    const std::string program = SelfPath();
    if (program.empty()) return;
    for (const Targets::Arrival& a : left) {
        if (!a.Path || a.Path->empty()) continue;
        std::vector<char*> argv{const_cast<char*>(program.c_str()),
                                const_cast<char*>(a.Path->c_str()), nullptr};
        pid_t pid = 0;
        ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    }
}

void LumoraApp::HandOver(const std::optional<std::string>& path) {
    HandOver(path, TickCount());
}

bool LumoraApp::HandOver(const std::optional<std::string>& path, int64_t arrived) {
    const std::optional<ViewerWindow*> target = windows_.LastActive();
    if (!target) return false;
    ViewerWindow& window = **target;
    if (!path || path->empty()) {
        window.BringToFront();
        return true;
    }
    const OpenTarget route =
        router_.Route(OpenKind::HandOver, arrived, windows_.Count() + WaitingCount());
    switch (route) {
        case OpenTarget::NewWindow: {
            WindowRequest request;
            request.Path = path;
            Request(std::move(request));
            break;
        }
        case OpenTarget::AtLimit:
            if (FileExists(path)) OpenReused(window, *path);
            Toast(window, LimitText(" windows; this picture opened here."));
            window.BringToFront();
            break;
        case OpenTarget::Reuse:
            if (FileExists(path)) OpenReused(window, *path);
            window.BringToFront();
            break;
    }
    return true;
}

void LumoraApp::Request(WindowRequest request) {
    const std::shared_ptr<ViewerWindow> spawner = request.Spawner.lock();
    waiting_.push_back(std::move(request));
    ViewerWindow* wake = IsLive(spawner) ? spawner.get() : windows_.LastActive().value_or(nullptr);
    if (wake && wake->Handle()) win::PostMessage(wake->Handle(), appmsg::OpenWaiting, 0, 0);
}

void LumoraApp::OpenWaitingWindows() {
    if (frames_.DeferOpen()) return;
    while (!waiting_.empty()) {
        WindowRequest request = std::move(waiting_.front());
        waiting_.pop_front();
        if (!IsLive(request.Spawner.lock())) {
            const std::optional<ViewerWindow*> last = windows_.LastActive();
            request.Spawner = last ? WeakOf(**last) : std::weak_ptr<ViewerWindow>();
        }
        try {
            const std::shared_ptr<ViewerWindow> window = MakeWindow(*this, request);
            if (window) window->BringToFront();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            // A window that failed because the display went away is the loss, not a fault.
            win::LeaveIfDisplayLost();
            const std::exception_ptr error = std::current_exception();
            ErrorReports::Record(dataFolder_, "window", error, std::string(), "");
            if (const std::optional<ViewerWindow*> last = windows_.LastActive())
                Toast(**last, "Could not open another window: " + MessageOf(error));
        }
    }
}

// [SECTION] Window bookkeeping

void LumoraApp::Activated(ViewerWindow& window) {
    windows_.Activated(&window);
    targets_->LastActive.store(HandleOf(windows_.LastActive().value_or(nullptr)));
}

bool LumoraApp::WindowClosed(ViewerWindow& window) {
    windows_.Remove(&window);
    const bool last = windows_.Count() == 0;
    gpu_->Remove(&window);
    if (thumbnails_) thumbnails_->Withdraw(&window);
    frames_.Forget(&window);
    Rebalance();
    if (last) return true;
    if (!waiting_.empty()) {
        if (const std::optional<ViewerWindow*> active = windows_.LastActive())
            win::PostMessage((*active)->Handle(), appmsg::OpenWaiting, 0, 0);
    }
    // A finished hardware device that nobody took (its message went to this window) is
    // offered again.
    if (hardware_.IsWaiting()) PostToAny(appmsg::AdoptHardware);
    return false;
}

void LumoraApp::CloseAll() {
    for (ViewerWindow* window : windows_.Snapshot())
        if (window->Handle()) win::PostMessage(window->Handle(), win::WM_CLOSE, 0, 0);
}

void LumoraApp::Rebalance() {
    const std::vector<ViewerWindow*> windows = windows_.Snapshot();
    const int64_t budget = WindowLimits::CacheBytesPerWindow(static_cast<int32_t>(windows.size()));
    int32_t showing = 0;
    for (ViewerWindow* w : windows)
        if (w->Files->ShowsThumbnails()) ++showing;
    const int32_t cap = WindowLimits::ThumbnailTexturesPerWindow(showing);
    auto handles = std::make_shared<std::vector<win::HWND>>();
    handles->reserve(windows.size());
    for (ViewerWindow* w : windows) {
        if (w->Session) w->Session->Previews().SetBudget(budget);
        w->Files->ThumbnailCap = cap;
        if (w->Files->Textures) {
            w->Files->Textures->SetCapacity(cap);
            if (w->Files->Textures->Count() > cap) w->Files->Textures->Trim(cap);
        }
        handles->push_back(w->Handle());
    }
    targets_->Handles.store(std::move(handles));
    targets_->LastActive.store(HandleOf(windows_.LastActive().value_or(nullptr)));
}

// [SECTION] Posting from any thread

void LumoraApp::PostTo(const Targets& targets, win::UINT message, bool all) {
    const std::shared_ptr<const std::vector<win::HWND>> handles = targets.Handles.load();
    if (all) {
        if (handles)
            for (win::HWND h : *handles)
                win::PostMessage(h, message, 0, 0);
        return;
    }
    const win::HWND last = targets.LastActive.load();
    if (last && win::PostMessage(last, message, 0, 0)) return;
    if (!handles) return;
    for (win::HWND h : *handles)
        if (h && h != last && win::PostMessage(h, message, 0, 0)) return;
}

void LumoraApp::PostToAll(win::UINT message) const {
    PostTo(*targets_, message, true);
}

void LumoraApp::PostToAny(win::UINT message) const {
    PostTo(*targets_, message, false);
}

// [SECTION] Frames and the device

void LumoraApp::EndFrame(ViewerWindow& window) {
    lumora::AfterFrame<Window> after;
    if (!frames_.End(&window, after)) return;
    for (ViewerWindow* w : after.Repaint)
        if (w->IsLive()) w->Invalidate();
    if (after.LostGeneration) RecoverGpu(*after.LostGeneration);
    if (after.OpenWindows) {
        if (const std::optional<ViewerWindow*> last = windows_.LastActive())
            win::PostMessage((*last)->Handle(), appmsg::OpenWaiting, 0, 0);
    }
    if (hardware_.IsWaiting()) AdoptHardware();
}

bool LumoraApp::SameSoftwareRenderer(const GpuDevice& current, const GpuDevice& hardware) {
    return hardware.IsHardware() && current.AdapterName() == hardware.AdapterName() &&
           ImageCanvas::IsSoftwareRenderer(current.AdapterName());
}

bool LumoraApp::AdoptHardware() {
    const Task<std::shared_ptr<GpuDevice>>& task = hardware_.Source();
    // A run that waits for the hardware device cannot go on without one: it ends with 1
    // instead of waiting forever.
    if (Options.ExitAfterHardware && task.Valid() && task.IsFaulted() && !quitCode_) {
        std::string why = "unknown failure";
        try {
            std::rethrow_exception(task.Error());
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
        }
        std::fprintf(stderr, "Lumora: no hardware graphics device to wait for (%s).\n",
                     why.c_str());
        Quit(1);
        if (const std::shared_ptr<ViewerWindow> first = first_.lock(); first && first->IsLive())
            win::PostMessage(first->Handle(), win::WM_CLOSE, 0, 0);
        return false;
    }
    if (frames_.Running()) return false;
    std::shared_ptr<GpuDevice> device;
    if (!hardware_.TryTake(device) || !device) return false;
    const std::shared_ptr<GpuDevice>& current = gpu_->Current();
    if (current && current->IsHardware()) {
        device->Release();
        return false;
    }
    if (current && SameSoftwareRenderer(*current, *device)) {
        // Without a GPU the hardware device is the same software renderer as the start-up one:
        // moving every window to it would rebuild all their GPU objects (surfaces, shaders, the
        // pictures' textures) to draw exactly as before. The current device takes the hardware
        // role instead; the generation stays, as nothing of the windows changed.
        device->Release();
        current->ServeAsHardware();
    } else {
        try {
            gpu_->MoveTo(device);
        } catch (...) {
            std::throw_with_nested(GpuRecoveryError("The graphics device could not be changed: " +
                                                    MessageOf(std::current_exception())));
        }
    }
    if (const std::shared_ptr<ViewerWindow> first = first_.lock(); first && first->IsLive())
        win::PostMessage(first->Handle(), appmsg::HardwareAdopted, 0, 0);
    return true;
}

void LumoraApp::RecoverGpu(int32_t generation) {
    if (frames_.DeferLoss(generation)) return;
    if (generation != gpu_->Generation() || !gpu_->Current()) return;
    try {
        gpu_->Rebuild();
    } catch (...) {
        // No device could be made, or it was lost again past the nested limit: another
        // rebuild from the failure handler would only go round in circles.
        std::throw_with_nested(GpuRecoveryError("The graphics device could not be recovered: " +
                                                MessageOf(std::current_exception())));
    }
    for (ViewerWindow* w : windows_.Snapshot())
        w->Invalidate();
}

// [SECTION] Icons and settings

std::pair<win::HICON, win::HICON> LumoraApp::Icons() {
    if (!icons_) {
        icons_ = std::pair<win::HICON, win::HICON>{nullptr, nullptr};
        const std::string folder = ExecutableFolder();
        if (!folder.empty()) {
            const std::string path = folder + "/lumora.png";
            if (FileExists(path)) icons_ = {IconAt(path, 256), IconAt(path, 32)};
        }
    }
    return *icons_;
}

void LumoraApp::NoteClosePlacement(const WindowSettings& placement) {
    closePlacement_->store(std::make_shared<const WindowSettings>(placement));
}

void LumoraApp::SettingChanged(const std::string& key) {
    for (ViewerWindow* w : windows_.Snapshot())
        w->ApplySetting(key);
    if (MaySaveSettings()) SettingsStore::Save(SettingsStore::Current());
}

}  // namespace lumora
