// Where a viewer window opens (cascaded from the window that asked, or from the last active
// one, else at the placement the last run saved) and the placement the last window saves.
#include "viewer/ViewerPlacement.h"
#include "base/SettingsStore.h"
#include "frame/IAppHost.h"
#include "frame/WindowPlacement.h"
#include "frame/WindowRequest.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

namespace {

PixelRect FromRect(const win::RECT& r) {
    return PixelRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

}  // namespace

ViewerPlacement::ViewerPlacement(ViewerWindow& window) : Window(window) {}

std::optional<PixelRect> ViewerPlacement::StartBounds(IAppHost& app, const WindowRequest& request,
                                                      bool& maximized) {
    maximized = false;
    if (const std::shared_ptr<ViewerWindow> spawner = request.Spawner.lock();
        spawner && spawner->IsLive())
        return spawner->Placement->CascadeBounds();
    if (!request.Work) {
        if (const std::optional<ViewerWindow*> last = app.Windows().LastActive();
            last && (*last)->IsLive())
            return (*last)->Placement->CascadeBounds();
    }
    if (const std::optional<WindowSettings>& saved = SettingsStore::Current().Window) {
        if (std::optional<PixelRect> rect = WindowPlacement::Restore(*saved, MonitorOf)) {
            maximized = saved->Maximized;
            return rect;
        }
    }
    return std::nullopt;
}

std::optional<PixelRect> ViewerPlacement::CascadeBounds() const {
    const std::optional<MonitorArea> area =
        AreaOf(win::MonitorFromWindow(Window.Handle(), win::MONITOR_DEFAULTTONEAREST));
    if (!area) return std::nullopt;
    std::vector<PixelRect> occupied;
    for (ViewerWindow* w : Window.App.Windows().Snapshot()) {
        if (!w->IsLive() || !w->Handle()) continue;
        const std::optional<MonitorArea> own =
            AreaOf(win::MonitorFromWindow(w->Handle(), win::MONITOR_DEFAULTTONEAREST));
        if (own) occupied.push_back(w->Placement->NormalScreenRect(*own));
    }
    // The new window gets the frame this one has: one window manager draws both.
    return WindowPlacement::Cascade(NormalScreenRect(*area), area->Work, Window.Scale,
                                    std::span<const PixelRect>(occupied), FrameOf(Window.Handle()));
}

FrameExtents ViewerPlacement::FrameOf(win::HWND hwnd) {
    win::RECT e{};
    if (!hwnd || !win::GetFrameExtents(hwnd, &e)) return {};
    return FrameExtents{e.left, e.top, e.right, e.bottom};
}

PixelRect ViewerPlacement::NormalWorkspaceRect(bool& maximized) const {
    win::WINDOWPLACEMENT placement;
    if (Fullscreen && SavedPlacement)
        placement = *SavedPlacement;
    else
        win::GetWindowPlacement(Window.Handle(), &placement);
    maximized = placement.showCmd == static_cast<uint32_t>(win::SW_SHOWMAXIMIZED) ||
                (placement.showCmd == static_cast<uint32_t>(win::SW_SHOWMINIMIZED) &&
                 (placement.flags & win::WPF_RESTORETOMAXIMIZED) != 0);
    return FromRect(placement.rcNormalPosition);
}

PixelRect ViewerPlacement::NormalScreenRect(const MonitorArea& area) const {
    win::RECT r;
    if (!Fullscreen && !win::IsZoomed(Window.Handle()) && !win::IsIconic(Window.Handle()) &&
        win::GetWindowRect(Window.Handle(), &r))
        return FromRect(r);
    bool maximized = false;
    return WindowPlacement::WorkspaceToScreen(NormalWorkspaceRect(maximized), area);
}

std::optional<MonitorArea> ViewerPlacement::AreaOf(win::HMONITOR monitor) {
    if (!monitor) return std::nullopt;
    win::MONITORINFO info;
    if (!win::GetMonitorInfo(monitor, &info)) return std::nullopt;
    return MonitorArea{FromRect(info.rcMonitor), FromRect(info.rcWork)};
}

std::optional<MonitorArea> ViewerPlacement::MonitorOf(const PixelRect& rect) {
    const win::RECT r{rect.X, rect.Y, rect.X + rect.Width, rect.Y + rect.Height};
    return AreaOf(win::MonitorFromRect(r, win::MONITOR_DEFAULTTONEAREST));
}

std::optional<WindowSettings> ViewerPlacement::ClosePlacement() const {
    if (!Window.Handle()) return std::nullopt;
    bool maximized = false;
    const PixelRect rect = NormalWorkspaceRect(maximized);
    // A placement without a size is no placement: the one saved before is kept rather than
    // replaced by one the next start has to drop.
    if (rect.Width <= 0 || rect.Height <= 0) return std::nullopt;
    const std::optional<MonitorArea> area =
        AreaOf(win::MonitorFromWindow(Window.Handle(), win::MONITOR_DEFAULTTONEAREST));
    if (!area) return std::nullopt;
    return WindowPlacement::Save(rect, maximized, *area);
}

void ViewerPlacement::SaveWindowPlacement() {
    if (!Window.App.MaySaveSettings()) return;
    const std::optional<WindowSettings> placement = ClosePlacement();
    if (!placement) return;
    Window.Settings.Window = *placement;
    SettingsStore::Save(Window.Settings);
}

void ViewerPlacement::NotePlacement(bool activated) const {
    if (!Window.App.MaySaveSettings() || !Window.IsLive()) return;
    if (!activated) {
        const std::optional<ViewerWindow*> last = Window.App.Windows().LastActive();
        if (last && *last != &Window) return;
    }
    if (const std::optional<WindowSettings> placement = ClosePlacement())
        Window.App.NoteClosePlacement(*placement);
}

void ViewerPlacement::ToggleFullscreen() {
    if (!Window.Handle()) return;
    if (!Fullscreen) {
        win::WINDOWPLACEMENT placement;
        if (!win::GetWindowPlacement(Window.Handle(), &placement)) return;
        const std::optional<MonitorArea> area =
            AreaOf(win::MonitorFromWindow(Window.Handle(), win::MONITOR_DEFAULTTONEAREST));
        if (!area) return;
        SavedPlacement = placement;
        // A window manager's own full screen covers its panels too and gives the geometry and
        // the maximised state back itself; without one the frame goes and the window covers
        // the monitor.
        ManagerFullscreen = win::SetWindowFullScreen(Window.Handle(), true);
        if (!ManagerFullscreen) {
            win::SetWindowStyle(Window.Handle(), false);
            win::SetWindowPos(Window.Handle(), 0, area->Monitor.X, area->Monitor.Y,
                              area->Monitor.Width, area->Monitor.Height,
                              win::SWP_FRAMECHANGED | win::SWP_NOOWNERZORDER);
        }
        BarBeforeFullscreen = Window.BarVisible;
        if (Window.Settings.HideBarInFullscreen) Window.BarVisible = false;
        Fullscreen = true;
    } else {
        if (ManagerFullscreen) {
            // A window manager that ended meanwhile gives nothing back: the placement from
            // before is restored here instead.
            if (!win::SetWindowFullScreen(Window.Handle(), false) && SavedPlacement)
                win::SetWindowPlacement(Window.Handle(), &*SavedPlacement);
        } else {
            win::SetWindowStyle(Window.Handle(), true);
            if (SavedPlacement) win::SetWindowPlacement(Window.Handle(), &*SavedPlacement);
            win::SetWindowPos(Window.Handle(), 0, 0, 0, 0, 0,
                              win::SWP_NOSIZE | win::SWP_NOMOVE | win::SWP_NOZORDER |
                                  win::SWP_FRAMECHANGED | win::SWP_NOOWNERZORDER);
        }
        ManagerFullscreen = false;
        Window.BarVisible = BarBeforeFullscreen;
        Fullscreen = false;
    }
    Window.Wake(1);
}

}  // namespace lumora
