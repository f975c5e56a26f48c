// The viewer window's spine: construction and start, close, failures, the services the
// application calls (toast, settings, wake, deferred actions) and session events. The window
// procedure is in ViewerMessages.cpp. Sections: Construction and start, Close, Failures, Services
// the application calls, Pictures.
#include "viewer/ViewerWindow.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/SettingsStore.h"
#include "browse/Decoding.h"
#include "browse/ImageSession.h"
#include "browse/ThumbnailTextures.h"
#include "canvas/GpuImage.h"
#include "canvas/ImageCanvas.h"
#include "common/Errors.h"
#include "common/Utf8Text.h"
#include "frame/GpuDevice.h"
#include "frame/IAppHost.h"
#include "frame/WindowLimits.h"
#include "frame/WindowRequest.h"
#include "frame/WindowSurface.h"
#include "panels/AboutBox.h"
#include "panels/CommandBox.h"
#include "panels/EditPanel.h"
#include "panels/ExportPanel.h"
#include "panels/GridView.h"
#include "panels/KeyList.h"
#include "panels/MenuBar.h"
#include "panels/PackPanel.h"
#include "panels/ReportsPanel.h"
#include "panels/SettingsPanel.h"
#include "panels/UpdateQuestion.h"
#include "startup/Startup.h"
#include "startup/StartupWork.h"
#include "ui/ImGuiRenderer.h"
#include "ui/UiKit.h"
#include "viewer/ViewerAppCommands.h"
#include "viewer/ViewerEdit.h"
#include "viewer/ViewerExport.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerInput.h"
#include "viewer/ViewerInspection.h"
#include "viewer/ViewerLook.h"
#include "viewer/ViewerMessages.h"
#include "viewer/ViewerPlacement.h"
#include "viewer/ViewerWindowCommands.h"

namespace lumora {

namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ExerciseWanted() {
    const char* value = std::getenv("LUMORA_EXERCISE");
    return value && std::string(value) == "1";
}

int32_t SortOf(const std::string& sort) {
    if (sort == "modified") return 1;
    if (sort == "size") return 2;
    if (sort == "type") return 3;
    return 0;
}

}  // namespace

// [SECTION] Construction and start

ViewerWindow::ViewerWindow(IAppHost& app)
    : App(app), Options(app.LaunchOptions()), Settings(SettingsStore::Current()) {
    MakeConcerns();
    LastFrameTicks = NowNs();
    Exercise = ExerciseWanted();
    SetUpCommands();
}

ViewerWindow::ViewerWindow(Windowed, IAppHost& app, const WindowRequest& request,
                           const std::optional<PixelRect>& bounds, bool maximized)
    : Win32Window("Lumora", kDefaultWidth, kDefaultHeight,
                  !(request.Work && app.LaunchOptions().Quiet), bounds, maximized),
      App(app),
      Options(app.LaunchOptions()),
      Work(request.Work),
      Settings(SettingsStore::Current()) {
    MakeConcerns();
    LastFrameTicks = NowNs();
    Exercise = ExerciseWanted();
}

void ViewerWindow::MakeConcerns() {
    Input = std::make_unique<ViewerInputState>();
    Look = std::make_unique<ViewerLook>(*this);
    Inspect = std::make_unique<ViewerInspection>(*this);
    Editor = std::make_unique<ViewerEdit>(*this);
    Export = std::make_unique<ViewerExport>(*this);
    Files = std::make_unique<ViewerFiles>(*this);
    AppCommands = std::make_unique<ViewerAppCommands>(*this);
    WindowCommands = std::make_unique<ViewerWindowCommands>(*this);
    Placement = std::make_unique<ViewerPlacement>(*this);
}

ViewerWindow::~ViewerWindow() {
    // A window that never reached WM_DESTROY (the windowless one, a failed start) lets go of
    // its resources here; after a close this finds nothing left.
    ReleaseWindowResources();
}

std::shared_ptr<ViewerWindow> ViewerWindow::Open(IAppHost& app, const WindowRequest& request) {
    bool maximized = false;
    const std::optional<PixelRect> bounds = ViewerPlacement::StartBounds(app, request, maximized);
    auto window = std::make_shared<ViewerWindow>(Windowed{}, app, request, bounds, maximized);
    // From now on the native window owns its object until WM_NCDESTROY.
    window->KeepAlive();
    try {
        window->Start(request);
    } catch (...) {
        window->Started = false;
        window->Closed = true;
        try {
            app.WindowClosed(*window);
            window->ReleaseWindowResources();
        } catch (...) {
            // The start's own failure is the one to report.
        }
        const win::HWND handle = window->Handle();
        if (handle && win::IsWindow(handle)) win::DestroyWindow(handle);
        throw;
    }
    return window;
}

void ViewerWindow::MarkStart(const char* name) const {
    if (Work) Startup::Mark(name);
}

void ViewerWindow::Start(const WindowRequest& request) {
    MarkStart("window");
    const std::shared_ptr<GpuDevice> device = App.Gpu().Device();
    MarkStart("warp");

    win::RECT client;
    win::GetClientRect(Handle(), &client);
    ClientWidth = std::max(1, client.right - client.left);
    ClientHeight = std::max(1, client.bottom - client.top);
    Surface = std::make_unique<WindowSurface>(device, win::X11Window(Handle()), ClientWidth,
                                              ClientHeight);
    SurfaceGeneration = App.Gpu().Generation();
    MarkStart("swapchain");

    Scale = static_cast<float>(win::GetDpiForWindow(Handle())) / 96.0f;
    Renderer = Work ? Work->Renderer.Get() : std::make_shared<ImGuiRenderer>(Scale);
    MarkStart("gui");
    Renderer->AttachDevice(device->D3dDevice(), device->Context());
    Renderer->SetScale(Scale);
    ImGui::SetCurrentContext(Renderer->Context());
    // Keys are routed by the window itself, never by Dear ImGui's keyboard navigation.
    ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
    UiKit::SetScale(Scale);
    SetUpCommands();

    Canvas = std::make_unique<ImageCanvas>(device->D3dDevice(), device->Context());
    MarkStart("canvas");

    DecodedImagePtr picture = request.Image;
    if (Work) {
        // While the first picture is still being decoded, the present's copy is compiled: the
        // first frame would wait for that otherwise. A failure here shows again at the present.
        if (Work->FirstImage.Valid() && !Work->FirstImage.IsCompleted())
            (void)Surface->Swapchain()->WarmUp();
        try {
            picture = Work->FirstImage.Get();
        } catch (...) {
            // The sentence the file's failure gives, as for every later decode: the low-level
            // failure inside it (a step and its code) is for reports, never for the bar.
            ErrorText = ImageSession::FailureSentence(std::current_exception());
            picture = nullptr;
        }
    }
    MarkStart("decoded");
    if (picture) SetImage(picture);
    MarkStart("uploaded");

    // The wake only posts to the handle: a decode that finishes after the window closed posts
    // to a handle that no longer takes messages.
    const win::HWND handle = Handle();
    Session = std::make_unique<ImageSession>(Decoding::Decode, Decoding::IsImage, [handle] {
        win::PostMessage(handle, viewermsg::Session, 0, 0);
    });
    Session->NavigationGuard = [this] { return Editor->EditGuard(); };
    Session->PreviewBox().store(StartupWork::ScreenBox());
    Session->Previews().SetBudget(WindowLimits::CacheBytesPerWindow(App.Windows().Count() + 1));
    Session->Wrap().store(Settings.Wrap);
    Session->Order().store(SortOf(Settings.Sort));
    Session->Descending().store(Settings.SortDescending);

    View.Mode = static_cast<FitMode>(DefaultFit());
    if (request.Path) {
        CurrentPath = request.Path;
        // The first window's neighbours are decoded after its first frame (AfterFrame): their
        // decodes would compete with it for the processor.
        if (picture)
            Session->Adopt(*request.Path, picture, !Work);
        else
            Session->Open(*request.Path);
        UpdateTitle();
    }
    // Also the empty window: its empty screen asks for a drop.
    win::DragAcceptFiles(handle, true);

    App.Gpu().Add(this);
    Started = true;
    App.Windows().Add(this, true);
    App.Rebalance();
    if (Work && request.Path)
        App.Router().Route(OpenKind::Start, IAppHost::TickCount(), App.Windows().Count());
    // Hand-overs that came while no window could take them: this one can now. (After the
    // handle snapshot above is published, so a later arrival's wake-up finds a window.)
    App.TakeHandOvers();

    DrainSession();
    Invalidate();
    Placement->NotePlacement();
}

// [SECTION] Close

void ViewerWindow::Closing() {
    if (Work && Options.Shot && !ShotTaken) {
        // A --shot run is waiting for its picture: a window that closes before taking it (the
        // display went away before the first frame) ends the run as a failure, and says so.
        std::fprintf(stderr, "Lumora: %s\n",
                     "The window closed before its first frame; no screenshot was taken.");
        App.MarkFailed();
    }
    const bool last = App.WindowClosed(*this);
    if (last) {
        try {
            Placement->SaveWindowPlacement();
        } catch (...) {
            // The placement is a convenience; closing must go on.
        }
    }
    Started = false;
    Closed = true;
    ReleaseWindowResources();
    if (last) App.Quit(0);
}

void ViewerWindow::ReleaseWindowResources() {
    Export->StopExportWork();
    Files->CancelPaste(false);
    try {
        if (Session) Session->Dispose();
    } catch (...) {
    }
    try {
        if (Files->Textures) Files->Textures->ReleaseAll();
    } catch (...) {
    }
    ReleaseGpu();
    try {
        if (Renderer) Renderer->Release();
    } catch (...) {
    }
}

// [SECTION] Failures

void ViewerWindow::Crash(std::exception_ptr error) {
    App.ReportCrash(error);
    App.Quit(1);
}

void ViewerWindow::OnUnhandled(std::exception_ptr error) {
    const std::shared_ptr<GpuDevice>& device = App.Gpu().Current();
    if (!device) return Crash(error);
    bool recoveryFailed = false;
    try {
        std::rethrow_exception(error);
    } catch (const GpuRecoveryError&) {
        recoveryFailed = true;
    } catch (...) {
    }
    if (recoveryFailed || !(GpuDevice::IsLoss(error) || device->IsRemoved())) return Crash(error);
    try {
        App.RecoverGpu(SurfaceGeneration);
    } catch (...) {
        Crash(std::current_exception());
    }
}

// [SECTION] Services the application calls

bool ViewerWindow::BringToFront() {
    if (!Handle()) return false;
    if (win::IsIconic(Handle())) win::ShowWindow(Handle(), win::SW_RESTORE);
    return win::SetForegroundWindow(Handle());
}

void ViewerWindow::ShowToast(const std::string& text) {
    Toast = text;
    if (Handle()) win::SetTimer(Handle(), kToastTimer, kToastMs);
    Wake(1);
}

void ViewerWindow::WithdrawToast(const std::string& text) {
    if (!Toast || *Toast != text) return;
    if (Handle()) win::KillTimer(Handle(), kToastTimer);
    Toast.reset();
    Wake(1);
}

void ViewerWindow::ApplySetting(const std::string& key) {
    if (Session) {
        Session->Wrap().store(Settings.Wrap);
        if (key == "sort") Session->SetOrder(SortOf(Settings.Sort), Settings.SortDescending);
    }
    if (key == "fit" && View.Mode != FitMode::Manual)
        View.Mode = static_cast<FitMode>(DefaultFit());
    if (key == "autoupdate") UpdateQuestion::SettingChanged(Settings);
    if ((key == "autoupdate" || key == "update-answer") && AppCommands->UpdateBox)
        AppCommands->UpdateBox->Visible = false;
    Wake(1);
}

void ViewerWindow::OpenPath(const std::string& path) {
    ErrorText.reset();
    // A picture handed to this window (a second start, the file manager) is what the user wants
    // to see: the grid would hide it and leave its cell unselected, as if nothing had happened.
    Files->GridShown = false;
    if (Session) Session->Open(path);
    Wake(1);
}

int32_t ViewerWindow::WakeCount(int32_t current, int32_t n) {
    const int64_t c = std::clamp<int64_t>(current, 0, kMaxExtraFrames);
    const int64_t wanted = c + std::max(0, n) + (c == 0 ? 1 : 0);
    return static_cast<int32_t>(std::min<int64_t>(wanted, kMaxExtraFrames));
}

void ViewerWindow::Wake(int32_t n) {
    ExtraFrames = WakeCount(ExtraFrames, n);
    Invalidate();
}

void ViewerWindow::Defer(std::function<void()> action) {
    if (!action) return;
    if (App.Frames().Current() == this) {
        DeferredActions.push_back(std::move(action));
        Wake(1);
    } else {
        action();
    }
}

void ViewerWindow::RunDeferred() {
    // Actions may defer more actions: those run after the next frame.
    std::vector<std::function<void()>> actions;
    actions.swap(DeferredActions);
    for (auto& action : actions)
        action();
}

std::optional<std::string> ViewerWindow::CellPathAt(PointF point) const {
    return Files->GridCellPath(point);
}

// [SECTION] Pictures

void ViewerWindow::DrainSession() {
    if (!Session) return;
    bool applied = false;
    SessionEvent e;
    while (Session->Events().TryDequeue(e)) {
        const std::optional<std::string> sessionPath = Session->CurrentPath();
        switch (e.Kind) {
            case SessionEventKind::Image: {
                if (!e.Image || e.Path != sessionPath) break;
                if (Editor->EditOpen() && e.Path == CurrentPath) break;  // the editor shows its own
                const bool same = CurrentPath == e.Path;
                CurrentPath = e.Path;
                ErrorText.reset();
                SetImage(e.Image);
                if (!same) {
                    View.Mode = static_cast<FitMode>(DefaultFit());
                    if (e.Image->Info().Note) ShowToast(*e.Image->Info().Note);
                }
                UpdateTitle();
                applied = true;
                break;
            }
            case SessionEventKind::FullImage:
                if (e.Image && CurrentPath == e.Path && !Editor->EditOpen()) {
                    SetImage(e.Image);
                    applied = true;
                }
                break;
            case SessionEventKind::Error:
                if (e.Path == sessionPath) {
                    // Another file's failure drops the last picture: it belongs to the file
                    // before, and kept on screen it would be saved, copied, edited and described
                    // under this file's name. The shown file's own failure (a full-size decode)
                    // keeps what is shown.
                    if (CurrentPath != e.Path) SetImage(nullptr);
                    CurrentPath = e.Path;
                    ErrorText = e.Message.value_or("The picture could not be shown.");
                    UpdateTitle();
                    applied = true;
                }
                break;
            case SessionEventKind::ListChanged:
                if (sessionPath && sessionPath != CurrentPath)
                    Session->Show(*sessionPath, ++Session->Generation());
                applied = true;
                break;
        }
    }
    if (applied) Wake(1);
}

void ViewerWindow::SetImage(DecodedImagePtr picture) {
    CurrentImage = std::move(picture);
    if (CurrentTexture) CurrentTexture->Release();
    CurrentTexture.reset();
    // Until the first window's first frame is on screen its picture goes up without the smaller
    // levels: making the full chain's texture and computing the levels would hold that frame
    // back, and a picture fitted into a window is drawn well enough from level 0 for one frame.
    CurrentTextureOneLevel = Work && !Presented;
    if (CurrentImage && Canvas)
        CurrentTexture =
            Canvas->Upload(*CurrentImage, CurrentTextureOneLevel ? ImageCanvas::Levels::One
                                                                 : ImageCanvas::Levels::Full);
    Look->LookPictureChanged();
}

std::string ViewerWindow::DisplayName(const std::string& path) {
    return ValidUtf8(std::filesystem::path(path).filename().string());
}

void ViewerWindow::UpdateTitle() {
    if (!Handle()) return;
    win::SetWindowText(Handle(), CurrentPath ? DisplayName(*CurrentPath) + " - Lumora" : "Lumora");
}

void ViewerWindow::CheckFullResolution() {
    if (!CurrentImage || !CurrentImage->IsReduced() || !CurrentPath || !Session ||
        Editor->EditLocked())
        return;
    const float shown = static_cast<float>(CurrentImage->Width()) /
                        static_cast<float>(std::max(1, CurrentImage->SourceWidth()));
    if (View.Zoom > shown * 1.01f) Session->RequestFull(*CurrentPath);
}

void ViewerWindow::SetWindowIcon() {
    if (!Handle()) return;
    const auto [big, small] = App.Icons();
    if (big)
        win::SendMessage(Handle(), win::WM_SETICON, win::ICON_BIG,
                         reinterpret_cast<win::LPARAM>(big));
    if (small)
        win::SendMessage(Handle(), win::WM_SETICON, win::ICON_SMALL,
                         reinterpret_cast<win::LPARAM>(small));
}

SizeF ViewerWindow::ImageSize() const {
    if (!CurrentImage) return SizeF{0, 0};
    return SizeF{static_cast<float>(CurrentImage->SourceWidth()),
                 static_cast<float>(CurrentImage->SourceHeight())};
}

float ViewerWindow::BarHeight() const {
    return BarVisible ? std::nearbyint(26.0f * Scale) : 0.0f;
}

SizeF ViewerWindow::Viewport() const {
    return SizeF{std::max(1.0f, static_cast<float>(ClientWidth) - Editor->EditWidth()),
                 std::max(1.0f, static_cast<float>(ClientHeight) - BarHeight() -
                                    (Files->StripHeight() + Look->ProbeHeight()))};
}

int32_t ViewerWindow::DefaultFit() const {
    return Settings.Fit == "fit-all" ? 1 : 0;
}

}  // namespace lumora
