// The viewer window's procedure: the private messages of background work and the application,
// and the window messages (size, activation, paint, close, hand-over, keys, characters, mouse,
// drops, DPI changes). Every branch that changes state wakes the window.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "base/SingleInstance.h"
#include "frame/IAppHost.h"
#include "frame/WindowPlacement.h"
#include "panels/CommandBox.h"
#include "ui/ImGuiRenderer.h"
#include "ui/UiKit.h"
#include "viewer/ViewerAppCommands.h"
#include "viewer/ViewerEdit.h"
#include "viewer/ViewerExport.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerInput.h"
#include "viewer/ViewerMessages.h"
#include "viewer/ViewerPlacement.h"
#include "viewer/ViewerWindow.h"
#include "viewer/ViewerWindowCommands.h"

namespace lumora {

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
            Files->OnClipboardMessage();
            return true;
        case viewermsg::Paste:
            Files->OnPasteMessage();
            return true;
        case viewermsg::Analysis:
            Wake(1);
            return true;
        case viewermsg::Export:
            Export->OnExportMessage();
            return true;
        case viewermsg::Edit:
            Editor->OnEditMessage();  // takes the channel-pack result in its place
            return true;
        case viewermsg::Update:
            AppCommands->OnUpdateMessage();
            return true;
        case viewermsg::Report:
            AppCommands->OnReportMessage();
            return true;
        case viewermsg::OpenWaiting:
            App.OpenWaitingWindows();
            return true;
        case viewermsg::HandOvers:
            App.TakeHandOvers();
            return true;
        case viewermsg::ThumbnailsReady:
            if (Files->ShowsThumbnails()) Wake(1);
            return true;
        case viewermsg::HardwareAdopted:
            OnHardwareAdopted();
            return true;
        case viewermsg::ShellDone:
            AppCommands->OnShellMessage();
            return true;
        case viewermsg::OpenDialog:
            WindowCommands->OnDialogAnswer();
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
                const bool used = ProcessKey(vk, true, (lParam & 1) != 0, (lParam & 2) != 0, false);
                ProcessKey(vk, false, false, false, false);
                if (used) Wake(1);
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
            Placement->NotePlacement();
            return 0;
        case win::WM_MOVE:
            Placement->NotePlacement();
            return 0;
        case win::WM_ACTIVATE: {
            const bool active = win::LOWORD(wParam) != 0;
            if (active) App.Activated(*this);
            if (active) Placement->NotePlacement(true);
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
            Input->MouseTracked = false;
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
            // The window grows from its top-left corner: near the right or bottom edge it
            // would push the bar's right-hand group off the screen, so it is kept on the
            // monitor's work area, with the window manager's frame. The size is scaled from the one
            // the user chose, not from the suggested rectangle, which scales the size the last
            // change clamped. A maximised or full-screen window already fills its monitor and keeps
            // doing so.
            const auto* r = reinterpret_cast<const win::RECT*>(lParam);
            win::RECT now{};
            if (r && !Placement->Fullscreen && !win::IsZoomed(Handle()) &&
                win::GetWindowRect(Handle(), &now)) {
                const PixelRect current{r->left, r->top, now.right - now.left,
                                        now.bottom - now.top};
                const std::optional<MonitorArea> area = ViewerPlacement::AreaOf(
                    win::MonitorFromWindow(Handle(), win::MONITOR_DEFAULTTONEAREST));
                const PixelRect wanted = Placement->Sizing.Change(
                    current, static_cast<uint32_t>(std::lround(Scale * 96.0f)), win::LOWORD(wParam),
                    area ? std::optional<PixelRect>(area->Work) : std::nullopt,
                    ViewerPlacement::FrameOf(Handle()));
                win::SetWindowPos(Handle(), 0, wanted.X, wanted.Y, wanted.Width, wanted.Height,
                                  win::SWP_NOZORDER | win::SWP_NOACTIVATE);
            }
            Scale = static_cast<float>(win::LOWORD(wParam)) / 96.0f;
            if (Renderer) Renderer->SetScale(Scale);
            Wake(1);
            return 0;
        }
        case win::WM_PAINT:
            // Validated before the frame, not after: a wake asked for while the frame is drawn
            // (a deferred action, the extra frames that let a new panel appear) must leave the
            // window invalid, or nothing is drawn again until the next input.
            win::ValidateRect(Handle(), nullptr);
            Paint();
            return 0;
        case win::WM_SYSCOMMAND:
            // The user's close through the window manager or Alt+F4 takes the unsaved-edits
            // guard as Ctrl+W does; a WM_CLOSE posted by the program still closes at once.
            if ((wParam & 0xFFF0) == win::SC_CLOSE) {
                WindowCommands->CloseThisWindow();
                return 0;
            }
            return Win32Window::OnMessage(message, wParam, lParam);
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
                if (Handle()) win::KillTimer(Handle(), kToastTimer);
                Toast.reset();
                // "Pasting..." stays for as long as the paste does.
                if (Files->PasteUnderWay) ShowToast(ViewerFiles::kPastingText);
                Wake(1);
            }
            return 0;
        default:
            return Win32Window::OnMessage(message, wParam, lParam);
    }
}

}  // namespace lumora
