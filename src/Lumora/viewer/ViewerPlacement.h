// The viewer window's placement (ViewerPlacement.cpp): where a window opens (cascaded from the
// window that asked, or from the last active one, else at the placement the last run saved),
// full screen on the window's monitor, and the placement the last window saves.
#pragma once

#include <optional>

#include "common/PixelRect.h"
#include "frame/WindowPlacement.h"
#include "window/Window.h"

namespace lumora {

class IAppHost;
class ViewerWindow;
struct WindowRequest;
struct WindowSettings;

class ViewerPlacement {
public:
    explicit ViewerPlacement(ViewerWindow& window);
    ViewerPlacement(const ViewerPlacement&) = delete;
    ViewerPlacement& operator=(const ViewerPlacement&) = delete;

    ViewerWindow& Window;

    static std::optional<PixelRect> StartBounds(IAppHost& app, const WindowRequest& request,
                                                bool& maximized);
    std::optional<PixelRect> CascadeBounds() const;
    PixelRect NormalScreenRect(const MonitorArea& area) const;
    PixelRect NormalWorkspaceRect(bool& maximized) const;
    static std::optional<MonitorArea> MonitorOf(const PixelRect& rect);
    static std::optional<MonitorArea> AreaOf(win::HMONITOR monitor);
    // The window manager's frame around a window (none without a window manager).
    static FrameExtents FrameOf(win::HWND hwnd);
    // The placement the last window's close saves: the normal rectangle in screen coordinates
    // and the maximised state; none without a window or monitor.
    std::optional<WindowSettings> ClosePlacement() const;
    void SaveWindowPlacement();
    // Tells the application what the close would save now, when this is the active window (or
    // `activated`): a lost display's exit saves it without asking the X server.
    void NotePlacement(bool activated = false) const;
    // Enters or leaves full screen on the window's monitor; leaving restores the placement.
    void ToggleFullscreen();
    bool Fullscreen = false;
    bool ManagerFullscreen = false;  // full screen is the window manager's (not frameless)
    bool BarBeforeFullscreen = true;
    std::optional<win::WINDOWPLACEMENT> SavedPlacement;  // before full screen
    DpiSizing Sizing;  // the size the user chose, which DPI changes scale
};

}  // namespace lumora
