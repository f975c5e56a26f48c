// The clipboard's connection: one Xlib display, one unmapped window and the thread that alone
// touches them. Callers hand it jobs (Call) and wait for their answers; between jobs the thread
// serves other clients' requests for what we own.
#pragma once

#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "x11clip/Clipboard.h"

namespace lumora::x11clip::detail {

using SteadyClock = std::chrono::steady_clock;
// Any wait for another client ends after this long without progress.
inline constexpr std::chrono::milliseconds kSilence{2000};

struct Atoms {
    Atom Clipboard, Targets, Timestamp, Multiple, AtomPair, Incr, ClipboardManager, SaveTargets;
    // Where fetched data lands on our window: each exchange takes the next of these, so a late
    // answer or chunk of an exchange given up on (its deadline, a stop, 2 s of silence) never
    // passes for part of the next one.
    static constexpr int kReadProperties = 8;
    Atom ReadProperties[kReadProperties];
    Atom TimeProperty;  // touched to learn the server's time
    Atom SaveProperty;  // the targets offered to the clipboard manager
};

struct ServedOffer {
    Atom Target;
    std::string Name;
    Bytes Data;
};

// One INCR transfer to another client: the next chunk goes out when it deletes the property.
struct Send {
    Window Requestor;
    Atom Property;
    Atom Type;
    Bytes Data;
    size_t Offset = 0;
    SteadyClock::time_point Deadline;
};

class Connection final : public Clipboard {
public:
    // Null when no display can be opened.
    static std::unique_ptr<Connection> Open();
    ~Connection() override;

    bool Own(std::vector<Offer> offers) override;
    bool Owned() override;
    std::vector<std::string> Targets(const ReadControl& control, ReadStatus* outcome) override;
    ReadResult Read(const std::string& target, size_t peekBytes,
                    const std::function<bool(std::span<const uint8_t>)>& look, uint64_t limit,
                    const ReadControl& control) override;
    bool HandOver(std::chrono::milliseconds wait) override;

private:
    Connection(Display* display, Window window, int wakeFd, int stopFd);

    // [Connection.cpp] the thread, its jobs and the event pump
    template <class F>
    auto Call(F job) -> decltype(job());
    void Loop();
    void Wake();
    // Handles events until one satisfies `match` (returned, not handled) or the deadline passes.
    // While a reader's job runs (reading_ set), its own deadline and stop end the wait as well;
    // pumpEnd_ tells why a wait ended without an event.
    std::optional<XEvent> Pump(SteadyClock::time_point deadline,
                               const std::function<bool(const XEvent&)>& match);
    // The outcome of a failed step of a read: TimedOut, Cancelled or Failed, by pumpEnd_.
    ReadStatus FailedStep() const;
    void Dispatch(XEvent& event);
    Time ServerTime();

    // [Serve.cpp] the owner's side
    void OnSelectionRequest(const XSelectionRequestEvent& request);
    bool ServeTarget(Window requestor, Atom property, Atom target);
    bool ServeMultiple(Window requestor, Atom property);
    void OnPropertyDelete(const XPropertyEvent& event);
    void ForgetSend(size_t index);
    void ExpireSends();
    const ServedOffer* FindOffer(Atom target) const;

    // [Fetch.cpp] the requestor's side
    // Runs a reader's job with its control in force (reading_), the stop wired to stopFd_.
    template <class F>
    auto CallReading(const ReadControl& control, F job) -> decltype(job());
    std::optional<XEvent> Convert(Atom selection, Atom target, Atom property, Time time);
    // Starts an exchange on the next read property (readProperty_).
    void NextReadProperty();
    // Why the reader's job must not go on (its stop or deadline came), if it must not.
    std::optional<ReadStatus> ReaderEnded() const;
    ReadResult Fetch(Atom target, size_t peekBytes,
                     const std::function<bool(std::span<const uint8_t>)>& look, uint64_t limit);
    ReadResult FetchIncr(size_t peekBytes,
                         const std::function<bool(std::span<const uint8_t>)>& look, uint64_t limit);
    ReadResult ReadOwnOffer(Atom target, size_t peekBytes,
                            const std::function<bool(std::span<const uint8_t>)>& look,
                            uint64_t limit);

    Display* display_;
    Window window_;
    int wakeFd_;
    int stopFd_;  // an eventfd a reader's stop request writes to, so a waiting Pump wakes
    Atoms atoms_{};
    size_t chunk_ = 0;  // largest property we write at once; larger data goes by INCR

    std::mutex callers_;  // one caller's job at a time
    std::mutex jobsLock_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;

    // Touched only by the thread.
    bool owned_ = false;
    Time ownTime_ = CurrentTime;
    std::vector<ServedOffer> offers_;
    std::vector<Send> sends_;
    const ReadControl* reading_ = nullptr;  // the control of the reader's job under way
    Atom readProperty_ = None;              // the property of the exchange under way
    int nextReadProperty_ = 0;
    enum class PumpEnd { Event, Silence, Deadline, Stop, Broken };
    PumpEnd pumpEnd_ = PumpEnd::Event;
};

// Runs `job` on the thread and waits for its answer.
template <class F>
auto Connection::Call(F job) -> decltype(job()) {
    using Result = decltype(job());
    std::lock_guard caller(callers_);
    std::packaged_task<Result()> task(std::move(job));
    std::future<Result> answer = task.get_future();
    {
        std::lock_guard lock(jobsLock_);
        jobs_.push_back([&task] { task(); });
    }
    Wake();
    return answer.get();
}

template <class F>
auto Connection::CallReading(const ReadControl& control, F job) -> decltype(job()) {
    // The stop may come from any thread while the job waits on the connection's thread: it
    // only writes to stopFd_, which that wait polls.
    std::stop_callback wake(control.Stop, [this] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
    });
    return Call([&] {
        uint64_t stale = 0;  // a stop of an earlier reader
        [[maybe_unused]] const ssize_t n = ::read(stopFd_, &stale, sizeof stale);
        reading_ = &control;
        struct Done {
            const ReadControl*& reading;
            ~Done() { reading = nullptr; }
        } done{reading_};
        return job();
    });
}

}  // namespace lumora::x11clip::detail
