// A data-parallel loop for pixel code: splits [0, count) into contiguous pieces and runs them on
// short-lived worker threads plus the calling thread. Every index is handed to exactly one call,
// so loops that write disjoint rows or pixels need no locks. Small loops run inline: starting a
// thread costs more than counting a few thousand pixels.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace lumora {

// fn(begin, end) is called for disjoint half-open ranges that together cover [0, count).
// `grain` is the smallest range worth a thread of its own. The first exception thrown by any
// range is rethrown on the calling thread after every worker has finished.
template <class Fn>
void ParallelFor(int64_t count, int64_t grain, Fn&& fn) {
    if (count <= 0) return;
    grain = std::max<int64_t>(grain, 1);
    const int64_t pieces = (count + grain - 1) / grain;
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const int64_t threads = std::min<int64_t>({pieces, static_cast<int64_t>(hw), 32});
    if (threads <= 1) {
        fn(int64_t{0}, count);
        return;
    }
    // Pieces are taken from an atomic counter so that a slow core does not hold up the rest.
    const int64_t piece = std::max(grain, count / (threads * 4));
    std::atomic<int64_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto work = [&] {
        for (;;) {
            int64_t begin = next.fetch_add(piece);
            if (begin >= count) return;
            try {
                fn(begin, std::min(count, begin + piece));
            } catch (...) {
                std::lock_guard<std::mutex> g(failureLock);
                if (!failure) failure = std::current_exception();
                next.store(count);  // stop handing out work after the first failure
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads - 1));
    for (int64_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& th : pool) th.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace lumora
