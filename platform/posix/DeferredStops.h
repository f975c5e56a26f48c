// Ctrl+C, SIGTERM and SIGHUP held off while a command changes files that must change together
// (a registration's desktop files and its record): while a DeferredStops lives, each is noted
// instead of ending the program. The command stops where that is safe (before its first
// change: Caught() says so, and a wait for a lock returns then) and otherwise finishes, or puts
// back what it did, and ends with 128 + the signal once its files agree again.
//
// The handlers are installed without SA_RESTART, so a blocking wait (a lock, a child) returns
// with EINTR and its caller looks at Caught(). One per process, on the thread that runs the
// command; the handlers of before come back when it goes.
#pragma once

#include <csignal>

namespace lumora {

class DeferredStops {
public:
    DeferredStops();
    ~DeferredStops();
    DeferredStops(const DeferredStops&) = delete;
    DeferredStops& operator=(const DeferredStops&) = delete;
    // The first signal noted while one lives (and after, until the next one starts); 0: none.
    static int Caught();

private:
    struct sigaction old_[3]{};
};

}  // namespace lumora
