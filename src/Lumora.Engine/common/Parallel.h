// Data-parallel loops over independent items (pixel rows, column strips, files) on helper
// threads started once and kept for the process (as many as the largest loop asked for). Each item
// must write only its own output, so a loop gives the same result for any thread count; the thread
// count is a speed setting, never a semantic one.
#pragma once

#include <cstdint>
#include <functional>

namespace lumora {

// Runs body(begin, end) over consecutive ranges that together cover [0, count) exactly once.
// Ranges hold at least `grain` items (except the last) so that tiny items are not dealt out one
// by one. The calling thread works too and returns when every range is done. The first exception
// thrown by a range stops the dealing of further ranges and is rethrown here.
// A call made from inside a body runs on the calling thread alone: nesting never multiplies the
// threads.
void ParallelFor(int64_t count, const std::function<void(int64_t begin, int64_t end)>& body,
                 int64_t grain = 1);

// Threads a loop started from this thread may use: the override when one is set, else the
// hardware threads (at least 1).
int32_t ParallelThreads();

// Sets the thread count for loops started from the current thread while it lives (tests compare
// one thread against many). A count of 0 or less means the hardware threads.
class ParallelThreadLimit {
public:
    explicit ParallelThreadLimit(int32_t threads);
    ~ParallelThreadLimit();
    ParallelThreadLimit(const ParallelThreadLimit&) = delete;
    ParallelThreadLimit& operator=(const ParallelThreadLimit&) = delete;

private:
    int32_t previous_;
};

}  // namespace lumora
