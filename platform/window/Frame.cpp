// The window manager's frame. Rectangles of this layer are client areas, and a window manager
// that reparents the window reads a position the client asks for as the frame's outer corner
// (the default gravity). A placement therefore asks for the client corner minus the frame's
// left and top extents, which the window manager publishes as _NET_FRAME_EXTENTS, and which
// change when the window gains or loses its frame. They arrive after the request that changed
// them, so a placement whose assumed frame turns out wrong is made again when the property
// changes (PropertyNotify); before the first map they are asked for with
// _NET_REQUEST_FRAME_EXTENTS, so a new window opens where it was put. Without a window manager
// there is no frame and a position is the client's as it is.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "window/Internal.h"

// X11 last: its macros (None, Bool, Status...) must not reach the headers above.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lumora::win::detail {

namespace {

Display* display = nullptr;   // SDL's connection
bool managed = false;         // a window manager runs
bool answersRequest = false;  // it lists _NET_REQUEST_FRAME_EXTENTS among what it supports
Atom extentsAtom = 0;

// How long a new window waits for the window manager's answer before it maps without it; a
// late answer still arrives as a property change and corrects the placement.
constexpr auto kRequestWait = std::chrono::milliseconds(500);

bool IsZero(const RECT& r) {
    return r == RECT{};
}

// From SDL itself: a window being created is not in the layer's list yet.
::Window XWindowOf(const WindowData& w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w.sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
}

// _NET_FRAME_EXTENTS of a window: left, right, top, bottom. Values no frame has are refused.
bool ReadExtents(Display* d, ::Window xw, Atom atom, RECT* out) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, xw, atom, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return false;
    bool ok = false;
    if (type == XA_CARDINAL && format == 32 && count == 4) {
        const auto* v = reinterpret_cast<const long*>(data);
        constexpr long kLargest = 4096;
        ok = std::all_of(v, v + 4, [](long e) { return e >= 0 && e <= kLargest; });
        if (ok)
            *out = RECT{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[2]),
                        static_cast<int32_t>(v[1]), static_cast<int32_t>(v[3])};
    }
    XFree(data);
    return ok;
}

bool Supports(Display* d, const char* name) {
    const Atom wanted = XInternAtom(d, name, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTED", False), 0,
                           4096, False, XA_ATOM, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return false;
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    const bool found =
        type == XA_ATOM && format == 32 && std::find(atoms, atoms + count, wanted) != atoms + count;
    XFree(data);
    return found;
}

void Learn(WindowData& w, const RECT& extents) {
    w.frame = extents;
    if (w.bordered && !IsZero(extents)) w.framedExtents = extents;
}

void Place(WindowData& w, const RECT& frame) {
    const ::Window xw = XWindowOf(w);
    if (!xw) return;
    XMoveWindow(display, xw, w.placed.x - frame.left, w.placed.y - frame.top);
    XFlush(display);
    w.placedWith = frame;
}

}  // namespace

void WatchFrames(void* connection, bool windowManager) {
    display = static_cast<Display*>(connection);
    managed = windowManager;
    extentsAtom = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    answersRequest = managed && Supports(display, "_NET_REQUEST_FRAME_EXTENTS");
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void StopWatchingFrames() {
    display = nullptr;
    managed = answersRequest = false;
    extentsAtom = 0;
}

void PrepareFrame(WindowData& w, bool placed, int32_t x, int32_t y) {
    if (!display || !managed) return;
    LearnFrameBeforeMap(w);
    if (placed) MoveClient(w, x, y);
}

void LearnFrameBeforeMap(WindowData& w) {
    if (!display || !answersRequest) return;
    const ::Window xw = XWindowOf(w);
    if (!xw) return;
    // The window and its hints (the frame it asks for) reach the server before the question.
    XSync(display, False);
    // The answer is a property change; a connection of our own waits for it without taking
    // events meant for SDL's.
    Display* own = XOpenDisplay(DisplayString(display));
    if (!own) return;
    const Atom extents = XInternAtom(own, "_NET_FRAME_EXTENTS", False);
    XSelectInput(own, xw, PropertyChangeMask);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = xw;
    request.xclient.message_type = XInternAtom(own, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(own, DefaultRootWindow(own), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(own);
    const auto deadline = std::chrono::steady_clock::now() + kRequestWait;
    bool told = false;
    while (!told) {
        while (!told && XPending(own) > 0) {
            XEvent e;
            XNextEvent(own, &e);
            told = e.type == PropertyNotify && e.xproperty.window == xw &&
                   e.xproperty.atom == extents && e.xproperty.state == PropertyNewValue;
        }
        if (told) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd wait{ConnectionNumber(own), POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) break;
    }
    RECT got{};
    if (told && ReadExtents(own, xw, extents, &got)) Learn(w, got);
    XCloseDisplay(own);
}

RECT FrameOf(const WindowData& w) {
    if (!managed || !w.bordered) return RECT{};
    // A frame given back (full screen ended) is drawn again with the extents it had; until
    // the window manager says so the property may still hold the frameless ones.
    return IsZero(w.frame) ? w.framedExtents : w.frame;
}

void MoveClient(WindowData& w, int32_t x, int32_t y) {
    if (!display || !managed) {
        SDL_SetWindowPosition(w.sdl, x, y);
        return;
    }
    w.placing = true;
    w.placed = POINT{x, y};
    Place(w, FrameOf(w));
}

void NoteClientAt(WindowData& w, int32_t x, int32_t y) {
    if (w.placing && w.placed == POINT{x, y}) w.placing = false;
}

void HandleFrameEvent(const SDL_SysWMmsg* msg) {
    if (!msg || msg->subsystem != SDL_SYSWM_X11 || !display || !extentsAtom) return;
    const XEvent& e = msg->msg.x11.event;
    if (e.type != PropertyNotify || e.xproperty.atom != extentsAtom) return;
    for (auto& [id, w] : S().windows) {
        if (w->destroying || XWindowOf(*w) != e.xproperty.window) continue;
        RECT got{};
        Learn(*w, ReadExtents(display, e.xproperty.window, extentsAtom, &got) ? got : RECT{});
        if (!w->placing) return;
        // The frame the placement assumed was right: done. Otherwise it is made again with
        // the frame now told.
        const RECT now = FrameOf(*w);
        if (now == w->placedWith)
            w->placing = false;
        else
            Place(*w, now);
        return;
    }
}

}  // namespace lumora::win::detail
