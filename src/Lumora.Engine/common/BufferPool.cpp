#include "common/BufferPool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>

namespace lumora {

namespace {

struct Pool {
    std::mutex lock;
    // Oldest first, so that eviction frees what has waited longest.
    std::deque<std::unique_ptr<std::vector<uint8_t>>> idle;
    size_t idleBytes = 0;
};

// Never destroyed: buffers may come back while static objects are being torn down at exit.
Pool& ThePool() {
    static Pool* pool = new Pool();
    return *pool;
}

void GiveBack(std::vector<uint8_t>* buffer) noexcept {
    std::unique_ptr<std::vector<uint8_t>> owned(buffer);
    if (owned->capacity() < BufferPool::kMinPooledBytes ||
        owned->capacity() > BufferPool::kMaxIdleBytes)
        return;
    Pool& pool = ThePool();
    std::vector<std::unique_ptr<std::vector<uint8_t>>> evicted;  // freed outside the lock
    try {
        std::lock_guard<std::mutex> guard(pool.lock);
        pool.idleBytes += owned->capacity();
        pool.idle.push_back(std::move(owned));
        while (pool.idleBytes > BufferPool::kMaxIdleBytes ||
               pool.idle.size() > BufferPool::kMaxIdleBuffers) {
            pool.idleBytes -= pool.idle.front()->capacity();
            evicted.push_back(std::move(pool.idle.front()));
            pool.idle.pop_front();
        }
    } catch (...) {
        // No room to keep it: the buffer is simply freed.
    }
}

}  // namespace

std::shared_ptr<std::vector<uint8_t>> BufferPool::Take(size_t size) {
    std::unique_ptr<std::vector<uint8_t>> buffer;
    if (size >= kMinPooledBytes) {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> guard(pool.lock);
        // Best fit: the smallest idle buffer that holds the request, so a small request does
        // not take the buffer a large picture needs next.
        auto best = pool.idle.end();
        for (auto it = pool.idle.begin(); it != pool.idle.end(); ++it)
            if ((*it)->capacity() >= size &&
                (best == pool.idle.end() || (*it)->capacity() < (*best)->capacity()))
                best = it;
        if (best != pool.idle.end()) {
            buffer = std::move(*best);
            pool.idle.erase(best);
            pool.idleBytes -= buffer->capacity();
        }
    }
    if (!buffer) {
        buffer = std::make_unique<std::vector<uint8_t>>();
        if (size >= kMinPooledBytes) {
            // Fresh memory costs a page fault per 4 KiB page when first written, which for a
            // large picture outweighs the work done on it. Asking for huge pages before the
            // first write (reserve allocates without touching) cuts the faults 512-fold where
            // the system allows it; where it does not, nothing changes.
            buffer->reserve(size);
#ifdef MADV_HUGEPAGE
            constexpr uintptr_t kHuge = uintptr_t{1} << 21;
            uintptr_t begin =
                (reinterpret_cast<uintptr_t>(buffer->data()) + kHuge - 1) & ~(kHuge - 1);
            uintptr_t end = (reinterpret_cast<uintptr_t>(buffer->data()) + size) & ~(kHuge - 1);
            if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
        }
    }
    // Within the capacity this only moves the end (and zeroes bytes that were touched before),
    // so a recycled buffer costs no page faults.
    buffer->resize(size);
    return std::shared_ptr<std::vector<uint8_t>>(buffer.release(), &GiveBack);
}

void BufferPool::Trim() {
    Pool& pool = ThePool();
    std::deque<std::unique_ptr<std::vector<uint8_t>>> dropped;
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        dropped.swap(pool.idle);
        pool.idleBytes = 0;
    }
}

size_t BufferPool::IdleBytes() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.lock);
    return pool.idleBytes;
}

}  // namespace lumora
