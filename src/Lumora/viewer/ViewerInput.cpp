// The viewer window's input: the route a key travels (prompts and menus, panels, the grid,
// full screen, the command table), the mouse buttons, panning, the wheel, zoom steps and the
// window drag with the middle button.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "browse/ImageSession.h"
#include "frame/IAppHost.h"
#include "panels/AboutBox.h"
#include "panels/CommandBox.h"
#include "panels/EditPanel.h"
#include "panels/ExportPanel.h"
#include "panels/KeyList.h"
#include "panels/MenuBar.h"
#include "panels/PackPanel.h"
#include "panels/ReportsPanel.h"
#include "panels/SettingsPanel.h"
#include "ui/ImGuiKeys.h"
#include "ui/ImGuiRenderer.h"
#include "viewer/ViewerAppCommands.h"
#include "viewer/ViewerEdit.h"
#include "viewer/ViewerExport.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerInput.h"
#include "viewer/ViewerInspection.h"
#include "viewer/ViewerPlacement.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

namespace {

bool Held(int vk) {
    return (win::GetKeyState(vk) & 0x8000) != 0;
}

}  // namespace

// [SECTION] Keys

bool ViewerWindow::ImGuiWantsText() const {
    if (!Renderer || Renderer->IsReleased()) return false;
    ImGui::SetCurrentContext(Renderer->Context());
    return ImGui::GetIO().WantTextInput;
}

bool ViewerWindow::ImGuiWantsMouse() const {
    if (!Renderer || Renderer->IsReleased()) return false;
    ImGui::SetCurrentContext(Renderer->Context());
    return ImGui::GetIO().WantCaptureMouse;
}

void ViewerWindow::Key(win::UINT message, win::WPARAM wParam, win::LPARAM) {
    const bool down = message == win::WM_KEYDOWN || message == win::WM_SYSKEYDOWN;
    if (ProcessKey(static_cast<int32_t>(wParam & 0x1FF), down, Held(win::VK_CONTROL),
                   Held(win::VK_SHIFT), Held(win::VK_MENU)))
        Wake(1);
}

bool ViewerWindow::OverlayKey(int32_t vk, bool ctrl, bool shift) {
    if (Prompt.IsOpen()) {
        Prompt.OnKey(vk, ctrl, shift);
        return true;
    }
    if (Menu && Menu->OpenMenu() >= 0 && Menu->OnKey(vk)) return true;
    return AppCommands->About && AppCommands->About->IsOpen && AppCommands->About->OnKey(vk);
}

bool ViewerWindow::ProcessKey(int32_t vk, bool down, bool ctrl, bool shift, bool alt) {
    if (Renderer && !Renderer->IsReleased()) {
        Renderer->AddKeyEvent(win::VK_CONTROL, ctrl);
        Renderer->AddKeyEvent(win::VK_SHIFT, shift);
        Renderer->AddKeyEvent(win::VK_MENU, alt);
        if (ImGuiKeys::FromVirtualKey(vk) != UiKey::None) Renderer->AddKeyEvent(vk, down);
    }
    if (!down) return true;
    if (OverlayKey(vk, ctrl, shift)) return true;
    // Esc stops a paste under way before it does anything else (leave full screen, close).
    if (vk == win::VK_ESCAPE && Files->CancelPaste()) return true;
    if (vk == win::VK_ESCAPE) {
        if (Export->PackPanel && Export->PackPanel->IsOpen && Export->ClosePackPanel) {
            Export->ClosePackPanel();
            return true;
        }
        if (AppCommands->ReportsPanel && AppCommands->ReportsPanel->IsOpen &&
            AppCommands->CloseReportsPanel) {
            AppCommands->CloseReportsPanel();
            return true;
        }
    }
    if (Export->ExportPanel && Export->ExportPanel->IsOpen) {
        if (Export->ExportPanel->OnKey(vk)) return true;
        // The panel holds the window: the command keys do nothing behind it.
        if (!ImGuiWantsText()) return false;
    }
    if (AppCommands->SettingsPanel && AppCommands->SettingsPanel->IsOpen &&
        AppCommands->SettingsPanel->OnKey(vk))
        return true;
    if (KeyList && KeyList->IsOpen() && KeyList->OnKey(vk)) return true;
    if (CommandBox && CommandBox->IsOpen()) {
        CommandBox->OnKey(vk, ctrl);
        return true;
    }
    if (ImGuiWantsText()) return true;
    if (Editor->EditPanel && Editor->EditPanel->IsOpen && Editor->EditPanel->OnKey(vk, ctrl, shift))
        return true;
    if (vk == win::VK_ESCAPE && Placement->Fullscreen && !ctrl && !shift && !alt) {
        Placement->ToggleFullscreen();
        return true;
    }
    if (Files->GridShown && !alt && Files->GridKey(vk, ctrl, shift)) return true;
    Commands.TryRunKey(KeyBinding{vk, ctrl, shift, alt});
    return true;
}

// [SECTION] Mouse

void ViewerWindow::MouseMove(float x, float y) {
    if (!Input->MouseTracked && Handle()) Input->MouseTracked = win::TrackMouseLeave(Handle());
    MousePos = PointF{x, y};
    if (Renderer && !Renderer->IsReleased()) Renderer->AddMousePosEvent(x, y);
    if (Input->WindowDragging) {
        MiddleMove();
    } else if (Inspect->DraggingSplit) {
        Inspect->Split = std::clamp(x / static_cast<float>(std::max(1, ClientWidth)), 0.02f, 0.98f);
    } else if (Editor->CropGrab != ViewerEdit::CropPart::None) {
        Editor->CropMove();
    } else if (Input->Panning) {
        View.Pan(PointF{MousePos.X - Input->PanFrom.X, MousePos.Y - Input->PanFrom.Y}, Viewport(),
                 ImageSize());
        Input->PanFrom = MousePos;
    }
}

void ViewerWindow::Button(int32_t button, bool down) {
    if (Handle()) {
        if (down)
            win::SetCapture(Handle());
        else if (win::GetCapture() == Handle())
            win::ReleaseCapture();
    }
    if (button == 2) {
        if (down) {
            Input->MiddlePressedPath = CellPathAt(MousePos);
            if (!Input->MiddlePressedPath) MiddlePress();
            return;
        }
        const std::optional<std::string> pressed = std::move(Input->MiddlePressedPath);
        Input->MiddlePressedPath.reset();
        Input->WindowDragging = false;
        // Released over the same cell: that file in a new window.
        if (pressed && CellPathAt(MousePos) == pressed)
            App.Open(OpenKind::GridClick, pressed, *this, nullptr);
        return;
    }
    if (button == 0) {
        if (down && Editor->CropActive() && !ImGuiWantsMouse() && MousePos.Y >= BarHeight())
            return Editor->CropPress();
        if (!down && Editor->CropGrab != ViewerEdit::CropPart::None) Editor->CropRelease();
        if (down) {
            Input->Panning =
                !ImGuiWantsMouse() && !Inspect->TryGrabSplit() && !Inspect->DraggingSplit;
        } else {
            Inspect->DraggingSplit = false;
            Input->Panning = false;
        }
        Input->PanFrom = MousePos;
    }
    if (Renderer && !Renderer->IsReleased()) Renderer->AddMouseButtonEvent(button, down);
}

bool ViewerWindow::WheelZooms(const std::string& wheelSetting, bool ctrl) {
    return (wheelSetting == "zoom") != ctrl;
}

void ViewerWindow::Wheel(float steps, bool ctrl) {
    if (Renderer && !Renderer->IsReleased()) Renderer->AddMouseWheelEvent(0.0f, steps);
    if (Files->GridShown && ctrl) Files->GridZoom(steps);
    if (Files->GridShown || ImGuiWantsMouse() || steps == 0.0f) return;
    if (WheelZooms(Settings.Wheel, ctrl)) {
        View.ZoomAt(PointF{MousePos.X, MousePos.Y - BarHeight()}, std::pow(1.15f, steps),
                    Viewport(), ImageSize());
    } else if (Session) {
        // Wheel up (away from the user) shows the previous picture.
        Session->Move(steps > 0 ? -1 : 1, Session->Wrap().load());
    }
}

void ViewerWindow::ReleaseHeldInput() {
    Input->Panning = false;
    Inspect->DraggingSplit = false;
    Input->MiddlePressedPath.reset();
    Input->WindowDragging = false;
    if (Handle() && win::GetCapture() == Handle()) win::ReleaseCapture();
}

// [SECTION] Middle-button window drag

void ViewerWindow::MiddlePress() {
    if (Placement->Fullscreen || !Handle()) return;
    win::POINT cursor;
    win::RECT rect;
    if (!win::GetCursorPos(&cursor) || !win::GetWindowRect(Handle(), &rect)) return;
    Input->DragCursor = cursor;
    Input->DragWindowRect = rect;
    Input->DragStartedMaximised = win::IsZoomed(Handle());
    Input->WindowDragging = true;
}

PixelRect ViewerWindow::RestoredDragRect(win::POINT cursor, win::POINT dragCursor,
                                         const win::RECT& dragRect, int32_t normalWidth,
                                         int32_t normalHeight) {
    const int64_t width = std::max<int64_t>(1, int64_t{dragRect.right} - dragRect.left);
    const double t =
        std::clamp(static_cast<double>(int64_t{dragCursor.x} - dragRect.left) / width, 0.0, 1.0);
    const auto gx = static_cast<int32_t>(std::lround(t * normalWidth));
    const int32_t gy = static_cast<int32_t>(std::clamp<int64_t>(
        int64_t{dragCursor.y} - dragRect.top, 0, std::max<int64_t>(0, normalHeight - 24)));
    return PixelRect{cursor.x - gx, cursor.y - gy, normalWidth, normalHeight};
}

void ViewerWindow::MiddleMove() {
    if (!Input->WindowDragging || !Handle()) return;
    win::POINT cursor;
    if (!win::GetCursorPos(&cursor)) return;
    const int32_t dx = cursor.x - Input->DragCursor.x, dy = cursor.y - Input->DragCursor.y;
    if (Input->DragStartedMaximised) {
        // A maximised window stays until the pointer moved 4 pixels on one axis.
        if (std::abs(dx) < 4 && std::abs(dy) < 4) return;
        win::WINDOWPLACEMENT placement;
        win::GetWindowPlacement(Handle(), &placement);
        const win::RECT& normal = placement.rcNormalPosition;
        const PixelRect r =
            RestoredDragRect(cursor, Input->DragCursor, Input->DragWindowRect,
                             normal.right - normal.left, normal.bottom - normal.top);
        win::ShowWindow(Handle(), win::SW_RESTORE);
        win::SetWindowPos(Handle(), 0, r.X, r.Y, r.Width, r.Height,
                          win::SWP_NOZORDER | win::SWP_NOACTIVATE);
        Input->DragStartedMaximised = false;
        Input->DragCursor = cursor;
        win::GetWindowRect(Handle(), &Input->DragWindowRect);
        return;
    }
    win::SetWindowPos(Handle(), 0, Input->DragWindowRect.left + dx, Input->DragWindowRect.top + dy,
                      0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
}

// [SECTION] Zoom

void ViewerWindow::StepZoom(bool zoomIn) {
    const SizeF viewport = Viewport(), image = ImageSize();
    const RectF laid = View.Layout(viewport, image);
    if (!(laid.Width > 0)) return;
    View.Zoom = std::clamp(ViewState::NextStep(View.Zoom, zoomIn), ViewState::kMinZoom,
                           ViewState::kMaxZoom);
    View.Mode = FitMode::Manual;
    View.ClampCenter(viewport, image);
}

void ViewerWindow::ToggleActualSize(std::optional<PointF> at) {
    const SizeF viewport = Viewport(), image = ImageSize();
    View.Layout(viewport, image);
    if (View.Mode == FitMode::Manual && std::fabs(View.Zoom - 1.0f) < 0.001f) {
        View.Mode = FitMode::FitDown;
        return;
    }
    const PointF point = at.value_or(PointF{viewport.Width / 2, viewport.Height / 2});
    View.ZoomAt(point, 1.0f / View.Zoom, viewport, image);
}

}  // namespace lumora
