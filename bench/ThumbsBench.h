// What the thumbnail store's benchmarks share: a counter of finished paths, so a run waits on
// the store instead of polling it, and the removal at exit of a benchmark's folder of files.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace lumora::bench {

struct Done {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    void Hit() {
        std::lock_guard lock(m);
        ++count;
        cv.notify_all();
    }
    void WaitFor(int n) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return count >= n; });
    }
};

// Removes the folder of `files()`'s first path at exit. Called once the list is built, so the
// exit handler runs before the list is destroyed (handlers and static destructors run in the
// reverse order of their registration).
template <const std::vector<std::string>& (*Files)()>
void RemoveFolderAtExit() {
    static const bool registered =
        (std::atexit([] {
             std::error_code ec;
             std::filesystem::remove_all(std::filesystem::path(Files().front()).parent_path(), ec);
         }),
         true);
    (void)registered;
}

}  // namespace lumora::bench
