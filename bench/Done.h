// A count of finished pieces of work that other threads raise and a benchmark's own thread
// waits on, so a run waits for what it started instead of polling for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lumora::bench {

struct Done {
    std::mutex m;
    std::condition_variable cv;
    int64_t count = 0;
    void Hit() {
        std::lock_guard lock(m);
        ++count;
        cv.notify_all();
    }
    void WaitFor(int64_t n) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return count >= n; });
    }
};

}  // namespace lumora::bench
