// The window manager's frame. Rectangles of this layer are client areas, and a window manager
// that reparents the window reads a position the client asks for as the frame's outer corner
// (the default gravity). A placement therefore asks for the client corner minus the frame's
// left and top extents, which the window manager publishes as _NET_FRAME_EXTENTS, and which
// change when the window gains or loses its frame. Window managers tell them at different
// times: some answer _NET_REQUEST_FRAME_EXTENTS before the first map, so a new window opens
// where it was put; some publish them only after the map, and a window manager without EWMH
// publishes nothing, its frame being seen only as the window's new parent. So a placement is
// not done when it is asked for: it holds once the window is mapped and its frame told (or
// read from the parent's geometry), and a frame other than the one assumed places it again.
// A window manager that let the question go unanswered and then told the frame after the map
// is not asked again in this process, and a new window assumes the frame the last one was
// told (one window manager draws them all alike). Without a window manager there is no frame
// and a position is the client's as it is.
//
// Which window manager runs is asked of the server at each request that depends on it, not
// once: one that was killed leaves its EWMH properties on the root window behind (its check
// window is gone), and one may start after the program. A window whose frame is not known when
// it maps is mapped with static gravity, so the window manager puts its client area where it
// was asked whatever frame it draws, and the window is first seen where it stays; the gravity
// goes back to the default right after the map, as later moves assume it.
//
// Full screen, where the window manager offers it, is its _NET_WM_STATE_FULLSCREEN: it then
// covers panels and gives the earlier geometry back itself.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "window/Internal.h"

// X11 last: its macros (None, Bool, Status...) must not reach the headers above.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumora::win::detail {

namespace {

Display* display = nullptr;     // SDL's connection
bool managed = false;           // a window manager runs (EWMH, or seen reparenting a window)
::Window checkWindow = 0;       // the live EWMH check window the flags below were read for
bool answersRequest = false;    // it lists _NET_REQUEST_FRAME_EXTENTS among what it supports
bool publishesExtents = false;  // it lists _NET_FRAME_EXTENTS
bool offersFullScreen = false;  // it lists _NET_WM_STATE_FULLSCREEN
bool answersLate = false;       // it told a frame only after the map: asking first is waiting
RECT lastFrame{};               // the frame a normal framed window was last told
// Under a window manager that tells no frame: how far from the corner a mapped window is asked
// to go its client area lands, once seen. Not every such window manager reads a move as the
// frame's corner: twm takes only its border off, not its title bar.
std::optional<POINT> moveOffset;
Atom extentsAtom = 0, stateAtom = 0, fullScreenAtom = 0, maxVertAtom = 0, maxHorzAtom = 0;
Atom checkAtom = 0;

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

// The items of a 32-bit window property of the given type (Xlib hands each out as a long), at
// most `most` of them; none when the property is missing, of another type or cannot be read.
std::vector<unsigned long> Property32(Display* d, ::Window xw, Atom property, Atom wanted,
                                      long most) {
    std::vector<unsigned long> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, xw, property, 0, most, False, wanted, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return out;
    if (type == wanted && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.assign(items, items + count);
    }
    XFree(data);
    return out;
}

// _NET_FRAME_EXTENTS of a window: left, right, top, bottom. Values no frame has are refused.
bool ReadExtents(Display* d, ::Window xw, Atom atom, RECT* out) {
    const std::vector<unsigned long> items = Property32(d, xw, atom, XA_CARDINAL, 4);
    if (items.size() != 4) return false;
    long v[4];
    for (size_t i = 0; i < 4; ++i)
        v[i] = static_cast<long>(items[i]);
    constexpr long kLargest = 4096;
    if (!std::all_of(v, v + 4, [](long e) { return e >= 0 && e <= kLargest; })) return false;
    *out = RECT{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[2]), static_cast<int32_t>(v[1]),
                static_cast<int32_t>(v[3])};
    return true;
}

bool Supports(Display* d, const char* name) {
    const Atom wanted = XInternAtom(d, name, False);
    const std::vector<unsigned long> atoms =
        Property32(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 4096);
    return std::find(atoms.begin(), atoms.end(), wanted) != atoms.end();
}

// The window a window property names (XA_WINDOW), 0 when there is none or it cannot be read.
::Window WindowProperty(::Window xw, Atom atom) {
    const std::vector<unsigned long> items = Property32(display, xw, atom, XA_WINDOW, 1);
    return items.size() == 1 ? static_cast<::Window>(items[0]) : 0;
}

// Windows of other clients (a window manager's frame, its check window) may be destroyed at
// any moment: its check window when it ends, a frame when it gives a window up, between two of
// our requests. A request about one that is gone is an X error, which on SDL's connection ends
// the process with 1. Errors of the requests made inside Guarded are caught and make it answer
// false; any other goes to the handler that was there.
XErrorHandler outerHandler = nullptr;
unsigned long guardedFrom = 0;  // the first request's serial while a guard runs, else 0
bool guardedFailed = false;
int OnGuardedError(Display* d, XErrorEvent* e) {
    if (d == display && guardedFrom && e->serial >= guardedFrom) {
        guardedFailed = true;
        return 0;
    }
    return outerHandler ? outerHandler(d, e) : 0;
}

template <class Requests>
bool Guarded(Requests requests) {
    XSync(display, False);  // errors of earlier requests reach the handler they belong to
    guardedFrom = NextRequest(display);
    guardedFailed = false;
    outerHandler = XSetErrorHandler(OnGuardedError);
    const bool answered = requests();
    XSync(display, False);
    XSetErrorHandler(outerHandler);
    guardedFrom = 0;
    return answered && !guardedFailed;
}

// The check window of an EWMH window manager that runs now, else 0. The root's property stays
// behind when its window manager is killed, and a window of another client may later get the
// same id: the window must exist and name itself, as EWMH has it.
::Window LiveCheckWindow() {
    const ::Window root = DefaultRootWindow(display);
    const ::Window named = WindowProperty(root, checkAtom);
    if (!named) return 0;
    return Guarded([&] { return WindowProperty(named, checkAtom) == named; }) ? named : 0;
}

// Some client holds the root window's substructure redirection: that is what makes it the
// window manager, EWMH or not (twm announces nothing).
bool RedirectHeld() {
    XWindowAttributes a{};
    return XGetWindowAttributes(display, DefaultRootWindow(display), &a) &&
           (a.all_event_masks & SubstructureRedirectMask) != 0;
}

// The atoms of a window's _NET_WM_STATE.
std::vector<Atom> StateOf(::Window xw) {
    const std::vector<unsigned long> atoms = Property32(display, xw, stateAtom, XA_ATOM, 64);
    return std::vector<Atom>(atoms.begin(), atoms.end());
}

// The frame as the window's parents show it: the outer corner and size of the top-level
// ancestor (the window manager's frame, its border included) around the client area. False
// when the window is not reparented, or its frame went while it was read.
bool MeasureParents(::Window xw, RECT* out) {
    ::Window top = xw;
    for (int depth = 0; depth < 16; ++depth) {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, top, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (!parent || parent == root) break;
        top = parent;
    }
    if (top == xw) return false;
    ::Window root = 0, child = 0;
    int fx = 0, fy = 0, cx = 0, cy = 0, ignored = 0;
    unsigned int fw = 0, fh = 0, fb = 0, cw = 0, ch = 0, cb = 0, depth = 0;
    if (!XGetGeometry(display, top, &root, &fx, &fy, &fw, &fh, &fb, &depth) ||
        !XGetGeometry(display, xw, &root, &ignored, &ignored, &cw, &ch, &cb, &depth) ||
        !XTranslateCoordinates(display, xw, root, 0, 0, &cx, &cy, &child))
        return false;
    const int64_t left = int64_t{cx} - fx, topSide = int64_t{cy} - fy;
    const int64_t right = int64_t{fx} + fw + 2 * int64_t{fb} - cx - cw - 2 * int64_t{cb};
    const int64_t bottom = int64_t{fy} + fh + 2 * int64_t{fb} - cy - ch - 2 * int64_t{cb};
    constexpr int64_t kLargest = 4096;
    for (int64_t e : {left, topSide, right, bottom})
        if (e < 0 || e > kLargest) return false;
    *out = RECT{static_cast<int32_t>(left), static_cast<int32_t>(topSide),
                static_cast<int32_t>(right), static_cast<int32_t>(bottom)};
    return true;
}

bool Measure(::Window xw, RECT* out) {
    return Guarded([&] { return MeasureParents(xw, out); });
}

void Learn(WindowData& w, const RECT& extents) {
    w.frame = extents;
    w.frameTold = true;
    // A maximised frame may lack the borders of the normal one: a normal placement made with
    // it would land a pixel off each time.
    if (w.bordered && !IsZero(extents) && !w.wmFullScreen && !MaximisedOrFullScreen(w)) {
        w.framedExtents = extents;
        lastFrame = extents;
    }
}

// A window manager that reparents without telling the frame: its frame is measured.
bool Measuring() {
    return managed && !publishesExtents;
}

// The client area's corner on the screen, as the server has it now.
POINT ClientCorner(::Window xw) {
    ::Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(display, xw, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return POINT{x, y};
}

// A window manager that ended leaves its _NET_FRAME_EXTENTS on the windows it framed: a killed
// one cannot take them off, and several leave them when they end in order. SDL moves a window
// (and puts it back after a size or style change) by the last extents it read there, so a move
// to the screen's corner would land the client area a dead frame's border and title bar up and
// left of it, and each full-screen round trip would shift the window by as much again. No frame
// is drawn until a window manager that runs draws one: the windows say so themselves, and SDL
// reads that before the next request moves anything.
void ForgetDeadFrames() {
    bool changed = false;
    for (auto& [id, w] : S().windows) {
        const ::Window xw = w->destroying ? 0 : XWindowOf(*w);
        if (!xw) continue;
        const std::vector<unsigned long> told =
            Property32(display, xw, extentsAtom, XA_CARDINAL, 4);
        if (std::all_of(told.begin(), told.end(), [](unsigned long e) { return e == 0; })) continue;
        const long none[4] = {0, 0, 0, 0};
        XChangeProperty(display, xw, extentsAtom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(none), 4);
        changed = true;
    }
    if (!changed) return;
    XSync(display, False);
    SDL_PumpEvents();  // SDL's own notice of the change, which it reads the extents on
}

// Asks the server which window manager runs now. When that changed (one ended, one started or
// another took over), nothing learnt of the last one holds: its frames, how it reads a move,
// what it supports. The frames of mapped windows are read again from the one that runs; the
// frames a window manager that tells none now is said to draw are forgotten.
void RefreshManager() {
    if (!display || !checkAtom) return;
    const ::Window check = LiveCheckWindow();
    const bool runs = check != 0 || RedirectHeld();
    if (check == checkWindow && runs == managed) return;
    checkWindow = check;
    managed = runs;
    answersRequest = check && Supports(display, "_NET_REQUEST_FRAME_EXTENTS");
    publishesExtents = check && Supports(display, "_NET_FRAME_EXTENTS");
    offersFullScreen = check && Supports(display, "_NET_WM_STATE_FULLSCREEN");
    answersLate = false;
    lastFrame = RECT{};
    moveOffset.reset();
    if (!publishesExtents) ForgetDeadFrames();
    for (auto& [id, w] : S().windows) {
        if (w->destroying) continue;
        w->frame = w->framedExtents = RECT{};
        w->frameTold = false;
        w->checkingMove = false;
        const ::Window xw = XWindowOf(*w);
        if (!w->mapped || !xw) continue;
        RECT got{};
        if (publishesExtents ? ReadExtents(display, xw, extentsAtom, &got) : Measure(xw, &got))
            Learn(*w, got);
        else if (!publishesExtents)
            Learn(*w, RECT{});  // not reparented: no frame (yet)
    }
}

// The window manager's gravity for the window (WM_NORMAL_HINTS), keeping the other hints.
void SetGravity(const WindowData& w, int gravity) {
    const ::Window xw = XWindowOf(w);
    XSizeHints* hints = XAllocSizeHints();
    if (!xw || !hints) {
        if (hints) XFree(hints);
        return;
    }
    long supplied = 0;
    if (!XGetWMNormalHints(display, xw, hints, &supplied)) hints->flags = 0;
    hints->flags |= PWinGravity;
    hints->win_gravity = gravity;
    XSetWMNormalHints(display, xw, hints);
    XFree(hints);
    XFlush(display);
}

void Place(WindowData& w, const RECT& frame) {
    const ::Window xw = XWindowOf(w);
    if (!xw) return;
    POINT offset{frame.left, frame.top};
    const bool check = w.mapped && Measuring();
    if (check && moveOffset) offset = *moveOffset;
    const POINT to{w.placed.x - offset.x, w.placed.y - offset.y};
    if (check) {
        // Where the move lands tells how this window manager reads a move (CheckMove); a
        // window already there is not moved, as a move that changes nothing is never seen.
        w.before = ClientCorner(xw);
        w.checkingMove = w.before != w.placed;
        if (!w.checkingMove) {
            w.placedWith = frame;
            return;
        }
        w.requested = to;
    }
    XMoveWindow(display, xw, to.x, to.y);
    XFlush(display);
    w.placedWith = frame;
}

// A window of a measured frame was moved: the offset its client area landed at is the one
// this window manager applies to moves, and a move that missed is made again with it.
void CheckMove(WindowData& w, ::Window xw) {
    const POINT now = ClientCorner(xw);
    if (now == w.before) return;  // not moved yet
    w.checkingMove = false;
    const POINT offset{now.x - w.requested.x, now.y - w.requested.y};
    // An offset the frame cannot explain is another move (the user's): nothing is learnt.
    if (offset.x < 0 || offset.y < 0 || offset.x > w.frame.left || offset.y > w.frame.top) return;
    const bool missed = !moveOffset || *moveOffset != offset;
    moveOffset = offset;
    if (missed && now != w.placed) {
        XMoveWindow(display, xw, w.placed.x - offset.x, w.placed.y - offset.y);
        XFlush(display);
    }
}

// A placement holds once the window is mapped and its frame told; with a frame other than the
// one it assumed it is made again. A maximised or full-screen window is the window manager's
// to place: its placement is made again once it is given back (NoteRestored), where the
// window manager put it by the frame it was first assumed to have.
void Settle(WindowData& w) {
    if (!w.placing || !w.mapped) return;
    if (w.landing) {
        // Mapped with static gravity: a client area where it was asked is placed for good,
        // whatever frame is told later. One elsewhere (a window manager that ignores the
        // gravity) is placed again by the frame, once that is known.
        const ::Window xw = XWindowOf(w);
        if (xw && ClientCorner(xw) == w.placed) {
            w.landing = false;
            w.placing = false;
            w.placedWith = FrameOf(w);
            return;
        }
        if (!w.frameTold) return;
        w.landing = false;
    }
    if (!w.frameTold) return;
    const RECT now = FrameOf(w);
    if (now == w.placedWith) {
        w.placing = false;
        return;
    }
    if (w.wmFullScreen || MaximisedOrFullScreen(w)) return;
    w.placing = false;
    Place(w, now);
}

// The window manager let the window go: it ended (and put the window back on the root window
// itself, moved to where its frame's corner was, as its gravity has it), or the server took the
// window back from one that was killed. No configure event tells the move, so SDL would go on
// taking the window to be where it was in the frame, and a full-screen round trip would bring
// it back there rather than to where it is seen. A configure event in root coordinates, as a
// window manager sends for a move it makes, tells SDL (and the normal rectangle) where it is.
void NoteLetGo(::Window xw) {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, xw, &root, &parent, &children, &count)) return;
    if (children) XFree(children);
    XWindowAttributes a{};
    // Not let go: framed, or unmapped (minimised, on another desktop).
    if (parent != root || !XGetWindowAttributes(display, xw, &a) || a.map_state != IsViewable)
        return;
    RefreshManager();
    const POINT at = ClientCorner(xw);
    XEvent c{};
    c.xconfigure.type = ConfigureNotify;
    c.xconfigure.display = display;
    c.xconfigure.event = xw;
    c.xconfigure.window = xw;
    c.xconfigure.x = at.x;
    c.xconfigure.y = at.y;
    c.xconfigure.width = a.width;
    c.xconfigure.height = a.height;
    c.xconfigure.border_width = a.border_width;
    c.xconfigure.above = 0;
    c.xconfigure.override_redirect = a.override_redirect;
    XSendEvent(display, xw, False, StructureNotifyMask, &c);
    XFlush(display);
}

}  // namespace

void WatchFrames(void* connection) {
    display = static_cast<Display*>(connection);
    checkAtom = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    extentsAtom = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    stateAtom = XInternAtom(display, "_NET_WM_STATE", False);
    fullScreenAtom = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    maxVertAtom = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    maxHorzAtom = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    RefreshManager();
}

bool EwmhManagerRuns() {
    RefreshManager();
    return checkWindow != 0;
}

void StopWatchingFrames() {
    display = nullptr;
    managed = answersRequest = publishesExtents = offersFullScreen = answersLate = false;
    checkWindow = 0;
    lastFrame = RECT{};
    moveOffset.reset();
    extentsAtom = stateAtom = fullScreenAtom = maxVertAtom = maxHorzAtom = checkAtom = 0;
}

void PrepareFrame(WindowData& w, bool placed, int32_t x, int32_t y) {
    if (!display) return;
    RefreshManager();
    w.framedExtents = lastFrame;
    if (managed) LearnFrameBeforeMap(w);
    if (!placed) return;
    w.placing = true;
    w.placed = POINT{x, y};
    SDL_GetWindowSize(w.sdl, &w.placedSize.x, &w.placedSize.y);
    if (!managed) {
        w.placedWith = RECT{};  // SDL made it there; a frame seen after the map corrects it
        return;
    }
    const ::Window xw = XWindowOf(w);
    if (!w.frameTold && xw) {
        // The frame is not known before the map (the window manager tells it later, or only
        // shows it by reparenting): with static gravity the window manager puts the client
        // area itself where it is asked, so the window is never seen elsewhere first.
        SetGravity(w, StaticGravity);
        w.landing = true;
        XMoveWindow(display, xw, x, y);
        XFlush(display);
        return;
    }
    Place(w, FrameOf(w));
}

void LearnFrameBeforeMap(WindowData& w) {
    if (!display || !answersRequest || answersLate) return;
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
    if (told && ReadExtents(own, xw, extents, &got))
        Learn(w, got);
    else
        w.requestUnanswered = true;
    XCloseDisplay(own);
}

RECT FrameOf(const WindowData& w) {
    // A window manager that tells no frame draws it whatever the window asks for.
    if (!managed || (!w.bordered && !Measuring())) return RECT{};
    // A normal placement takes the normal frame: the one told now may be a maximised frame,
    // or still the frameless one of a frame just given back (full screen ended).
    return IsZero(w.framedExtents) ? w.frame : w.framedExtents;
}

void MoveClient(WindowData& w, int32_t x, int32_t y) {
    RefreshManager();
    if (!display || !managed) {
        SDL_SetWindowPosition(w.sdl, x, y);
        return;
    }
    w.placing = true;
    w.placed = POINT{x, y};
    SDL_GetWindowSize(w.sdl, &w.placedSize.x, &w.placedSize.y);
    Place(w, FrameOf(w));
    Settle(w);
}

void NoteMapped(WindowData& w) {
    w.mapped = true;
    if (!display) return;
    const ::Window xw = XWindowOf(w);
    if (!xw) return;
    RefreshManager();
    // The window manager read the gravity when it took the window; later moves assume the
    // default, a frame's outer corner.
    if (w.landing) SetGravity(w, NorthWestGravity);
    RECT got{};
    if (publishesExtents) {
        // Told already (before the map, or by a map of earlier) or to be told by a property
        // change.
        if (ReadExtents(display, xw, extentsAtom, &got)) Learn(w, got);
    } else if (Measure(xw, &got)) {
        // A window manager that reparents without telling the frame: from now on placements
        // take the frame its parents show into account.
        managed = true;
        Learn(w, got);
    } else if (managed) {
        Learn(w, RECT{});  // a window manager that draws no frame
    } else {
        w.placing = false;  // no window manager: the client is where SDL put it
        w.landing = false;
        return;
    }
    Settle(w);
}

void NoteRestored(WindowData& w) {
    Settle(w);
}

void NoteBordered(WindowData& w, bool bordered) {
    if (w.bordered == bordered) return;
    w.bordered = bordered;
    // SDL puts the window back where it was after the change, by the frame it knows: one of a
    // window manager that ended is forgotten first.
    RefreshManager();
    // The window manager tells the new frame by a property change; one that tells nothing
    // draws the frame it drew before.
    if (publishesExtents) w.frameTold = false;
}

bool MaximisedOrFullScreen(const WindowData& w) {
    if (!display || !managed || !stateAtom) return false;
    const ::Window xw = XWindowOf(w);
    if (!xw) return false;
    const std::vector<Atom> state = StateOf(xw);
    return std::any_of(state.begin(), state.end(), [](Atom a) {
        return a == maxVertAtom || a == maxHorzAtom || a == fullScreenAtom;
    });
}

bool AskFullScreen(WindowData& w, bool on) {
    RefreshManager();
    // A window manager that ended cannot give its full screen back: the window is no longer
    // its full-screen window either.
    if (!on) w.wmFullScreen = false;
    if (!display || !offersFullScreen) return false;
    const ::Window xw = XWindowOf(w);
    if (!xw) return false;
    w.wmFullScreen = on;
    if (w.mapped) {
        // EWMH: a mapped window's state is changed by asking the root window.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = xw;
        e.xclient.message_type = stateAtom;
        e.xclient.format = 32;
        e.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD, _REMOVE
        e.xclient.data.l[1] = static_cast<long>(fullScreenAtom);
        e.xclient.data.l[2] = 0;
        e.xclient.data.l[3] = 1;  // a normal application asks
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        // Before the map the state is the window's own property, read when it maps.
        std::vector<Atom> state = StateOf(xw);
        std::erase(state, fullScreenAtom);
        if (on) state.push_back(fullScreenAtom);
        XChangeProperty(display, xw, stateAtom, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(state.data()),
                        static_cast<int>(state.size()));
    }
    XFlush(display);
    return true;
}

void HandleFrameEvent(const SDL_SysWMmsg* msg) {
    if (!msg || msg->subsystem != SDL_SYSWM_X11 || !display || !extentsAtom) return;
    const XEvent& e = msg->msg.x11.event;
    if (e.type == ConfigureNotify) {
        for (auto& [id, w] : S().windows) {
            if (w->checkingMove && !w->destroying && XWindowOf(*w) == e.xconfigure.window) {
                CheckMove(*w, e.xconfigure.window);
                return;
            }
        }
        return;
    }
    // A window manager that lets a shown window go unmaps it, puts it on the root window and
    // maps it again; SDL takes the three for one reparenting and passes only the unmap on.
    if (e.type == UnmapNotify || e.type == ReparentNotify) {
        const ::Window xw = e.type == UnmapNotify ? e.xunmap.window : e.xreparent.window;
        for (auto& [id, w] : S().windows) {
            if (!w->destroying && w->mapped && XWindowOf(*w) == xw) {
                NoteLetGo(xw);
                return;
            }
        }
        return;
    }
    // A window manager that starts (or replaces another) announces itself on the root window:
    // its frames and full screen count from now on, before the next request asks. One that
    // ends announces nothing; each request asks.
    if (e.type == PropertyNotify && e.xproperty.atom == checkAtom &&
        e.xproperty.window == DefaultRootWindow(display)) {
        RefreshManager();
        return;
    }
    if (e.type != PropertyNotify || e.xproperty.atom != extentsAtom) return;
    for (auto& [id, w] : S().windows) {
        if (w->destroying || XWindowOf(*w) != e.xproperty.window) continue;
        RECT got{};
        const bool told = ReadExtents(display, e.xproperty.window, extentsAtom, &got);
        // Where no window manager publishes extents, none written in place of a dead one's
        // (ForgetDeadFrames) are no frame told: the one a window manager without EWMH draws
        // stays as measured.
        if (!publishesExtents && (!told || IsZero(got))) return;
        Learn(*w, told ? got : RECT{});
        // Unanswered before the map, told after it: later windows do not wait for an answer.
        if (w->requestUnanswered && w->mapped) answersLate = true;
        w->requestUnanswered = false;
        Settle(*w);
        return;
    }
}

}  // namespace lumora::win::detail
