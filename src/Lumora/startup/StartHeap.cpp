#include "startup/StartHeap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace lumora::StartHeap {

namespace {

constexpr uintptr_t kHuge = uintptr_t{1} << 21;
// glibc's own ceiling for its moving threshold, and the trim threshold it pairs with it.
constexpr int kMapThreshold = 32 << 20;
constexpr int kTrimThreshold = 64 << 20;

}  // namespace

void Prepare() {
    // Thresholds first: the blocks below must come from the heap, and freeing them must not
    // hand the heap's top straight back.
    if (!mallopt(M_MMAP_THRESHOLD, kMapThreshold) || !mallopt(M_TRIM_THRESHOLD, kTrimThreshold))
        return;
    // Two blocks, each below the threshold; they lie end to end at the heap's top.
    constexpr size_t kHalf = kBytes / 2;
    void* first = std::malloc(kHalf);
    void* second = std::malloc(kHalf);
    if (!first || !second) {
        std::free(second);
        std::free(first);
        return;
    }
    const uintptr_t a = reinterpret_cast<uintptr_t>(first);
    const uintptr_t b = reinterpret_cast<uintptr_t>(second);
    const uintptr_t low = std::min(a, b), high = std::max(a, b) + kHalf;
    // Freed, they join the heap's free top, which now stays.
    std::free(second);
    std::free(first);
    // Only whole 2 MiB runs can be huge pages. Blocks apart (a heap that could not grow in
    // place) are advised each on its own.
    const auto advise = [](uintptr_t from, uintptr_t to) {
        const uintptr_t start = (from + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t end = to & ~(kHuge - 1);
        if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    };
    if (high - low <= kBytes + 4096) {
        advise(low, high);
    } else {
        advise(a, a + kHalf);
        advise(b, b + kHalf);
    }
}

}  // namespace lumora::StartHeap
