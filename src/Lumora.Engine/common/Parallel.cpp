#include "common/Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace lumora {

namespace {

thread_local int32_t tOverride = 0;
thread_local bool tInsideLoop = false;

// Ranges per thread: more than one so that rows of uneven cost (a blur near a clipped edge, a
// straighten that samples outside) still balance, few enough that dealing stays cheap.
constexpr int64_t kRangesPerThread = 8;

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

    int64_t chunk =
        std::max(grain, (count + threads * kRangesPerThread - 1) / (threads * kRangesPerThread));
    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorLock;

    auto work = [&] {
        tInsideLoop = true;
        while (!failed.load(std::memory_order_relaxed)) {
            int64_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
            if (begin >= count) break;
            try {
                body(begin, std::min(count, begin + chunk));
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorLock);
                if (!error) error = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
        tInsideLoop = false;
    };

    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads - 1));
    try {
        for (int64_t i = 1; i < threads; ++i)
            pool.emplace_back(work);
    } catch (...) {
        // Could not start every thread: the ones started and this thread still cover the
        // whole range, only slower.
    }
    work();
    for (auto& t : pool)
        t.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace lumora
