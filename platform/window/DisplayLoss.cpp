// The one exit of a process whose X server went away (Window.h, Lost display).
//
// Xlib's own answer to a broken connection is to print a line and call exit() from whichever
// thread noticed: static objects are then destroyed under the feet of the other threads (a crash),
// and the atexit work (the clipboard's hand-over) talks to the dead server again. Letting the
// handler return instead leaves the connection marked broken while Xlib and SDL go on using it:
// SDL's wait spins on the hung-up socket and a long property write loops inside Xlib, neither
// ever reaching the code that would end the process, and SIGTERM, which SDL turns into an event,
// is never read. So the loss is met in one place and never returned from: the thread that meets
// it first saves, says so and ends the process with _exit; every other thread that meets it
// stops where it is. A keeper thread, waiting from the start, ends the process when the save
// overruns, so the exit holds its time limit whatever the save or the other threads are doing.
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "window/Internal.h"

// X11 last: its macros (None, Bool, Status...) must not reach the headers above.
#include <X11/Xlib.h>

namespace lumora::win {
namespace {

// Published whole and never freed: a thread may be reading the previous one when it is replaced.
std::atomic<int> exitCode{1};
std::atomic<const std::string*> exitLine{nullptr};
std::atomic<const std::function<void()>*> saveHook{nullptr};

std::atomic<bool> leaving{false};
std::atomic<bool> keeperReady{false};
std::atomic<int> watchedFd{-1};
std::atomic<bool> said{false};
sem_t keeperStart;

// Only async-signal-safe calls from here on: the caller may hold any lock, Xlib's included.
void Say() {
    // Once: the keeper may reach its end while the leaving thread's _exit is still under way.
    if (said.exchange(true)) return;
    const std::string* line = exitLine.load();
    if (!line || line->empty()) return;
    const char* p = line->data();
    size_t left = line->size();
    while (left > 0) {
        const ssize_t n = ::write(2, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

[[noreturn]] void End() {
    Say();
    ::_exit(exitCode.load());
}

// A thread that met the loss after another began the exit waits there for the end.
[[noreturn]] void Park() {
    for (;;)
        ::pause();
}

// Xlib's I/O error handler for every connection of the process. Returning would hand the
// connection back to Xlib's exit handler or to its caller; neither may run again.
int OnIoError(Display*) {
    LeaveForLostDisplay();
}

void KeepTimeLimit() {
    ::pthread_setname_np(::pthread_self(), "Lumora exit");
    while (::sem_wait(&keeperStart) != 0) {
    }
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += kDisplayLossBudgetMs / 1000;
    until.tv_nsec += (kDisplayLossBudgetMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    End();
}

void Watch() {
    ::pthread_setname_np(::pthread_self(), "Lumora display");
    // A connection of its own that asks for nothing: the server closes it with all the others.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;  // no server to watch: the start meets that itself
    const int fd = ConnectionNumber(d);
    watchedFd.store(fd);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p.revents & POLLNVAL) return;
        if (p.revents & (POLLHUP | POLLERR)) LeaveForLostDisplay();
        // Something the server sends every client (a keyboard mapping notice): read it, so the
        // next poll waits again. A connection that broke meanwhile ends in OnIoError.
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
        }
    }
}

}  // namespace

namespace detail {

void CatchIoErrors() {
    XSetIOErrorHandler(&OnIoError);
}

}  // namespace detail

void SetDisplayLossExit(int code, const std::string& sentence) {
    exitLine.store(new std::string(sentence.empty() ? std::string() : sentence + "\n"));
    exitCode.store(code);
}

void SetDisplayLossSave(std::function<void()> save) {
    saveHook.store(save ? new std::function<void()>(std::move(save)) : nullptr);
}

void WatchDisplay() {
    static std::once_flag once;
    std::call_once(once, [] {
        detail::CatchIoErrors();
        try {
            if (::sem_init(&keeperStart, 0, 0) == 0) {
                std::thread(KeepTimeLimit).detach();
                keeperReady.store(true);
            }
            std::thread(Watch).detach();
        } catch (const std::system_error&) {
            // No thread to spare: Xlib's I/O errors still end the process, without a save.
        }
    });
}

void LeaveForLostDisplay() {
    if (leaving.exchange(true)) Park();
    // Without the keeper nothing would cut a stuck save short: then there is no save.
    if (keeperReady.load() && ::sem_post(&keeperStart) == 0) {
        if (const std::function<void()>* save = saveHook.load()) {
            try {
                (*save)();
            } catch (...) {
                // What could not be saved is lost with the display; the exit goes on.
            }
        }
    }
    End();
}

void LeaveIfDisplayLost() {
    if (leaving.load()) Park();
    const int fd = watchedFd.load();
    if (fd < 0) return;
    pollfd p{fd, 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) LeaveForLostDisplay();
}

}  // namespace lumora::win
