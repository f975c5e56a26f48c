// Where a viewer window opens (cascaded from the window that asked, or from the last active
// one, else at the placement the last run saved) and the placement the last window saves.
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

std::optional<PixelRect> ViewerWindow::StartBounds(IAppHost& app, const WindowRequest& request,
                                                   bool& maximized) {
    maximized = false;
    if (const std::shared_ptr<ViewerWindow> spawner = request.Spawner.lock();
        spawner && spawner->IsLive())
        return spawner->CascadeBounds();
    if (!request.Work) {
        if (const std::optional<ViewerWindow*> last = app.Windows().LastActive();
            last && (*last)->IsLive())
            return (*last)->CascadeBounds();
    }
    if (const std::optional<WindowSettings>& saved = SettingsStore::Current().Window) {
        if (std::optional<PixelRect> rect = WindowPlacement::Restore(*saved, MonitorOf)) {
            maximized = saved->Maximized;
            return rect;
        }
    }
    return std::nullopt;
}

std::optional<PixelRect> ViewerWindow::CascadeBounds() const {
    const std::optional<MonitorArea> area =
        AreaOf(win::MonitorFromWindow(Handle(), win::MONITOR_DEFAULTTONEAREST));
    if (!area) return std::nullopt;
    std::vector<PixelRect> occupied;
    for (ViewerWindow* w : App.Windows().Snapshot()) {
        if (!w->IsLive() || !w->Handle()) continue;
        const std::optional<MonitorArea> own =
            AreaOf(win::MonitorFromWindow(w->Handle(), win::MONITOR_DEFAULTTONEAREST));
        if (own) occupied.push_back(w->NormalScreenRect(*own));
    }
    return WindowPlacement::Cascade(NormalScreenRect(*area), area->Work, Scale,
                                    std::span<const PixelRect>(occupied));
}

PixelRect ViewerWindow::NormalWorkspaceRect(bool& maximized) const {
    win::WINDOWPLACEMENT placement;
    if (Fullscreen && SavedPlacement)
        placement = *SavedPlacement;
    else
        win::GetWindowPlacement(Handle(), &placement);
    maximized = placement.showCmd == static_cast<uint32_t>(win::SW_SHOWMAXIMIZED) ||
                (placement.showCmd == static_cast<uint32_t>(win::SW_SHOWMINIMIZED) &&
                 (placement.flags & win::WPF_RESTORETOMAXIMIZED) != 0);
    return FromRect(placement.rcNormalPosition);
}

PixelRect ViewerWindow::NormalScreenRect(const MonitorArea& area) const {
    win::RECT r;
    if (!Fullscreen && !win::IsZoomed(Handle()) && !win::IsIconic(Handle()) &&
        win::GetWindowRect(Handle(), &r))
        return FromRect(r);
    bool maximized = false;
    return WindowPlacement::WorkspaceToScreen(NormalWorkspaceRect(maximized), area);
}

std::optional<MonitorArea> ViewerWindow::AreaOf(win::HMONITOR monitor) {
    if (!monitor) return std::nullopt;
    win::MONITORINFO info;
    if (!win::GetMonitorInfo(monitor, &info)) return std::nullopt;
    return MonitorArea{FromRect(info.rcMonitor), FromRect(info.rcWork)};
}

std::optional<MonitorArea> ViewerWindow::MonitorOf(const PixelRect& rect) {
    const win::RECT r{rect.X, rect.Y, rect.X + rect.Width, rect.Y + rect.Height};
    return AreaOf(win::MonitorFromRect(r, win::MONITOR_DEFAULTTONEAREST));
}

void ViewerWindow::SaveWindowPlacement() {
    if (!App.MaySaveSettings() || !Handle()) return;
    bool maximized = false;
    const PixelRect rect = NormalWorkspaceRect(maximized);
    const std::optional<MonitorArea> area =
        AreaOf(win::MonitorFromWindow(Handle(), win::MONITOR_DEFAULTTONEAREST));
    if (!area) return;
    Settings.Window = WindowPlacement::Save(rect, maximized, *area);
    SettingsStore::Save(Settings);
}

void ViewerWindow::ToggleFullscreen() {
    if (!Handle()) return;
    if (!Fullscreen) {
        win::WINDOWPLACEMENT placement;
        if (!win::GetWindowPlacement(Handle(), &placement)) return;
        const std::optional<MonitorArea> area =
            AreaOf(win::MonitorFromWindow(Handle(), win::MONITOR_DEFAULTTONEAREST));
        if (!area) return;
        SavedPlacement = placement;
        win::SetWindowStyle(Handle(), false);
        win::SetWindowPos(Handle(), 0, area->Monitor.X, area->Monitor.Y, area->Monitor.Width,
                          area->Monitor.Height, win::SWP_FRAMECHANGED | win::SWP_NOOWNERZORDER);
        BarBeforeFullscreen = BarVisible;
        if (Settings.HideBarInFullscreen) BarVisible = false;
        Fullscreen = true;
    } else {
        win::SetWindowStyle(Handle(), true);
        if (SavedPlacement) win::SetWindowPlacement(Handle(), &*SavedPlacement);
        win::SetWindowPos(Handle(), 0, 0, 0, 0, 0,
                          win::SWP_NOSIZE | win::SWP_NOMOVE | win::SWP_NOZORDER |
                              win::SWP_FRAMECHANGED | win::SWP_NOOWNERZORDER);
        BarVisible = BarBeforeFullscreen;
        Fullscreen = false;
    }
    Wake(1);
}

}  // namespace lumora
