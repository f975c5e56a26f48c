// lumora_step_probe WINDOW KEY TITLE: presses KEY (an X keysym name such as Right) through the
// XTEST extension and prints the milliseconds until WINDOW's title reads TITLE (exit 1 after 10 s
// without it). One process per measurement, watching before it presses, so neither a spawn nor a
// polling interval lands inside the time it reports.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string TitleOf(Display* x, Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(x, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: lumora_step_probe WINDOW KEY TITLE\n");
        return 2;
    }
    Display* x = XOpenDisplay(nullptr);
    if (!x) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    const Window w = std::strtoul(argv[1], nullptr, 0);
    const KeyCode key = XKeysymToKeycode(x, XStringToKeysym(argv[2]));
    const std::string title = argv[3];
    XSelectInput(x, w, PropertyChangeMask);
    XSync(x, False);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    XTestFakeKeyEvent(x, key, True, 0);
    XTestFakeKeyEvent(x, key, False, 0);
    XFlush(x);
    const Clock::time_point end = start + std::chrono::seconds(10);
    while (Clock::now() < end) {
        while (XPending(x)) {
            XEvent e;
            XNextEvent(x, &e);
            if (e.type == PropertyNotify && TitleOf(x, w) == title) {
                std::printf(
                    "%.3f\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                return 0;
            }
        }
        pollfd p{ConnectionNumber(x), POLLIN, 0};
        ::poll(&p, 1, 50);
    }
    return 1;
}
