// Windows themselves: set-up, classes, creation and destruction, default handling, showing,
// moving, sizing, titles and borders. Monitors, DPI and placement are in Monitors.cpp; capture,
// key and pointer state, icons and dropped files in Input.cpp.
//
// Index: [SECTION] Set-up, Classes and windows, Default handling, Shape and place.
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

::Window XWindowOf(SDL_Window* sdl) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    if (!display) display = info.info.x11.display;
    return info.info.x11.window;
}

// Reads Xft.dpi from the root window's RESOURCE_MANAGER property (XResourceManagerString is
// only the copy taken when the connection opened, so it would miss changes).
void SetProperty(::Window xw, const char* name, const char* type, const std::string& value) {
    XChangeProperty(display, xw, XInternAtom(display, name, False),
                    XInternAtom(display, type, False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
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
        WatchDpi(display);
        WatchOutsidePosts(display);
        WatchFrames(display);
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

// Without a window manager nobody hands out the focus, so activation takes it directly. Asked
// each time: the window manager may have ended or started since the last activation.
void Activate(WindowData& w) {
    SDL_RaiseWindow(w.sdl);
    if (!EwmhManagerRuns()) SDL_SetWindowInputFocus(w.sdl);
    NoteActivated(w.id);
}

}  // namespace

void UpdateNormalRect(WindowData& w) {
    int x = 0, y = 0, cw = 0, ch = 0;
    SDL_GetWindowPosition(w.sdl, &x, &y);
    const uint32_t f = SDL_GetWindowFlags(w.sdl);
    if ((f & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) || w.wmFullScreen) return;
    // X11 may report a maximised size before SDL has seen the maximised state; the window
    // manager's own word on the server is asked once the window is mapped.
    if (w.mapped && MaximisedOrFullScreen(w)) return;
    SDL_GetWindowSize(w.sdl, &cw, &ch);
    // While a placement settles, what the server shows is not yet where the window goes (the
    // place before the frame is known, or a maximised size the window manager sends before it
    // marks the window maximised): the normal rectangle is the placement being made.
    if (w.placing) {
        x = w.placed.x;
        y = w.placed.y;
        cw = w.placedSize.x;
        ch = w.placedSize.y;
    }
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

}  // namespace detail

using namespace detail;

// [SECTION] Set-up -------------------------------------------------------------------------------
void PrepareThreads() {
    XInitThreads();
    CatchIoErrors();
}

void LoadWindowing() {
    try {
        // The first setting InitWindowing makes; the call opens the library.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    } catch (const std::exception&) {
        // Reported by InitWindowing.
    }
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
    CatchIoErrors();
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
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    display = nullptr;
    StopWatchingDpi();
    StopWatchingOutsidePosts();
    StopWatchingFrames();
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
    PrepareFrame(w, !defaultPlace, sx, sy);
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
        SDL_DestroyWindow(left->sdl);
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
                SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_CLOSE) SendMessage(hwnd, WM_CLOSE, 0, 0);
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
    switch (command) {
        case SW_HIDE:
            SDL_HideWindow(w->sdl);
            w->mapped = false;
            break;
        case SW_SHOWNOACTIVATE:
            if (!wasVisible) {
                NoActivationOnMap(w->sdl);
                // Without a window manager SDL hands the focus to every window it maps; give
                // it back to whoever had it.
                ::Window focus = 0;
                int revert = RevertToParent;
                const bool keepFocus = display && !EwmhManagerRuns();
                if (keepFocus) {
                    SDL_PumpEvents();  // focus news from before stays with SDL
                    XGetInputFocus(display, &focus, &revert);
                }
                SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
                SDL_ShowWindow(w->sdl);
                SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "0");
                NoteMapped(*w);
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
            // Placed over its normal rectangle first: that is what the window manager gives
            // back when it is restored.
            if (!wasVisible) NoteMapped(*w);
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
            if (!wasVisible) NoteMapped(*w);
            if (f & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) SDL_RestoreWindow(w->sdl);
            Activate(*w);
            break;
        default:  // SW_SHOW and the rest
            SDL_ShowWindow(w->sdl);
            if (!wasVisible) NoteMapped(*w);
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
    // Sized first: SDL moves a window it sizes by the frame it last knew, and the move below
    // is the one that counts.
    if (!(flags & SWP_NOSIZE)) SDL_SetWindowSize(w->sdl, std::max(1, cx), std::max(1, cy));
    if (!(flags & SWP_NOMOVE)) MoveClient(*w, x, y);
    if ((flags & SWP_SHOWWINDOW) && !(SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_SHOWN)) {
        SDL_ShowWindow(w->sdl);
        NoteMapped(*w);
    }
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

bool GetFrameExtents(HWND hwnd, RECT* extents) {
    WindowData* w = Find(hwnd);
    if (!w || !extents) return false;
    *extents = FrameOf(*w);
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
    NoteBordered(*w, bordered);
    SDL_SetWindowBordered(w->sdl, bordered ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(w->sdl, bordered ? SDL_TRUE : SDL_FALSE);
    return true;
}

bool SetWindowFullScreen(HWND hwnd, bool fullScreen) {
    CheckUiThread("SetWindowFullScreen");
    WindowData* w = Find(hwnd);
    return w && AskFullScreen(*w, fullScreen);
}

}  // namespace lumora::win
