// Ctrl+C and SIGTERM as a stop request for a console mode: while an instance lives, SIGINT and
// SIGTERM are blocked in every thread started after it and taken by one thread of its own
// (sigwait), which fires the stop source; a second signal ends the process at once. SIGPIPE
// is ignored, so a closed pipe ("| head") ends the output, not the work. Create it on the main
// thread before any worker starts.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <stop_token>
#include <thread>

namespace lumora {

class StopOnSignals {
public:
    StopOnSignals();
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    std::stop_token Token() const { return source_.get_token(); }

private:
    std::stop_source source_;
    sigset_t oldMask_;
    struct sigaction oldPipe_;
    std::atomic<bool> ending_{false};
    std::thread waiter_;
};

}  // namespace lumora
