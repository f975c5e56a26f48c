// Windows themselves: set-up, classes, creation and destruction, default handling, shape and
// placement, icons, monitors, DPI, capture, key and pointer state, and dropped-file sets.
//
// Index: [SECTION] Set-up, Classes and windows, Default handling, Shape and place, Placement,
// Icons, Monitors and DPI, Input state, Dropped files.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "window/Internal.h"

// X11 last: its macros (None, Bool, Status...) must not reach the headers above.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumora::win {
namespace detail {
namespace {

Display* display = nullptr;  // SDL's connection, known once the first window exists
bool windowManager = false;  // a window manager announced itself (EWMH)
Atom resourceManagerAtom = 0;

::Window XWindowOf(SDL_Window* sdl) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    if (!display) display = info.info.x11.display;
    return info.info.x11.window;
}

// Reads Xft.dpi from the root window's RESOURCE_MANAGER property (XResourceManagerString is
// only the copy taken when the connection opened, so it would miss changes).
uint32_t ReadXftDpi(Display* d) {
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

void SetProperty(::Window xw, const char* name, const char* type, const std::string& value) {
    XChangeProperty(display, xw, XInternAtom(display, name, False),
                    XInternAtom(display, type, False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
}

// Xlib calls this instead of exit() when the connection breaks; returning leaves the display
// unusable but the process alive, so the windows can still close in order (placement saved,
// the quit code returned) instead of the process vanishing.
void ConnectionLost(Display*, void*) {
    S().displayLost = true;
    S().posts.notify_all();
}

int QuietIoError(Display*) {
    return 0;
}

void PrepareX11(WindowData& w, const std::string& className, bool firstWindow) {
    ::Window xw = XWindowOf(w.sdl);
    if (!display || !xw) return;
    // WM_CLASS is how tools (and a second instance's search) find our windows.
    XClassHint hint;
    hint.res_name = const_cast<char*>(className.c_str());
    hint.res_class = const_cast<char*>(className.c_str());
    XSetClassHint(display, xw, &hint);
    // A dark caption where the window manager's theme offers one.
    SetProperty(xw, "_GTK_THEME_VARIANT", "UTF8_STRING", "dark");
    if (firstWindow) {
        ::Window root = DefaultRootWindow(display);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        if (XGetWindowProperty(display, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
            windowManager = count == 1;
            XFree(data);
        }
        // Xft.dpi changes arrive as property changes of the root window.
        resourceManagerAtom = XInternAtom(display, "RESOURCE_MANAGER", False);
        XWindowAttributes attrs;
        if (XGetWindowAttributes(display, root, &attrs))
            XSelectInput(display, root, attrs.your_event_mask | PropertyChangeMask);
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        RefreshDpi(false);
        XSetIOErrorHandler(&QuietIoError);
        XSetIOErrorExitHandler(display, &ConnectionLost, nullptr);
    }
    XFlush(display);
}

void NoActivationOnMap(SDL_Window* sdl) {
    ::Window xw = XWindowOf(sdl);
    if (!display || !xw) return;
    // EWMH: a user time of 0 asks the window manager not to focus the window when it maps.
    long zero = 0;
    XChangeProperty(display, xw, XInternAtom(display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&zero), 1);
}

// Without a window manager nobody hands out the focus, so activation takes it directly.
void Activate(WindowData& w) {
    SDL_RaiseWindow(w.sdl);
    if (!windowManager) SDL_SetWindowInputFocus(w.sdl);
    NoteActivated(w.id);
}

}  // namespace

void UpdateNormalRect(WindowData& w) {
    const uint32_t f = SDL_GetWindowFlags(w.sdl);
    if (f & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) return;
    int x = 0, y = 0, cw = 0, ch = 0;
    SDL_GetWindowPosition(w.sdl, &x, &y);
    SDL_GetWindowSize(w.sdl, &cw, &ch);
    const RECT now{x, y, x + cw, y + ch};
    if (now == w.normal) return;
    w.previousNormal = w.normal;
    w.normal = now;
}

void NoteActivated(HWND hwnd) {
    auto& s = S();
    std::erase(s.activation, hwnd);
    s.activation.push_back(hwnd);
}

void RefreshDpi(bool notify) {
    auto& s = S();
    const uint32_t dpi = ReadXftDpi(display);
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

// [SECTION] Set-up -------------------------------------------------------------------------------
void PrepareThreads() {
    XInitThreads();
}

void InitWindowing() {
    auto& s = S();
    if (s.initialized) {
        if (std::this_thread::get_id() != s.uiThread)
            throw std::logic_error("windowing was started on another thread");
        return;
    }
    XInitThreads();
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // The program decides when it ends (after its last window saved the placement).
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Win32 gives a window no implicit capture; the viewer asks for it on button presses.
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        throw std::runtime_error(std::string("Could not open the display: ") + SDL_GetError());
    s.wakeEventType = SDL_RegisterEvents(1);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    // Read the DPI once through a short connection of our own: SDL's is not known before the
    // first window.
    if (Display* d = XOpenDisplay(nullptr)) {
        s.dpi = ReadXftDpi(d);
        XCloseDisplay(d);
    }
    s.uiThread = std::this_thread::get_id();
    s.initialized = true;
    s.quitPosted = false;
    std::lock_guard<std::mutex> g(s.lock);
    s.accepting = true;
}

void ShutdownWindowing() {
    auto& s = S();
    if (!s.initialized) return;
    CheckUiThread("ShutdownWindowing");
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.accepting = false;
        s.posted.clear();
        for (auto& [id, task] : s.tasks)
            task->result.set_value(0);
        s.tasks.clear();
    }
    std::vector<HWND> ids;
    for (auto& [id, w] : s.windows)
        ids.push_back(id);
    for (HWND id : ids)
        DestroyWindow(id);
    for (DropData* d : s.drops)
        delete d;
    s.drops.clear();
    s.turn.clear();
    s.timers.clear();
    s.activation.clear();
    s.classes.clear();
    s.capture = 0;
    if (!s.displayLost) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    display = nullptr;
    resourceManagerAtom = 0;
    s.displayLost = false;
    s.displayLossHandled = false;
    s.initialized = false;
}

bool IsUiThread() {
    auto& s = S();
    return s.initialized && std::this_thread::get_id() == s.uiThread;
}

void* X11Display() {
    return display;
}

unsigned long X11Window(HWND hwnd) {
    WindowData* w = Find(hwnd);
    return w ? XWindowOf(w->sdl) : 0;
}

// [SECTION] Classes and windows ------------------------------------------------------------------
bool RegisterClassEx(const WNDCLASSEX& wc) {
    CheckUiThread("RegisterClassEx");
    auto& s = S();
    if (wc.lpszClassName.empty() || !wc.lpfnWndProc || s.classes.count(wc.lpszClassName))
        return false;
    s.classes.emplace(wc.lpszClassName, wc);
    return true;
}

bool ClassExists(const std::string& className) {
    return S().classes.count(className) > 0;
}

HWND CreateWindowEx(uint32_t exStyle, const std::string& className, const std::string& title,
                    uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                    void* param) {
    CheckUiThread("CreateWindowEx");
    auto& s = S();
    auto cls = s.classes.find(className);
    if (cls == s.classes.end()) return 0;
    constexpr uint32_t kCaption = 0x00C00000, kThickFrame = 0x00040000;
    uint32_t flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (style & kThickFrame) flags |= SDL_WINDOW_RESIZABLE;
    if (!(style & kCaption)) flags |= SDL_WINDOW_BORDERLESS;
    const bool defaultPlace = x == CW_USEDEFAULT || y == CW_USEDEFAULT;
    const int sx = defaultPlace ? SDL_WINDOWPOS_UNDEFINED : x;
    const int sy = defaultPlace ? SDL_WINDOWPOS_UNDEFINED : y;
    const int cw = width == CW_USEDEFAULT ? 1100 : std::max(1, width);
    const int ch = height == CW_USEDEFAULT ? 720 : std::max(1, height);
    SDL_Window* sdl = SDL_CreateWindow(title.c_str(), sx, sy, cw, ch, flags);
    if (!sdl) return 0;
    const bool first = display == nullptr;
    auto data = std::make_unique<WindowData>();
    WindowData& w = *data;
    w.id = s.nextId++;
    w.sdl = sdl;
    w.sdlId = SDL_GetWindowID(sdl);
    w.className = className;
    w.proc = cls->second.lpfnWndProc;
    w.classStyle = cls->second.style;
    PrepareX11(w, className, first);
    UpdateNormalRect(w);
    s.bySdlId[w.sdlId] = w.id;
    const HWND id = w.id;
    s.windows.emplace(id, std::move(data));
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.live.insert(id);
    }
    CREATESTRUCT cs;
    cs.lpCreateParams = param;
    cs.x = x, cs.y = y, cs.cx = cw, cs.cy = ch;
    cs.style = style, cs.exStyle = exStyle;
    cs.lpszName = title.c_str();
    cs.lpszClass = className.c_str();
    const LPARAM csp = reinterpret_cast<LPARAM>(&cs);
    bool ok = false;
    try {
        ok = SendMessage(id, WM_NCCREATE, 0, csp) != 0 && SendMessage(id, WM_CREATE, 0, csp) != -1;
    } catch (...) {
        DestroyWindow(id);
        throw;
    }
    if (!ok) {
        DestroyWindow(id);
        return 0;
    }
    return id;
}

bool DestroyWindow(HWND hwnd) {
    CheckUiThread("DestroyWindow");
    auto& s = S();
    WindowData* w = Find(hwnd);
    if (!w || w->destroying) return false;
    w->destroying = true;
    {
        // Posts fail from the moment the window starts to go.
        std::lock_guard<std::mutex> g(s.lock);
        s.live.erase(hwnd);
    }
    auto finish = [&] {
        ForgetWindow(hwnd);
        WindowData* left = Find(hwnd);
        if (!left) return;
        // On a broken connection SDL would wait forever for the unmap notice; the process is
        // ending then, and the server has dropped the window already.
        if (!s.displayLost) SDL_DestroyWindow(left->sdl);
        s.bySdlId.erase(left->sdlId);
        s.windows.erase(hwnd);
    };
    try {
        SendMessage(hwnd, WM_DESTROY, 0, 0);
        SendMessage(hwnd, WM_NCDESTROY, 0, 0);
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return true;
}

bool IsWindow(HWND hwnd) {
    return Find(hwnd) != nullptr;
}

bool IsWindowAlive(HWND hwnd) {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    return s.live.count(hwnd) > 0;
}

int64_t GetWindowLongPtr(HWND hwnd, int index) {
    WindowData* w = Find(hwnd);
    if (!w || index != GWLP_USERDATA) return 0;
    return w->userData;
}

int64_t SetWindowLongPtr(HWND hwnd, int index, int64_t value) {
    WindowData* w = Find(hwnd);
    if (!w || index != GWLP_USERDATA) return 0;
    const int64_t old = w->userData;
    w->userData = value;
    return old;
}

std::string GetClassName(HWND hwnd) {
    WindowData* w = Find(hwnd);
    return w ? w->className : std::string();
}

std::vector<HWND> FindWindows(const std::string& className) {
    std::vector<HWND> out;
    for (auto& [id, w] : S().windows) {
        if (!w->destroying && w->className == className) out.push_back(id);
    }
    return out;
}

// [SECTION] Default handling ---------------------------------------------------------------------
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowData* w = Find(hwnd);
    if (!w) return 0;
    switch (message) {
        case WM_NCCREATE:
            return 1;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_PAINT:
            w->invalid = false;
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_SETICON: {
            auto* icon = reinterpret_cast<HICON>(lParam);
            if (!icon) return 0;
            SDL_Surface* surface =
                SDL_CreateRGBSurfaceWithFormatFrom(icon->rgba.data(), icon->width, icon->height, 32,
                                                   icon->width * 4, SDL_PIXELFORMAT_RGBA32);
            if (surface) {
                SDL_SetWindowIcon(w->sdl, surface);  // copied into the X property
                SDL_FreeSurface(surface);
            }
            return 0;
        }
        case WM_SYSKEYDOWN:
            if (wParam == VK_F1 + 3 && (static_cast<uint64_t>(lParam) & KF_ALTDOWN))
                SendMessage(hwnd, WM_CLOSE, 0, 0);
            return 0;
        case WM_DROPFILES:
            DragFinish(reinterpret_cast<HDROP>(wParam));
            return 0;
        default:
            return 0;
    }
}

// [SECTION] Shape and place ----------------------------------------------------------------------
bool ShowWindow(HWND hwnd, int command) {
    CheckUiThread("ShowWindow");
    WindowData* w = Find(hwnd);
    if (!w) return false;
    const uint32_t f = SDL_GetWindowFlags(w->sdl);
    const bool wasVisible = (f & SDL_WINDOW_SHOWN) != 0;
    if (S().displayLost) return wasVisible;  // mapping waits for the server's answer
    switch (command) {
        case SW_HIDE:
            SDL_HideWindow(w->sdl);
            break;
        case SW_SHOWNOACTIVATE:
            if (!wasVisible) {
                NoActivationOnMap(w->sdl);
                // Without a window manager SDL hands the focus to every window it maps; give
                // it back to whoever had it.
                ::Window focus = 0;
                int revert = RevertToParent;
                const bool keepFocus = display && !windowManager;
                if (keepFocus) {
                    SDL_PumpEvents();  // focus news from before stays with SDL
                    XGetInputFocus(display, &focus, &revert);
                }
                SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
                SDL_ShowWindow(w->sdl);
                SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "0");
                if (keepFocus) {
                    XSetInputFocus(display, focus, revert, CurrentTime);
                    // The focus went there and back: drop the notices of the round trip, so
                    // neither window hears of an activation that never was.
                    XSync(display, False);
                    const ::Window shown = XWindowOf(w->sdl);
                    XEvent e;
                    for (::Window x : {shown, focus}) {
                        while (x > PointerRoot &&
                               (XCheckTypedWindowEvent(display, x, FocusIn, &e) ||
                                XCheckTypedWindowEvent(display, x, FocusOut, &e))) {
                        }
                    }
                }
            }
            break;
        case SW_MAXIMIZE:
            SDL_ShowWindow(w->sdl);
            SDL_MaximizeWindow(w->sdl);
            Activate(*w);
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            SDL_ShowWindow(w->sdl);
            SDL_MinimizeWindow(w->sdl);
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
            SDL_ShowWindow(w->sdl);
            if (f & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) SDL_RestoreWindow(w->sdl);
            Activate(*w);
            break;
        default:  // SW_SHOW and the rest
            SDL_ShowWindow(w->sdl);
            Activate(*w);
            break;
    }
    w->invalid = w->invalid || command != SW_HIDE;
    return wasVisible;
}

bool IsWindowVisible(HWND hwnd) {
    WindowData* w = Find(hwnd);
    return w && (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_SHOWN);
}

bool IsZoomed(HWND hwnd) {
    WindowData* w = Find(hwnd);
    return w && (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_MAXIMIZED);
}

bool IsIconic(HWND hwnd) {
    WindowData* w = Find(hwnd);
    return w && (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_MINIMIZED);
}

bool SetWindowPos(HWND hwnd, HWND, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
    CheckUiThread("SetWindowPos");
    WindowData* w = Find(hwnd);
    if (!w) return false;
    if (!(flags & SWP_NOMOVE)) SDL_SetWindowPosition(w->sdl, x, y);
    if (!(flags & SWP_NOSIZE)) SDL_SetWindowSize(w->sdl, std::max(1, cx), std::max(1, cy));
    if (flags & SWP_SHOWWINDOW) SDL_ShowWindow(w->sdl);
    UpdateNormalRect(*w);
    return true;
}

bool GetClientRect(HWND hwnd, RECT* rect) {
    WindowData* w = Find(hwnd);
    if (!w || !rect) return false;
    int cw = 0, ch = 0;
    SDL_GetWindowSize(w->sdl, &cw, &ch);
    *rect = RECT{0, 0, cw, ch};
    return true;
}

bool GetWindowRect(HWND hwnd, RECT* rect) {
    WindowData* w = Find(hwnd);
    if (!w || !rect) return false;
    int x = 0, y = 0, cw = 0, ch = 0;
    SDL_GetWindowPosition(w->sdl, &x, &y);
    SDL_GetWindowSize(w->sdl, &cw, &ch);
    *rect = RECT{x, y, x + cw, y + ch};
    return true;
}

bool SetWindowText(HWND hwnd, const std::string& utf8) {
    WindowData* w = Find(hwnd);
    if (!w) return false;
    SDL_SetWindowTitle(w->sdl, utf8.c_str());
    return true;
}

std::string GetWindowText(HWND hwnd) {
    WindowData* w = Find(hwnd);
    return w ? std::string(SDL_GetWindowTitle(w->sdl)) : std::string();
}

bool SetForegroundWindow(HWND hwnd) {
    CheckUiThread("SetForegroundWindow");
    WindowData* w = Find(hwnd);
    if (!w) return false;
    Activate(*w);
    return true;
}

bool SetWindowStyle(HWND hwnd, bool bordered) {
    WindowData* w = Find(hwnd);
    if (!w) return false;
    SDL_SetWindowBordered(w->sdl, bordered ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(w->sdl, bordered ? SDL_TRUE : SDL_FALSE);
    return true;
}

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
    SDL_SetWindowPosition(w->sdl, screen.left, screen.top);
    SDL_SetWindowSize(w->sdl, std::max(1, screen.right - screen.left),
                      std::max(1, screen.bottom - screen.top));
    w->normal = screen;
    if (placement->showCmd == SW_SHOWMAXIMIZED) SDL_MaximizeWindow(w->sdl);
    if (placement->showCmd == SW_SHOWMINIMIZED || placement->showCmd == SW_MINIMIZE)
        SDL_MinimizeWindow(w->sdl);
    return true;
}

// [SECTION] Icons --------------------------------------------------------------------------------
HICON CreateIconFromRgba(int32_t width, int32_t height, const uint8_t* rgba) {
    // Icons are small; the cap also keeps the byte count far from any overflow.
    if (!rgba || width <= 0 || height <= 0 || width > 1024 || height > 1024) return nullptr;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    auto* icon = new IconImage{width, height, std::vector<uint8_t>(rgba, rgba + bytes)};
    return icon;
}

void DestroyIcon(HICON icon) {
    delete icon;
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

int NearestMonitorIndex(const RECT& rect, const std::vector<MONITORINFO>& monitors) {
    int best = -1;
    int64_t bestOverlap = 0;
    int64_t bestGap = 0;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const RECT& m = monitors[i].rcMonitor;
        const int64_t w =
            std::min<int64_t>(m.right, rect.right) - std::max<int64_t>(m.left, rect.left);
        const int64_t h =
            std::min<int64_t>(m.bottom, rect.bottom) - std::max<int64_t>(m.top, rect.top);
        const int64_t overlap = w > 0 && h > 0 ? w * h : 0;
        if (overlap > bestOverlap) {
            best = static_cast<int>(i);
            bestOverlap = overlap;
            continue;
        }
        if (bestOverlap > 0) continue;
        const int64_t dx =
            std::max<int64_t>({0, int64_t{m.left} - rect.right, int64_t{rect.left} - m.right});
        const int64_t dy =
            std::max<int64_t>({0, int64_t{m.top} - rect.bottom, int64_t{rect.top} - m.bottom});
        const int64_t gap = dx * dx + dy * dy;
        if (best < 0 || gap < bestGap) {
            best = static_cast<int>(i);
            bestGap = gap;
        }
    }
    return best;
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

// [SECTION] Input state --------------------------------------------------------------------------
HWND SetCapture(HWND hwnd) {
    CheckUiThread("SetCapture");
    auto& s = S();
    const HWND previous = s.capture;
    if (!Find(hwnd)) return previous;
    s.capture = hwnd;
    // SDL refuses while no window has the keyboard; the record still answers GetCapture.
    SDL_CaptureMouse(SDL_TRUE);
    return previous;
}

bool ReleaseCapture() {
    CheckUiThread("ReleaseCapture");
    auto& s = S();
    if (s.capture) SDL_CaptureMouse(SDL_FALSE);
    s.capture = 0;
    return true;
}

HWND GetCapture() {
    return S().capture;
}

int16_t GetKeyState(int vk) {
    auto& s = S();
    if (vk < 0 || vk > 255) return 0;
    bool down = s.keyDown[vk];
    if (vk == VK_LBUTTON) down = s.mouseButtons & MK_LBUTTON;
    if (vk == VK_RBUTTON) down = s.mouseButtons & MK_RBUTTON;
    if (vk == VK_MBUTTON) down = s.mouseButtons & MK_MBUTTON;
    bool toggled = false;
    if (s.initialized) {
        const SDL_Keymod mod = SDL_GetModState();
        if (vk == VK_CAPITAL) toggled = mod & KMOD_CAPS;
        if (vk == VK_NUMLOCK) toggled = mod & KMOD_NUM;
    }
    return static_cast<int16_t>((down ? 0x8000 : 0) | (toggled ? 1 : 0));
}

bool GetCursorPos(POINT* point) {
    if (!point || !S().initialized) return false;
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    *point = POINT{x, y};
    return true;
}

bool TrackMouseLeave(HWND hwnd) {
    WindowData* w = Find(hwnd);
    if (!w) return false;
    w->trackLeave = true;
    return true;
}

// [SECTION] Dropped files ------------------------------------------------------------------------
void DragAcceptFiles(HWND hwnd, bool accept) {
    if (WindowData* w = Find(hwnd)) w->acceptFiles = accept;
}

uint32_t DragQueryFile(HDROP drop, uint32_t index, char16_t* buffer, uint32_t size) {
    auto& s = S();
    if (!drop || !s.drops.count(drop)) return 0;
    if (index == 0xFFFFFFFFu) return static_cast<uint32_t>(drop->names.size());
    if (index >= drop->names.size()) return 0;
    const std::u16string& name = drop->names[index];
    if (!buffer) return static_cast<uint32_t>(name.size());
    if (size == 0) return 0;
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(name.size()), size - 1);
    std::memcpy(buffer, name.data(), n * sizeof(char16_t));
    buffer[n] = 0;
    return n;
}

std::string DragQueryFileUtf8(HDROP drop, uint32_t index) {
    auto& s = S();
    if (!drop || !s.drops.count(drop) || index >= drop->names.size()) return {};
    return Utf16ToUtf8(drop->names[index]);
}

POINT DragQueryPoint(HDROP drop) {
    return drop && S().drops.count(drop) ? drop->point : POINT{};
}

void DragFinish(HDROP drop) {
    // A second finish (a handler that also passed the message on) does nothing.
    if (drop && S().drops.erase(drop)) delete drop;
}

}  // namespace lumora::win
