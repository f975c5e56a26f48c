// A clipboard owner that sends slowly, for the paste tests: it takes CLIPBOARD, offers one
// target and answers it by INCR, one small chunk per interval, the way a stalled or hostile
// program could keep a reader waiting for as long as it likes.
//
//   lumora-trickle-owner <target> <total bytes> <chunk bytes> <interval ms>
//
// The data starts with the head of a 1 x 1 PNG (so a reader's look at the size passes) and goes
// on with filler. Prints "owning" once CLIPBOARD is ours; ends when another program takes it,
// after 120 s, or on SIGTERM. One transfer at a time: a new request restarts it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
    Window requestor = 0;
    Atom property = 0;
    size_t sent = 0;
    bool waitingForDelete = false;  // a chunk (or the INCR head) is out, not yet taken
    Clock::time_point due;          // when the next chunk may go once the last was taken
};

void Reply(Display* d, const XSelectionRequestEvent& r, Atom property) {
    XSelectionEvent e{};
    e.type = SelectionNotify;
    e.requestor = r.requestor;
    e.selection = r.selection;
    e.target = r.target;
    e.property = property;
    e.time = r.time;
    XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&e));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <target> <total> <chunk> <interval-ms>\n", argv[0]);
        return 2;
    }
    const std::string targetName = argv[1];
    const size_t total = std::strtoull(argv[2], nullptr, 10);
    const size_t chunk = std::max<size_t>(1, std::strtoull(argv[3], nullptr, 10));
    const auto interval = std::chrono::milliseconds(std::strtol(argv[4], nullptr, 10));

    // Made chunk by chunk: an owner may announce far more than it will ever send.
    static const unsigned char kHead[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                                          'I',  'H', 'D', 'R', 0,    0,    0,    1,    0, 0, 0, 1};
    auto bytesAt = [&](size_t from, size_t n) {
        std::vector<unsigned char> out(n, 0x5A);
        for (size_t i = 0; i < n && from + i < sizeof kHead; ++i)
            out[i] = kHead[from + i];
        return out;
    };

    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    const Atom target = XInternAtom(d, targetName.c_str(), False);
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    XSync(d, False);
    if (XGetSelectionOwner(d, clipboard) != w) return 1;
    std::printf("owning\n");
    std::fflush(stdout);

    Transfer t;
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < end) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionClear) return 0;
            if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                const Atom property = r.property != None ? r.property : r.target;
                if (r.target == targets) {
                    const Atom list[] = {targets, target};
                    XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(list), 2);
                    Reply(d, r, property);
                } else if (r.target == target) {
                    if (t.requestor && t.requestor != r.requestor)
                        XSelectInput(d, t.requestor, NoEventMask);
                    t = Transfer{r.requestor, property, 0, true, Clock::now()};
                    XSelectInput(d, r.requestor, PropertyChangeMask);
                    const long size = static_cast<long>(total);
                    XChangeProperty(d, r.requestor, property, incr, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    Reply(d, r, property);
                } else {
                    Reply(d, r, None);
                }
                XFlush(d);
            } else if (e.type == PropertyNotify && e.xproperty.window == t.requestor &&
                       e.xproperty.atom == t.property && e.xproperty.state == PropertyDelete &&
                       t.waitingForDelete) {
                t.waitingForDelete = false;
                t.due = Clock::now() + interval;
            }
        }
        if (t.requestor && !t.waitingForDelete && Clock::now() >= t.due) {
            const size_t n = std::min(chunk, total - t.sent);
            const std::vector<unsigned char> bytes = bytesAt(t.sent, n);
            XChangeProperty(d, t.requestor, t.property, XA_STRING, 8, PropModeReplace, bytes.data(),
                            static_cast<int>(n));
            XFlush(d);
            t.sent += n;
            if (n == 0) {
                XSelectInput(d, t.requestor, NoEventMask);
                t = Transfer{};
            } else {
                t.waitingForDelete = true;
            }
        }
        int timeout = 100;
        if (t.requestor && !t.waitingForDelete) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(t.due - Clock::now());
            timeout = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 100));
        }
        pollfd fd = {ConnectionNumber(d), POLLIN, 0};
        ::poll(&fd, 1, timeout);
    }
    XCloseDisplay(d);
    return 0;
}
