#include "browse/FolderWatcher.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "watch/FolderEvents.h"

namespace lumora {

using Clock = std::chrono::steady_clock;

struct FolderWatcher::State {
    std::chrono::milliseconds Delay{200};
    uint64_t Subscription = 0;
    // Guarded by the timer's lock:
    bool Disposed = false;
    bool Armed = false;
    Clock::time_point Due{};
    std::vector<std::shared_ptr<const Handler>> Handlers;
};

namespace {

// The one timer thread of every watcher: it fires each armed watcher when its due time comes.
// A program has a watcher per window (at most 16), so a scan for the earliest due time is
// cheaper than any queue. The thread is started on first use and lives with the process.
class WatchTimer {
public:
    static WatchTimer& Instance() {
        static WatchTimer* timer = new WatchTimer();
        return *timer;
    }

    // Restarts the watcher's one-shot timer: due `Delay` from now.
    void Arm(const std::shared_ptr<FolderWatcher::State>& s) {
        std::lock_guard lock(mutex_);
        if (s->Disposed) return;
        s->Due = Clock::now() + s->Delay;
        if (!s->Armed) {
            s->Armed = true;
            armed_.push_back(s);
        }
        wake_.notify_all();
    }

    void AddHandler(FolderWatcher::State& s, FolderWatcher::Handler h) {
        std::lock_guard lock(mutex_);
        s.Handlers.push_back(std::make_shared<const FolderWatcher::Handler>(std::move(h)));
    }

    bool Disposed(const FolderWatcher::State& s) {
        std::lock_guard lock(mutex_);
        return s.Disposed;
    }

    // Returns false when it was disposed already.
    bool Dispose(FolderWatcher::State& s) {
        std::unique_lock lock(mutex_);
        if (s.Disposed) return false;
        s.Disposed = true;
        s.Armed = false;
        std::erase_if(armed_, [&](const auto& p) { return p.get() == &s; });
        // A handler under way finishes before Dispose returns, unless this is that handler.
        if (std::this_thread::get_id() != thread_.get_id())
            idle_.wait(lock, [&] { return running_ != &s; });
        return true;
    }

private:
    WatchTimer() : thread_([this] { Loop(); }) {}

    void Loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (armed_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto first = armed_.begin();
            for (auto it = armed_.begin(); it != armed_.end(); ++it)
                if ((*it)->Due < (*first)->Due) first = it;
            const Clock::time_point due = (*first)->Due;
            if (Clock::now() < due) {
                wake_.wait_until(lock, due);
                continue;
            }
            std::shared_ptr<FolderWatcher::State> s = std::move(*first);
            armed_.erase(first);
            s->Armed = false;
            const auto handlers = s->Handlers;
            running_ = s.get();
            lock.unlock();
            for (const auto& h : handlers) {
                try {
                    (*h)();
                } catch (...) {
                    // A failing handler must not stop this watcher or any other.
                }
            }
            lock.lock();
            running_ = nullptr;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::vector<std::shared_ptr<FolderWatcher::State>> armed_;
    const FolderWatcher::State* running_ = nullptr;
    std::thread thread_;
};

}  // namespace

FolderWatcher::FolderWatcher(const std::string& folder, std::chrono::milliseconds delay)
    : state_(std::make_shared<State>()) {
    state_->Delay = delay;
    WatchTimer::Instance();  // before the first notification can want it
    // The reader holds the state weakly: a notification racing with the end of the watcher
    // finds nothing to arm.
    std::weak_ptr<State> weak = state_;
    state_->Subscription = FolderEvents::Process().Subscribe(folder, [weak] {
        if (auto s = weak.lock()) WatchTimer::Instance().Arm(s);
    });
}

FolderWatcher::~FolderWatcher() {
    Dispose();
}

void FolderWatcher::Changed(Handler handler) {
    if (handler) WatchTimer::Instance().AddHandler(*state_, std::move(handler));
}

bool FolderWatcher::Active() const {
    return state_->Subscription != 0 && !WatchTimer::Instance().Disposed(*state_);
}

void FolderWatcher::Dispose() {
    // The notification source first, so nothing arms the timer again; then the timer, waiting
    // for a handler under way. Unsubscribe returns only once a notification being delivered has
    // finished arming.
    if (!WatchTimer::Instance().Disposed(*state_) && state_->Subscription != 0)
        FolderEvents::Process().Unsubscribe(state_->Subscription);
    WatchTimer::Instance().Dispose(*state_);
}

}  // namespace lumora
