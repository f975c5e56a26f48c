// lumora_paint_probe [--exit | --wait-for FILE] PROGRAM [ARGS...]: starts PROGRAM and prints,
// on one line, the milliseconds from just before the fork to its first painted picture and the
// child's peak resident memory in KiB ("<ms> <kib>"). Every viewer is watched the same way, from
// outside: a new top-level window that is viewable, at least 64 x 64, whose middle 32 x 32
// pixels are no longer one flat colour (a picture of noise is on screen; a cleared or blank
// window is flat). The server is polled every 0.5 ms, so the figure is late by at most that plus
// one round trip. The child then gets SIGTERM (after FILE exists, for --wait-for: a program that
// writes its own timing file right after its first frame), so its window stays until it has been
// seen: a viewer that closed its window by itself right after painting could be missed on a
// loaded machine. A child still there two seconds after SIGTERM gets SIGKILL. The peak memory is
// what the child held by then.
// With --exit the time runs to the child's exit instead (a mode without a window, such as
// --version, or a run that ends itself after its first frame, for its peak memory). Exit status 1
// when the child ends before painting or nothing shows within 20 s.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Windows vanish between the query and the read: such errors only mean "not this one".
int IgnoreErrors(Display*, XErrorEvent*) {
    return 0;
}

bool Flat(XImage* image) {
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const int c[3] = {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                              static_cast<int>(p & 0xFF)};
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], c[k]);
                hi[k] = std::max(hi[k], c[k]);
            }
        }
    }
    // A gradient across 32 pixels changes by a few steps; noise by far more.
    for (int k = 0; k < 3; ++k)
        if (hi[k] - lo[k] > 24) return false;
    return true;
}

bool Painted(Display* x, const std::set<Window>& before) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return false;
    bool painted = false;
    for (unsigned i = 0; i < count && !painted; ++i) {
        if (before.count(children[i])) continue;
        XWindowAttributes wa{};
        if (!XGetWindowAttributes(x, children[i], &wa)) continue;
        if (wa.map_state != IsViewable || wa.width < 64 || wa.height < 64) continue;
        XImage* image = XGetImage(x, children[i], wa.width / 2 - 16, wa.height / 2 - 16, 32, 32,
                                  AllPlanes, ZPixmap);
        if (!image) continue;
        painted = !Flat(image);
        XDestroyImage(image);
    }
    if (children) XFree(children);
    return painted;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool toExit = argc > 1 && std::strcmp(argv[1], "--exit") == 0;
    const char* waitFor = argc > 2 && std::strcmp(argv[1], "--wait-for") == 0 ? argv[2] : nullptr;
    first += toExit ? 1 : waitFor ? 2 : 0;
    if (first >= argc) {
        std::fprintf(stderr,
                     "usage: lumora_paint_probe [--exit | --wait-for FILE] PROGRAM [ARGS...]\n");
        return 2;
    }
    Display* x = nullptr;
    std::set<Window> before;
    if (!toExit) {
        x = XOpenDisplay(nullptr);
        if (!x) {
            std::fprintf(stderr, "lumora_paint_probe: no display\n");
            return 2;
        }
        XSetErrorHandler(IgnoreErrors);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
            before.insert(children, children + count);
            if (children) XFree(children);
        }
    }
    const double start = NowMs();
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        if (x) close(ConnectionNumber(x));
        // The probe's own output is its one line of figures.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        execvp(argv[first], argv + first);
        _exit(127);
    }
    double ms = -1;
    int status = 0;
    rusage usage{};
    bool exited = false;
    if (toExit) {
        // Blocking: no polling interval inside a time of a few milliseconds.
        exited = wait4(child, &status, 0, &usage) == child;
        ms = NowMs() - start;
    }
    while (!exited && NowMs() - start < 20000) {
        if (wait4(child, &status, WNOHANG, &usage) == child) {
            exited = true;
            break;
        }
        if (Painted(x, before)) {
            ms = NowMs() - start;
            break;
        }
        const timespec pause{0, 500000};
        nanosleep(&pause, nullptr);
    }
    if (!exited && waitFor && ms >= 0) {
        const double waitFrom = NowMs();
        while (access(waitFor, F_OK) != 0 && NowMs() - waitFrom < 5000) {
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    if (!exited) {
        // A viewer that catches SIGTERM and only looks at its flag on its next event would keep
        // the run waiting forever: after two seconds it is killed.
        kill(child, SIGTERM);
        const double termFrom = NowMs();
        while (wait4(child, &status, WNOHANG, &usage) != child) {
            if (NowMs() - termFrom > 2000) {
                kill(child, SIGKILL);
                wait4(child, &status, 0, &usage);
                break;
            }
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    if (ms < 0) {
        std::fprintf(stderr, "lumora_paint_probe: %s showed no picture\n", argv[first]);
        return 1;
    }
    std::printf("%.2f %ld\n", ms, usage.ru_maxrss);
    return 0;
}
