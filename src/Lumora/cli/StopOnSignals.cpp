#include "cli/StopOnSignals.h"

#include <unistd.h>

#include <cstdlib>

namespace lumora {

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

StopOnSignals::StopOnSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &oldPipe_);
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, &oldMask_);
    waiter_ = std::thread([this] {
        const sigset_t waitSet = StopSignals();
        bool stopped = false;
        for (;;) {
            int signal = 0;
            if (sigwait(&waitSet, &signal) != 0) continue;
            if (ending_.load()) return;
            if (stopped) {
                // The user asked twice: do not wait for the running files.
                std::_Exit(128 + signal);
            }
            stopped = true;
            source_.request_stop();
        }
    });
}

StopOnSignals::~StopOnSignals() {
    ending_.store(true);
    // Directed at the waiter, which has the signal blocked and so takes it in sigwait.
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
    sigaction(SIGPIPE, &oldPipe_, nullptr);
}

}  // namespace lumora
