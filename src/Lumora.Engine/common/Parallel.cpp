#include "common/Parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace lumora {

namespace {

thread_local int32_t tOverride = 0;
thread_local bool tInsideLoop = false;

// Ranges per thread: more than one so that rows of uneven cost (a blur near a clipped edge, a
// straighten that samples outside) still balance, few enough that dealing stays cheap.
constexpr int64_t kRangesPerThread = 8;

// One running loop, on its caller's stack. Helpers join it while it has seats left; the caller
// takes it off the open list when its own share is done and waits only for the helpers that
// joined, never for one that has not woken yet (on a busy machine the caller simply does more).
struct Loop {
    const std::function<void(int64_t, int64_t)>* body = nullptr;
    int64_t count = 0;
    int64_t chunk = 1;
    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    std::exception_ptr error;
    int64_t seats = 0;   // helpers that may still join (Helpers::mutex)
    int64_t active = 0;  // helpers inside (Helpers::mutex)
    std::condition_variable left;

    void Work() {
        const bool outer = tInsideLoop;
        tInsideLoop = true;
        while (!failed.load(std::memory_order_relaxed)) {
            const int64_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
            if (begin >= count) break;
            try {
                (*body)(begin, std::min(count, begin + chunk));
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorLock);
                if (!error) error = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
        tInsideLoop = outer;
    }
};

// Helper threads kept for the life of the process. Starting threads per loop cost more than a
// whole colour pass on a large picture (each start maps a stack and changes the address space,
// which on a virtual machine means a TLB flush on every core), so they are started on first need
// and then sleep until a loop is opened. Loops running at the same time (a batch in the
// background, an edit preview in front) each still get their threads: when the idle helpers do
// not cover a new loop, more are started.
class Helpers {
public:
    // Never destroyed: helpers may still be asleep on it while static objects go away.
    static Helpers& Get() {
        static Helpers* helpers = new Helpers();
        return *helpers;
    }

    // Opens the loop to `wanted` helpers, runs the caller's share, then waits for the helpers
    // that joined.
    void Run(Loop& loop, int64_t wanted) {
        int64_t woken = 0;
        bool everyone = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Grow(wanted);
            loop.seats = std::min(wanted, Available());
            woken = loop.seats;
            everyone = woken >= started_;
            if (loop.seats > 0) {
                open_.push_back(&loop);
                unclaimed_ += loop.seats;
            }
        }
        if (everyone)
            wake_.notify_all();
        else
            for (int64_t i = 0; i < woken; ++i)
                wake_.notify_one();
        loop.Work();
        std::unique_lock<std::mutex> lock(mutex_);
        if (loop.seats > 0) {
            open_.erase(std::find(open_.begin(), open_.end(), &loop));
            unclaimed_ -= loop.seats;
            loop.seats = 0;
        }
        loop.left.wait(lock, [&] { return loop.active == 0; });
    }

private:
    static constexpr int64_t kMaxHelpers = 256;

    // Helpers neither inside a loop nor promised to one. Called under mutex_.
    int64_t Available() const { return started_ - busy_ - unclaimed_; }

    // Called under mutex_.
    void Grow(int64_t wanted) {
        while (Available() < wanted && started_ < kMaxHelpers) {
            try {
                std::thread([this] { Serve(); }).detach();
            } catch (...) {
                // No more threads to be had: the ones running and the caller cover every loop,
                // only slower.
                return;
            }
            ++started_;
        }
    }

    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !open_.empty(); });
            Loop* loop = open_.front();
            if (--loop->seats == 0) open_.pop_front();
            --unclaimed_;
            ++busy_;
            ++loop->active;
            lock.unlock();
            loop->Work();
            lock.lock();
            --busy_;
            // Notified under the lock: the caller cannot see active reach 0 and let the loop go
            // before this call is done with it.
            if (--loop->active == 0) loop->left.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Loop*> open_;  // loops with seats left, oldest first
    int64_t started_ = 0;
    int64_t busy_ = 0;       // helpers inside a loop
    int64_t unclaimed_ = 0;  // seats of the open loops
};

}  // namespace

int32_t ParallelThreads() {
    if (tOverride > 0) return tOverride;
    unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int32_t>(std::min(hw, 256u));
}

ParallelThreadLimit::ParallelThreadLimit(int32_t threads) : previous_(tOverride) {
    tOverride = threads > 0 ? threads : 0;
}

ParallelThreadLimit::~ParallelThreadLimit() {
    tOverride = previous_;
}

void ParallelFor(int64_t count, const std::function<void(int64_t, int64_t)>& body, int64_t grain) {
    if (count <= 0) return;
    grain = std::max<int64_t>(grain, 1);
    int64_t threads = tInsideLoop ? 1 : ParallelThreads();
    threads = std::min<int64_t>(threads, (count + grain - 1) / grain);
    if (threads <= 1) {
        body(0, count);
        return;
    }

    Loop loop;
    loop.body = &body;
    loop.count = count;
    loop.chunk =
        std::max(grain, (count + threads * kRangesPerThread - 1) / (threads * kRangesPerThread));
    Helpers::Get().Run(loop, threads - 1);
    if (loop.error) std::rethrow_exception(loop.error);
}

}  // namespace lumora
