// The picture buffer pool: huge-page aligned blocks for large pictures, parked on lm_free and
// handed to the next picture of a similar size. See pixel_pool.h for the policy and its bounds.
#include "common/pixel_pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace lm {

namespace {

constexpr size_t kHuge = size_t{2} << 20;

struct Parked {
    void* p;
    size_t capacity;
};

struct Pool {
    std::mutex lock;
    // Every live pooled block (handed out or parked) with its capacity: lm_free recognises a
    // pooled block by this table, so any other pointer still goes to free.
    std::unordered_map<void*, size_t> blocks;
    std::vector<Parked> parked;  // oldest first
    size_t parkedBytes = 0;
};

Pool& pool() {
    // Never destroyed: lm_free may run from other libraries' static destructors at exit.
    static Pool* p = [] {
        Pool* q = new Pool;
        q->parked.reserve(kParkedBuffers + 1);
        return q;
    }();
    return *p;
}

}  // namespace

void* alloc_pixels(size_t n) noexcept {
    if (n < kPooledMinimum) return std::malloc(n == 0 ? 1 : n);
    if (n > SIZE_MAX - kHuge) return nullptr;
    const size_t rounded = (n + kHuge - 1) & ~(kHuge - 1);
    Pool& pl = pool();
    try {
        std::lock_guard<std::mutex> g(pl.lock);
        // The smallest parked block that fits and wastes at most a quarter: a thumbnail never
        // pins a 96 MB block, and a slightly larger picture still reuses one.
        size_t best = pl.parked.size();
        for (size_t i = 0; i < pl.parked.size(); ++i) {
            const size_t c = pl.parked[i].capacity;
            if (c >= rounded && c - rounded <= rounded / 4 &&
                (best == pl.parked.size() || c < pl.parked[best].capacity))
                best = i;
        }
        if (best != pl.parked.size()) {
            void* p = pl.parked[best].p;
            pl.parkedBytes -= pl.parked[best].capacity;
            pl.parked.erase(pl.parked.begin() + static_cast<std::ptrdiff_t>(best));
            return p;
        }
        pl.blocks.reserve(pl.blocks.size() + 1);  // the insert below cannot throw then
    } catch (...) {
        return nullptr;
    }
    void* p = std::aligned_alloc(kHuge, rounded);
    if (!p) return nullptr;
    madvise(p, rounded, MADV_HUGEPAGE);
    std::lock_guard<std::mutex> g(pl.lock);
    pl.blocks.emplace(p, rounded);
    return p;
}

void release_pixels(void* p) noexcept {
    if (!p) return;
    Pool& pl = pool();
    std::lock_guard<std::mutex> g(pl.lock);
    const auto it = pl.blocks.find(p);
    if (it == pl.blocks.end()) {
        std::free(p);
        return;
    }
    // The parked list has room reserved for one more than it may keep, so this cannot throw.
    pl.parked.push_back({p, it->second});
    pl.parkedBytes += it->second;
    while (pl.parked.size() > kParkedBuffers || pl.parkedBytes > kParkedBytes) {
        const Parked old = pl.parked.front();
        pl.parked.erase(pl.parked.begin());
        pl.parkedBytes -= old.capacity;
        pl.blocks.erase(old.p);
        std::free(old.p);
    }
}

void trim_pixel_pool() noexcept {
    Pool& pl = pool();
    std::lock_guard<std::mutex> g(pl.lock);
    for (const Parked& b : pl.parked) {
        pl.blocks.erase(b.p);
        std::free(b.p);
    }
    pl.parked.clear();
    pl.parkedBytes = 0;
}

size_t parked_pixel_bytes() noexcept {
    Pool& pl = pool();
    std::lock_guard<std::mutex> g(pl.lock);
    return pl.parkedBytes;
}

}  // namespace lm
