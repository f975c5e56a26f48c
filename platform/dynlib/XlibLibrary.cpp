// Xlib, bound on its first call (the GPU layer's display, the window layer's start, the
// clipboard): a mode that never talks to an X server never loads it and the libraries it brings.
// The functions are Xlib's as its headers declare them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "dynlib/LazyLibrary.h"

#define LUMORA_XLIB_FUNCTIONS(X)                                                                   \
    X(XSizeHints*, XAllocSizeHints, (void), ())                                                    \
    X(int, XChangeProperty,                                                                        \
      (Display * a0, Window a1, Atom a2, Atom a3, int a4, int a5, const unsigned char* a6,         \
       int a7),                                                                                    \
      (a0, a1, a2, a3, a4, a5, a6, a7))                                                            \
    X(int, XCheckTypedWindowEvent, (Display * a0, Window a1, int a2, XEvent* a3),                  \
      (a0, a1, a2, a3))                                                                            \
    X(int, XCloseDisplay, (Display * a0), (a0))                                                    \
    X(int, XConvertSelection, (Display * a0, Atom a1, Atom a2, Atom a3, Window a4, Time a5),       \
      (a0, a1, a2, a3, a4, a5))                                                                    \
    X(Window, XCreateSimpleWindow,                                                                 \
      (Display * a0, Window a1, int a2, int a3, unsigned int a4, unsigned int a5, unsigned int a6, \
       unsigned long a7, unsigned long a8),                                                        \
      (a0, a1, a2, a3, a4, a5, a6, a7, a8))                                                        \
    X(int, XDeleteProperty, (Display * a0, Window a1, Atom a2), (a0, a1, a2))                      \
    X(int, XDestroyWindow, (Display * a0, Window a1), (a0, a1))                                    \
    X(long, XExtendedMaxRequestSize, (Display * a0), (a0))                                         \
    X(int, XFlush, (Display * a0), (a0))                                                           \
    X(int, XFree, (void* a0), (a0))                                                                \
    X(int, XGetAtomNames, (Display * a0, Atom * a1, int a2, char** a3), (a0, a1, a2, a3))          \
    X(int, XGetGeometry,                                                                           \
      (Display * a0, Drawable a1, Window * a2, int* a3, int* a4, unsigned int* a5,                 \
       unsigned int* a6, unsigned int* a7, unsigned int* a8),                                      \
      (a0, a1, a2, a3, a4, a5, a6, a7, a8))                                                        \
    X(int, XGetInputFocus, (Display * a0, Window * a1, int* a2), (a0, a1, a2))                     \
    X(Window, XGetSelectionOwner, (Display * a0, Atom a1), (a0, a1))                               \
    X(int, XGetWindowAttributes, (Display * a0, Window a1, XWindowAttributes * a2), (a0, a1, a2))  \
    X(int, XGetWindowProperty,                                                                     \
      (Display * a0, Window a1, Atom a2, long a3, long a4, int a5, Atom a6, Atom* a7, int* a8,     \
       unsigned long* a9, unsigned long* a10, unsigned char** a11),                                \
      (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11))                                          \
    X(Status, XGetWMNormalHints, (Display * a0, Window a1, XSizeHints * a2, long* a3),             \
      (a0, a1, a2, a3))                                                                            \
    X(int, XInitThreads, (void), ())                                                               \
    X(Atom, XInternAtom, (Display * a0, const char* a1, int a2), (a0, a1, a2))                     \
    X(long, XMaxRequestSize, (Display * a0), (a0))                                                 \
    X(int, XMoveWindow, (Display * a0, Window a1, int a2, int a3), (a0, a1, a2, a3))               \
    X(int, XNextEvent, (Display * a0, XEvent * a1), (a0, a1))                                      \
    X(Display*, XOpenDisplay, (const char* a0), (a0))                                              \
    X(int, XPending, (Display * a0), (a0))                                                         \
    X(int, XQueryTree,                                                                             \
      (Display * a0, Window a1, Window * a2, Window * a3, Window * *a4, unsigned int* a5),         \
      (a0, a1, a2, a3, a4, a5))                                                                    \
    X(int, XSelectInput, (Display * a0, Window a1, long a2), (a0, a1, a2))                         \
    X(int, XSendEvent, (Display * a0, Window a1, int a2, long a3, XEvent* a4),                     \
      (a0, a1, a2, a3, a4))                                                                        \
    X(int, XSetClassHint, (Display * a0, Window a1, XClassHint * a2), (a0, a1, a2))                \
    X(XErrorHandler, XSetErrorHandler, (XErrorHandler a0), (a0))                                   \
    X(void, XSetIOErrorExitHandler, (Display * a0, XIOErrorExitHandler a1, void* a2),              \
      (a0, a1, a2))                                                                                \
    X(XIOErrorHandler, XSetIOErrorHandler, (XIOErrorHandler a0), (a0))                             \
    X(int, XSetInputFocus, (Display * a0, Window a1, int a2, Time a3), (a0, a1, a2, a3))           \
    X(int, XSetSelectionOwner, (Display * a0, Atom a1, Window a2, Time a3), (a0, a1, a2, a3))      \
    X(void, XSetWMNormalHints, (Display * a0, Window a1, XSizeHints * a2), (a0, a1, a2))           \
    X(int, XSync, (Display * a0, int a1), (a0, a1))                                                \
    X(int, XTranslateCoordinates,                                                                  \
      (Display * a0, Window a1, Window a2, int a3, int a4, int* a5, int* a6, Window* a7),          \
      (a0, a1, a2, a3, a4, a5, a6, a7))                                                            \
    X(VisualID, XVisualIDFromVisual, (Visual * a0), (a0))

namespace {

constexpr const char* kSymbols[] = {LUMORA_XLIB_FUNCTIONS(LUMORA_DYNLIB_SYMBOL)};

lumora::dynlib::LazyLibrary& Xlib() {
    // Never destroyed: threads may still call in while the process exits.
    static auto* library =
        new lumora::dynlib::LazyLibrary({"libX11.so.6"}, kSymbols, std::size(kSymbols), "libx11-6");
    return *library;
}

}  // namespace

#define LUMORA_XLIB_FORWARD(Ret, Name, Params, Args) \
    LUMORA_DYNLIB_FORWARD(Xlib(), kSymbols, Ret, Name, Params, Args)

extern "C" {
LUMORA_XLIB_FUNCTIONS(LUMORA_XLIB_FORWARD)
}
