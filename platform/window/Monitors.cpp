// Monitors and their work areas, the nearest-monitor rule, DPI from the X resources (with
// WM_DPICHANGED when it changes) and the tracked normal placement in workspace coordinates.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "window/Internal.h"

// X11 last: its macros (None, Bool, Status...) must not reach the headers above.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lumora::win {
namespace detail {
namespace {

Atom resourceManagerAtom = 0;

}  // namespace

uint32_t ReadXftDpi(void* connection) {
    auto* d = static_cast<Display*>(connection);
    if (!d) return 96;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom rm = XInternAtom(d, "RESOURCE_MANAGER", False);
    if (XGetWindowProperty(d, DefaultRootWindow(d), rm, 0, 1 << 20, False, XA_STRING, &type,
                           &format, &count, &after, &data) != Success ||
        !data) {
        return 96;
    }
    std::string text(reinterpret_cast<char*>(data), count);
    XFree(data);
    uint32_t dpi = 96;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("Xft.dpi:", 0) != 0) continue;
        const double v = std::strtod(line.c_str() + 8, nullptr);
        // Absurd values (0, negative, garbage) keep the default rather than a useless scale.
        if (std::isfinite(v) && v >= 24 && v <= 960) dpi = static_cast<uint32_t>(std::lround(v));
    }
    return dpi;
}

void WatchDpi(void* connection) {
    auto* d = static_cast<Display*>(connection);
    // Xft.dpi changes arrive as property changes of the root window.
    resourceManagerAtom = XInternAtom(d, "RESOURCE_MANAGER", False);
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, DefaultRootWindow(d), &attrs))
        XSelectInput(d, DefaultRootWindow(d), attrs.your_event_mask | PropertyChangeMask);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    RefreshDpi(false);
}

void StopWatchingDpi() {
    resourceManagerAtom = 0;
}

void RefreshDpi(bool notify) {
    auto& s = S();
    const uint32_t dpi = ReadXftDpi(X11Display());
    if (dpi == s.dpi) return;
    const uint32_t old = s.dpi;
    s.dpi = dpi;
    if (!notify) return;
    for (auto& [id, w] : s.windows) {
        if (w->destroying) continue;
        RECT r;
        GetWindowRect(id, &r);
        // The suggested rectangle keeps the top-left corner and scales the size.
        const double k = static_cast<double>(dpi) / old;
        auto* suggested =
            new RECT{r.left, r.top, r.left + static_cast<int32_t>((r.right - r.left) * k),
                     r.top + static_cast<int32_t>((r.bottom - r.top) * k)};
        w->dpiSuggested.reset(suggested);
        s.turn.push_back(
            MSG{id, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(suggested)});
    }
}

void HandleSysWm(const SDL_SysWMmsg* msg) {
    if (!msg || msg->subsystem != SDL_SYSWM_X11) return;
    const XEvent& e = msg->msg.x11.event;
    if (e.type == PropertyNotify && e.xproperty.atom == resourceManagerAtom && resourceManagerAtom)
        RefreshDpi(true);
}

}  // namespace detail

using namespace detail;

// [SECTION] Placement ----------------------------------------------------------------------------
namespace {
// Screen minus workspace: the offset of the monitor's work area from the monitor.
POINT WorkOffset(const RECT& screenRect) {
    MONITORINFO info;
    if (!GetMonitorInfo(MonitorFromRect(screenRect, MONITOR_DEFAULTTONEAREST), &info)) return {};
    return POINT{info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
}
RECT Offset(const RECT& r, int32_t dx, int32_t dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}
}  // namespace

bool GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
    WindowData* w = Find(hwnd);
    if (!w || !placement) return false;
    const uint32_t f = SDL_GetWindowFlags(w->sdl);
    WINDOWPLACEMENT p;
    if (f & SDL_WINDOW_MINIMIZED) {
        p.showCmd = SW_SHOWMINIMIZED;
        if (w->sizeKind == SIZE_MAXIMIZED || (f & SDL_WINDOW_MAXIMIZED))
            p.flags |= WPF_RESTORETOMAXIMIZED;
    } else if (f & SDL_WINDOW_MAXIMIZED) {
        p.showCmd = SW_SHOWMAXIMIZED;
    } else {
        p.showCmd = SW_SHOWNORMAL;
    }
    const POINT off = WorkOffset(w->normal);
    p.rcNormalPosition = Offset(w->normal, -off.x, -off.y);
    *placement = p;
    return true;
}

bool SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement) {
    CheckUiThread("SetWindowPlacement");
    WindowData* w = Find(hwnd);
    if (!w || !placement) return false;
    const RECT& r = placement->rcNormalPosition;
    const POINT off = WorkOffset(r);
    const RECT screen = Offset(r, off.x, off.y);
    const uint32_t f = SDL_GetWindowFlags(w->sdl);
    if (f & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) SDL_RestoreWindow(w->sdl);
    // Sized first: SDL moves a window it sizes by the frame it last knew; the move is ours.
    SDL_SetWindowSize(w->sdl, std::max(1, screen.right - screen.left),
                      std::max(1, screen.bottom - screen.top));
    MoveClient(*w, screen.left, screen.top);
    w->normal = screen;
    if (placement->showCmd == SW_SHOWMAXIMIZED) SDL_MaximizeWindow(w->sdl);
    if (placement->showCmd == SW_SHOWMINIMIZED || placement->showCmd == SW_MINIMIZE)
        SDL_MinimizeWindow(w->sdl);
    return true;
}

// [SECTION] Monitors and DPI ---------------------------------------------------------------------
std::vector<MONITORINFO> EnumMonitors() {
    std::vector<MONITORINFO> out;
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
        SDL_Rect full, usable;
        if (SDL_GetDisplayBounds(i, &full) != 0) continue;
        if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = full;
        MONITORINFO m;
        m.rcMonitor = RECT{full.x, full.y, full.x + full.w, full.y + full.h};
        m.rcWork = RECT{usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
        m.primary = i == 0;
        out.push_back(m);
    }
    return out;
}

int NearestIndex(const Edges& rect, std::span<const Edges> candidates) {
    int best = -1;
    int64_t bestOverlap = 0;
    // Gaps reach 2^33, so their squares need more than 64 bits.
    unsigned __int128 bestGap = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Edges& m = candidates[i];
        const int64_t w = std::min(m.right, rect.right) - std::max(m.left, rect.left);
        const int64_t h = std::min(m.bottom, rect.bottom) - std::max(m.top, rect.top);
        const int64_t overlap = w > 0 && h > 0 ? w * h : 0;
        if (overlap > bestOverlap) {
            best = static_cast<int>(i);
            bestOverlap = overlap;
            continue;
        }
        if (bestOverlap > 0) continue;
        const int64_t dx = std::max<int64_t>({0, m.left - rect.right, rect.left - m.right});
        const int64_t dy = std::max<int64_t>({0, m.top - rect.bottom, rect.top - m.bottom});
        const unsigned __int128 gap =
            static_cast<unsigned __int128>(dx) * dx + static_cast<unsigned __int128>(dy) * dy;
        if (best < 0 || gap < bestGap) {
            best = static_cast<int>(i);
            bestGap = gap;
        }
    }
    return best;
}

int NearestMonitorIndex(const RECT& rect, const std::vector<MONITORINFO>& monitors) {
    std::vector<Edges> areas;
    areas.reserve(monitors.size());
    for (const MONITORINFO& m : monitors)
        areas.push_back({m.rcMonitor.left, m.rcMonitor.top, m.rcMonitor.right, m.rcMonitor.bottom});
    return NearestIndex({rect.left, rect.top, rect.right, rect.bottom}, areas);
}

HMONITOR MonitorFromRect(const RECT& rect, uint32_t flags) {
    const auto monitors = EnumMonitors();
    const int i = NearestMonitorIndex(rect, monitors);
    if (i < 0) return 0;
    const RECT& m = monitors[i].rcMonitor;
    const bool overlaps = std::min(m.right, rect.right) > std::max(m.left, rect.left) &&
                          std::min(m.bottom, rect.bottom) > std::max(m.top, rect.top);
    if (!overlaps && flags == MONITOR_DEFAULTTONULL) return 0;
    if (!overlaps && flags == MONITOR_DEFAULTTOPRIMARY) return 1;
    return static_cast<HMONITOR>(i + 1);
}

HMONITOR MonitorFromWindow(HWND hwnd, uint32_t flags) {
    RECT r;
    if (!GetWindowRect(hwnd, &r)) return flags == MONITOR_DEFAULTTONULL ? 0 : 1;
    return MonitorFromRect(r, flags);
}

bool GetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
    if (monitor == 0 || !info) return false;
    const auto monitors = EnumMonitors();
    if (monitor > monitors.size()) return false;
    *info = monitors[monitor - 1];
    return true;
}

uint32_t GetDpiForSystem() {
    return S().dpi;
}

uint32_t GetDpiForWindow(HWND hwnd) {
    return Find(hwnd) ? S().dpi : 0;
}

POINT PrimaryScreenSize() {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(0, &r) != 0) return POINT{0, 0};
    return POINT{r.w, r.h};
}

bool ScreenBeforeWindowing(uint32_t* dpi, POINT* size) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    *dpi = detail::ReadXftDpi(d);
    *size = POINT{DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
    XCloseDisplay(d);
    return true;
}

}  // namespace lumora::win
