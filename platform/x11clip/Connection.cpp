// The clipboard connection's life: opening the display, the service thread and its jobs, the
// event pump, taking ownership and the hand-over to a clipboard manager.
//
//   [SECTION] Errors and opening
//   [SECTION] Thread and pump
//   [SECTION] Ownership and hand-over
#include <X11/Xatom.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "x11clip/Internal.h"

namespace lumora::x11clip {

namespace detail {

// [SECTION] Errors and opening

namespace {

std::atomic<Display*> g_ourDisplay{nullptr};
XErrorHandler g_previousHandler = nullptr;

// Errors on our connection (a requestor window that vanished mid-transfer, a property that is
// gone) are the failure of that one transfer, not a reason to end the process, which is Xlib's
// default. Errors on other connections go to the handler that was there before.
int OnXError(Display* d, XErrorEvent* e) {
    if (d == g_ourDisplay.load()) return 0;
    return g_previousHandler ? g_previousHandler(d, e) : 0;
}

Atom Intern(Display* d, const char* name) {
    return XInternAtom(d, name, False);
}

}  // namespace

std::unique_ptr<Connection> Connection::Open() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    Display* d = XOpenDisplay(name);
    if (!d) return nullptr;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0 || stop < 0) {
        if (wake >= 0) ::close(wake);
        if (stop >= 0) ::close(stop);
        XCloseDisplay(d);
        return nullptr;
    }
    // Unmapped and never shown: it only owns selections and receives properties.
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    g_ourDisplay.store(d);
    XErrorHandler was = XSetErrorHandler(OnXError);
    if (was != OnXError) g_previousHandler = was;
    return std::unique_ptr<Connection>(new Connection(d, w, wake, stop));
}

Connection::Connection(Display* display, Window window, int wakeFd, int stopFd)
    : display_(display), window_(window), wakeFd_(wakeFd), stopFd_(stopFd) {
    atoms_.Clipboard = Intern(display_, "CLIPBOARD");
    atoms_.Targets = Intern(display_, "TARGETS");
    atoms_.Timestamp = Intern(display_, "TIMESTAMP");
    atoms_.Multiple = Intern(display_, "MULTIPLE");
    atoms_.AtomPair = Intern(display_, "ATOM_PAIR");
    atoms_.Incr = Intern(display_, "INCR");
    atoms_.ClipboardManager = Intern(display_, "CLIPBOARD_MANAGER");
    atoms_.SaveTargets = Intern(display_, "SAVE_TARGETS");
    for (int i = 0; i < Atoms::kReadProperties; ++i)
        atoms_.ReadProperties[i] =
            Intern(display_, ("LUMORA_CLIPBOARD_DATA_" + std::to_string(i)).c_str());
    atoms_.TimeProperty = Intern(display_, "LUMORA_CLIPBOARD_TIME");
    atoms_.SaveProperty = Intern(display_, "LUMORA_CLIPBOARD_SAVE");
    // The request size limit, in 4-byte units; leave room for the request's own header.
    long units = XExtendedMaxRequestSize(display_);
    if (units <= 0) units = XMaxRequestSize(display_);
    chunk_ = std::clamp<size_t>(static_cast<size_t>(units) * 4 / 2, 4096, 1 << 20);
    XFlush(display_);
    thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "Lumora clipboard");
        Loop();
    });
}

Connection::~Connection() {
    {
        std::lock_guard lock(jobsLock_);
        stop_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    g_ourDisplay.store(nullptr);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    ::close(wakeFd_);
    ::close(stopFd_);
}

// [SECTION] Thread and pump

void Connection::Wake() {
    const uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Connection::Loop() {
    for (;;) {
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(jobsLock_);
            jobs.swap(jobs_);
            if (jobs.empty() && stop_) return;
        }
        for (auto& job : jobs)
            job();
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            Dispatch(e);
        }
        int timeout = -1;
        if (!sends_.empty()) {
            auto first = sends_.front().Deadline;
            for (const Send& s : sends_)
                first = std::min(first, s.Deadline);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(first - SteadyClock::now());
            timeout = static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 60000));
        }
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // The thread must outlive every caller waiting on a job: an unexpected poll failure
        // only costs a short pause, never the loop.
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) ::poll(nullptr, 0, 10);
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
            // The server is gone: nothing more can be served; answer the jobs that still come.
            owned_ = false;
            offers_.clear();
            sends_.clear();
        }
        ExpireSends();
    }
}

std::optional<XEvent> Connection::Pump(SteadyClock::time_point deadline,
                                       const std::function<bool(const XEvent&)>& match) {
    pumpEnd_ = PumpEnd::Event;
    // A reader's own deadline ends the wait when it comes first.
    const bool readerFirst = reading_ && reading_->Deadline < deadline;
    if (readerFirst) deadline = reading_->Deadline;
    for (;;) {
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (match(e)) return e;
            Dispatch(e);
        }
        if (reading_ && reading_->Stop.stop_requested()) {
            pumpEnd_ = PumpEnd::Stop;
            return std::nullopt;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) {
            pumpEnd_ = readerFirst ? PumpEnd::Deadline : PumpEnd::Silence;
            return std::nullopt;
        }
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int n = ::poll(fds, reading_ ? 2 : 1,
                             static_cast<int>(std::min<int64_t>(left.count() + 1, 60000)));
        if ((n < 0 && errno != EINTR) || (fds[0].revents & (POLLHUP | POLLERR)) != 0) {
            pumpEnd_ = PumpEnd::Broken;
            return std::nullopt;
        }
        if (reading_ && (fds[1].revents & POLLIN) != 0) {
            // Drained here; the stop itself is looked at above, so a stale one changes nothing.
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(stopFd_, &count, sizeof count);
        }
        ExpireSends();
    }
}

ReadStatus Connection::FailedStep() const {
    switch (pumpEnd_) {
        case PumpEnd::Deadline:
            return ReadStatus::TimedOut;
        case PumpEnd::Stop:
            return ReadStatus::Cancelled;
        default:
            return ReadStatus::Failed;
    }
}

void Connection::Dispatch(XEvent& e) {
    switch (e.type) {
        case SelectionRequest:
            OnSelectionRequest(e.xselectionrequest);
            break;
        case SelectionClear:
            if (e.xselectionclear.window == window_ &&
                e.xselectionclear.selection == atoms_.Clipboard) {
                owned_ = false;
                offers_.clear();
            }
            break;
        case PropertyNotify:
            if (e.xproperty.state == PropertyDelete && e.xproperty.window != window_)
                OnPropertyDelete(e.xproperty);
            break;
        default:
            break;
    }
}

Time Connection::ServerTime() {
    // Appending nothing changes no value but still makes the server stamp a PropertyNotify.
    XChangeProperty(display_, window_, atoms_.TimeProperty, XA_INTEGER, 8, PropModeAppend, nullptr,
                    0);
    XFlush(display_);
    const auto e = Pump(SteadyClock::now() + kSilence, [this](const XEvent& ev) {
        return ev.type == PropertyNotify && ev.xproperty.window == window_ &&
               ev.xproperty.atom == atoms_.TimeProperty;
    });
    return e ? e->xproperty.time : CurrentTime;
}

// [SECTION] Ownership and hand-over

bool Connection::Own(std::vector<Offer> offers) {
    return Call([&]() -> bool {
        const Time now = ServerTime();
        if (now == CurrentTime) return false;
        std::vector<ServedOffer> served;
        for (Offer& o : offers) {
            if (o.Target.empty() || !o.Data) continue;
            const Atom a = Intern(display_, o.Target.c_str());
            if (a == None || a == atoms_.Targets || a == atoms_.Timestamp || a == atoms_.Multiple)
                continue;
            const bool seen = std::any_of(served.begin(), served.end(),
                                          [&](const ServedOffer& s) { return s.Target == a; });
            if (!seen) served.push_back({a, o.Target, std::move(o.Data)});
        }
        XSetSelectionOwner(display_, atoms_.Clipboard, window_, now);
        if (XGetSelectionOwner(display_, atoms_.Clipboard) != window_) {
            owned_ = false;
            offers_.clear();
            return false;
        }
        owned_ = true;
        ownTime_ = now;
        offers_ = std::move(served);
        return true;
    });
}

bool Connection::Owned() {
    return Call([this] {
        // Drain first: a SelectionClear may be waiting.
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            Dispatch(e);
        }
        return owned_;
    });
}

bool Connection::HandOver(std::chrono::milliseconds wait) {
    return Call([&]() -> bool {
        if (!owned_ || offers_.empty()) return false;
        if (XGetSelectionOwner(display_, atoms_.ClipboardManager) == None) return false;
        std::vector<long> targets;
        for (const ServedOffer& o : offers_)
            targets.push_back(static_cast<long>(o.Target));
        XChangeProperty(display_, window_, atoms_.SaveProperty, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(targets.data()),
                        static_cast<int>(targets.size()));
        XConvertSelection(display_, atoms_.ClipboardManager, atoms_.SaveTargets,
                          atoms_.SaveProperty, window_, ownTime_);
        XFlush(display_);
        // The manager fetches our targets meanwhile; Pump serves it.
        const auto e = Pump(SteadyClock::now() + wait, [this](const XEvent& ev) {
            return ev.type == SelectionNotify && ev.xselection.requestor == window_ &&
                   ev.xselection.selection == atoms_.ClipboardManager;
        });
        return e && e->xselection.property != None;
    });
}

}  // namespace detail

Clipboard* Clipboard::Get() {
    static std::mutex lock;
    static std::unique_ptr<detail::Connection> connection;
    std::lock_guard guard(lock);
    if (!connection) {
        connection = detail::Connection::Open();
        if (connection) {
            // The data we own leaves with the process unless a clipboard manager takes it.
            static const bool registered = [] {
                std::atexit([] {
                    if (connection && connection->Owned()) connection->HandOver(detail::kSilence);
                });
                return true;
            }();
            (void)registered;
        }
    }
    return connection.get();
}

}  // namespace lumora::x11clip
