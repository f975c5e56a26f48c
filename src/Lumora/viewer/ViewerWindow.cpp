// The viewer window's spine: construction and start, the window procedure, session events,
// close, failures, the toast and settings.
#include "viewer/ViewerWindow.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "app/GpuDevice.h"
#include "app/LumoraApp.h"
#include "app/Program.h"
#include "app/SettingsStore.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"
#include "app/StartupWork.h"
#include "app/WindowSurface.h"
#include "browse/Decoding.h"
#include "browse/ImageSession.h"
#include "browse/ThumbnailTextures.h"
#include "canvas/GpuImage.h"
#include "canvas/ImageCanvas.h"
#include "common/Errors.h"
#include "common/Utf8Text.h"
#include "panels/AboutBox.h"
#include "panels/CommandBox.h"
#include "panels/EditPanel.h"
#include "panels/ExportPanel.h"
#include "panels/KeyList.h"
#include "panels/MenuBar.h"
#include "panels/PackPanel.h"
#include "panels/ReportsPanel.h"
#include "panels/SettingsPanel.h"
#include "ui/ImGuiRenderer.h"
#include "ui/UiKit.h"

namespace lumora {

namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the bar shows for a failed first decode: the inner failure's sentence when there is one
// (the outer one only says that decoding failed).
std::string FailureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        if (const std::exception* inner = e.InnerFailure()) return inner->what();
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "The picture could not be shown.";
    }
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

ViewerWindow::ViewerWindow(LumoraApp& app)
    : App(app), Options(app.Options), Settings(SettingsStore::Current()) {
    LastFrameTicks = NowNs();
    Exercise = ExerciseWanted();
    SetUpCommands();
}

ViewerWindow::ViewerWindow(Windowed, LumoraApp& app, const WindowRequest& request,
                           const std::optional<PixelRect>& bounds, bool maximized)
    : Win32Window("Lumora", kDefaultWidth, kDefaultHeight, !(request.Work && app.Options.Quiet),
                  bounds, maximized),
      App(app),
      Options(app.Options),
      Work(request.Work),
      Settings(SettingsStore::Current()) {
    LastFrameTicks = NowNs();
    Exercise = ExerciseWanted();
}

ViewerWindow::~ViewerWindow() {
    // A window that never reached WM_DESTROY (the windowless one, a failed start) lets go of
    // its resources here; after a close this finds nothing left.
    ReleaseWindowResources();
}

std::shared_ptr<ViewerWindow> ViewerWindow::Open(LumoraApp& app, const WindowRequest& request) {
    bool maximized = false;
    const std::optional<PixelRect> bounds = StartBounds(app, request, maximized);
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
        try {
            picture = Work->FirstImage.Get();
        } catch (...) {
            ErrorText = FailureText(std::current_exception());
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
    Session->PreviewBox().store(StartupWork::ScreenBox());
    Session->Previews().SetBudget(WindowLimits::CacheBytesPerWindow(App.Windows().Count() + 1));
    Session->Wrap().store(Settings.Wrap);
    Session->Order().store(SortOf(Settings.Sort));
    Session->Descending().store(Settings.SortDescending);

    if (request.Path) {
        CurrentPath = request.Path;
        if (picture)
            Session->Adopt(*request.Path, picture);
        else
            Session->Open(*request.Path);
        View.Mode = static_cast<FitMode>(DefaultFit());
        UpdateTitle();
        win::DragAcceptFiles(handle, true);
    }

    App.Gpu().Add(this);
    Started = true;
    App.Windows().Add(this, true);
    App.Rebalance();
    if (Work && request.Path)
        App.Router().Route(OpenKind::Start, LumoraApp::TickCount(), App.Windows().Count());

    DrainSession();
    Invalidate();
}

// [SECTION] Window procedure

win::LRESULT ViewerWindow::OnMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (!Started) return HandleMessage(message, wParam, lParam);
    // A message handled for this window inside another window's handling (a nested loop)
    // leaves the outer window's context and scale as they were.
    struct Restore {
        ImGuiContext* context = ImGui::GetCurrentContext();
        float scale = UiKit::Scale();
        ~Restore() {
            if (context && context != ImGui::GetCurrentContext() &&
                ImGuiRenderer::IsLive(context)) {
                ImGui::SetCurrentContext(context);
                UiKit::SetScale(scale);
            }
        }
    } restore;
    return HandleMessage(message, wParam, lParam);
}

bool ViewerWindow::HandlePrivate(win::UINT message, win::LRESULT& result) {
    result = 0;
    switch (message) {
        case viewermsg::AdoptHardware:
            App.AdoptHardware();
            return true;
        case viewermsg::Session:
            DrainSession();
            return true;
        case viewermsg::Clipboard:
            OnClipboardMessage();
            return true;
        case viewermsg::Analysis:
            Wake(1);
            return true;
        case viewermsg::Export:
            OnExportMessage();
            return true;
        case viewermsg::Edit:
            OnEditMessage();
            return true;
        case viewermsg::Update:
            OnUpdateMessage();
            return true;
        case viewermsg::Report:
            OnReportMessage();
            return true;
        case viewermsg::OpenWaiting:
            App.OpenWaitingWindows();
            return true;
        case viewermsg::ThumbnailsReady:
            if (ShowsThumbnails) Wake(1);
            return true;
        case viewermsg::HardwareAdopted:
            OnHardwareAdopted();
            return true;
        default:
            return false;
    }
}

win::LRESULT ViewerWindow::HandleMessage(win::UINT message, win::WPARAM wParam,
                                         win::LPARAM lParam) {
    if (message >= win::WM_APP && message <= win::WM_APP + 0x3FFF) {
        // Private messages that arrive before the start (or after the close) do nothing.
        if (!Started) return 0;
        // The outside test driver's messages mean nothing outside exercise mode.
        if (message == viewermsg::ExerciseKey || message == viewermsg::ExerciseShot) {
            if (!Exercise) return 0;
            if (message == viewermsg::ExerciseKey) {
                const int32_t vk = static_cast<int32_t>(wParam & 0x1FF);
                ProcessKey(vk, true, (lParam & 1) != 0, (lParam & 2) != 0, false);
                ProcessKey(vk, false, false, false, false);
            } else if (const char* shot = std::getenv("LUMORA_EXERCISE_SHOT"); shot && *shot) {
                ShotPath = shot;
                Wake(1);
            }
            return 0;
        }
        win::LRESULT result = 0;
        if (HandlePrivate(message, result)) return result;
        return 0;
    }
    if (!Started) return Win32Window::OnMessage(message, wParam, lParam);

    switch (message) {
        case win::WM_DESTROY:
            Closing();
            return 0;
        case win::WM_SIZE:
            if (wParam != win::SIZE_MINIMIZED) {
                ClientWidth = std::max<int32_t>(1, win::LOWORD(static_cast<uint64_t>(lParam)));
                ClientHeight = std::max<int32_t>(1, win::HIWORD(static_cast<uint64_t>(lParam)));
                Resized();
            }
            return 0;
        case win::WM_ACTIVATE: {
            const bool active = win::LOWORD(wParam) != 0;
            if (active) App.Activated(*this);
            if (Renderer) Renderer->AddFocusEvent(active);
            if (!active) ReleaseHeldInput();
            Wake(1);
            return Win32Window::OnMessage(message, wParam, lParam);
        }
        case win::WM_KILLFOCUS:
            if (Renderer) Renderer->AddFocusEvent(false);
            ReleaseHeldInput();
            Wake(1);
            return Win32Window::OnMessage(message, wParam, lParam);
        case win::WM_KEYDOWN:
        case win::WM_KEYUP:
            Key(message, wParam, lParam);
            return 0;
        case win::WM_SYSKEYDOWN:
        case win::WM_SYSKEYUP:
            // Alt+F4 and the window menu keep working.
            Key(message, wParam, lParam);
            return Win32Window::OnMessage(message, wParam, lParam);
        case win::WM_CHAR: {
            const auto unit = static_cast<uint16_t>(wParam & 0xFFFF);
            if (Prompt.IsOpen())
                Prompt.OnChar(unit);
            else if (CommandBox && CommandBox->IsOpen())
                CommandBox->OnChar(unit);
            else if (Renderer)
                Renderer->AddInputCharacterUtf16(unit);
            Wake(1);
            return 0;
        }
        case win::WM_MOUSEMOVE:
            MouseMove(static_cast<float>(win::GET_X_LPARAM(lParam)),
                      static_cast<float>(win::GET_Y_LPARAM(lParam)));
            Wake(1);
            return 0;
        case win::WM_LBUTTONDOWN:
        case win::WM_LBUTTONUP:
            Button(0, message == win::WM_LBUTTONDOWN);
            Wake(1);
            return 0;
        case win::WM_LBUTTONDBLCLK:
            Button(0, true);
            if (!ImGuiWantsMouse()) ToggleActualSize(PointF{MousePos.X, MousePos.Y - BarHeight()});
            Wake(1);
            return 0;
        case win::WM_RBUTTONDOWN:
        case win::WM_RBUTTONDBLCLK:
        case win::WM_RBUTTONUP:
            Button(1, message != win::WM_RBUTTONUP);
            Wake(1);
            return 0;
        case win::WM_MBUTTONDOWN:
        case win::WM_MBUTTONDBLCLK:
        case win::WM_MBUTTONUP:
            MousePos = PointF{static_cast<float>(win::GET_X_LPARAM(lParam)),
                              static_cast<float>(win::GET_Y_LPARAM(lParam))};
            Button(2, message != win::WM_MBUTTONUP);
            Wake(1);
            return 0;
        case win::WM_MOUSEWHEEL:
            Wheel(static_cast<float>(win::GET_WHEEL_DELTA_WPARAM(wParam)) / win::WHEEL_DELTA,
                  (win::GetKeyState(win::VK_CONTROL) & 0x8000) != 0);
            Wake(1);
            return 0;
        case win::WM_MOUSELEAVE:
            MouseTracked = false;
            // The test driver moves no real pointer: its last position stays.
            if (!Exercise && Renderer) Renderer->AddMousePosEvent(-FLT_MAX, -FLT_MAX);
            Wake(1);
            return 0;
        case win::WM_DROPFILES: {
            auto* drop = reinterpret_cast<win::HDROP>(wParam);
            const uint32_t units = win::DragQueryFile(drop, 0, nullptr, 0);
            std::string path;
            if (units > 0 && units <= kMaxDropUnits) path = win::DragQueryFileUtf8(drop, 0);
            win::DragFinish(drop);
            // Only the first file of a drop opens; an empty or over-long name opens nothing.
            if (!path.empty()) App.Open(OpenKind::Drop, path, *this, nullptr);
            Wake(1);
            return 0;
        }
        case win::WM_DPICHANGED: {
            if (const auto* r = reinterpret_cast<const win::RECT*>(lParam))
                win::SetWindowPos(Handle(), 0, r->left, r->top, r->right - r->left,
                                  r->bottom - r->top, win::SWP_NOZORDER | win::SWP_NOACTIVATE);
            Scale = static_cast<float>(win::LOWORD(wParam)) / 96.0f;
            if (Renderer) Renderer->SetScale(Scale);
            Wake(1);
            return 0;
        }
        case win::WM_PAINT:
            Paint();
            win::ValidateRect(Handle(), nullptr);
            return 0;
        case win::WM_CLOSE:
            // Never destroyed inside its own frame: the close runs right after it.
            if (App.Frames().Current() == this) {
                const win::HWND handle = Handle();
                DeferredActions.push_back(
                    [handle] { win::PostMessage(handle, win::WM_CLOSE, 0, 0); });
                Wake(1);
                return 0;
            }
            return Win32Window::OnMessage(message, wParam, lParam);
        case win::WM_COPYDATA: {
            const auto* cds = reinterpret_cast<const win::COPYDATASTRUCT*>(lParam);
            if (!cds) return 0;
            const CopyData data{cds->dwData, cds->cbData, cds->lpData};
            std::optional<std::string> path;
            if (!SingleInstance::TryReadMessage(&data, path)) return 0;
            App.HandOver(path);
            return 1;
        }
        case win::WM_ERASEBKGND:
            return 1;
        case win::WM_TIMER:
            if (wParam == kToastTimer) {
                win::KillTimer(Handle(), kToastTimer);
                Toast.reset();
                Wake(1);
            }
            return 0;
        default:
            return Win32Window::OnMessage(message, wParam, lParam);
    }
}

// [SECTION] Close

void ViewerWindow::Closing() {
    const bool last = App.WindowClosed(*this);
    if (last) {
        try {
            SaveWindowPlacement();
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
    try {
        if (Session) Session->Dispose();
    } catch (...) {
    }
    try {
        if (Textures) Textures->ReleaseAll();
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
    Program::ReportCrash(error);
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

void ViewerWindow::ApplySetting(const std::string& key) {
    if (Session) {
        Session->Wrap().store(Settings.Wrap);
        if (key == "sort") Session->SetOrder(SortOf(Settings.Sort), Settings.SortDescending);
    }
    if (key == "fit" && View.Mode != FitMode::Manual)
        View.Mode = static_cast<FitMode>(DefaultFit());
    Wake(1);
}

void ViewerWindow::OpenPath(const std::string& path) {
    ErrorText.reset();
    if (Session) Session->Open(path);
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

std::optional<std::string> ViewerWindow::CellPathAt(PointF) const {
    return std::nullopt;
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
                if (e.Image && CurrentPath == e.Path) {
                    SetImage(e.Image);
                    applied = true;
                }
                break;
            case SessionEventKind::Error:
                if (e.Path == sessionPath) {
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
    if (CurrentImage && Canvas) CurrentTexture = Canvas->Upload(*CurrentImage);
}

std::string ViewerWindow::DisplayName(const std::string& path) {
    return ValidUtf8(std::filesystem::path(path).filename().string());
}

void ViewerWindow::UpdateTitle() {
    if (!Handle()) return;
    win::SetWindowText(Handle(), CurrentPath ? DisplayName(*CurrentPath) + " - Lumora" : "Lumora");
}

void ViewerWindow::CheckFullResolution() {
    if (!CurrentImage || !CurrentImage->IsReduced() || !CurrentPath || !Session || EditLocked())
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
    return SizeF{std::max(1.0f, static_cast<float>(ClientWidth)),
                 std::max(1.0f, static_cast<float>(ClientHeight) - BarHeight())};
}

int32_t ViewerWindow::DefaultFit() const {
    return Settings.Fit == "fit-all" ? 1 : 0;
}

}  // namespace lumora
