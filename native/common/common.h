// Shared services of the codec library: the exception guard, the worker pool and the process's
// thread budget, size checks, the copy-out routine and the linear-to-sRGB byte table. Every
// format file builds on these. Nothing here keeps state between calls except the process-
// lifetime sRGB table and the process-wide worker threads with their count of busy threads
// (see parallel_for_bands): no picture data and no result ever outlives a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "common/pixel_pool.h"
#include "lumora_core.h"

namespace lm {

// Counts this thread as working inside the library for the thread budget while it lives. Only
// the outermost scope on a thread counts (an export calling another, a task on a pool thread),
// so every busy thread is counted once.
class BusyScope {
public:
    BusyScope() noexcept;
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

// Runs a body returning an int32 status. No C++ exception crosses the C boundary: bad_alloc
// becomes LM_ERR_NO_MEMORY, anything else LM_ERR_INTERNAL. There is no hardware-fault guard
// on this platform; validating every input before touching memory is what keeps bad input
// from crashing. The thread counts as busy for the thread budget while the body runs.
template <class Body>
int32_t call_guarded(Body&& body) noexcept {
    BusyScope busy;
    try {
        return static_cast<int32_t>(body());
    } catch (const std::bad_alloc&) {
        return LM_ERR_NO_MEMORY;
    } catch (...) {
        return LM_ERR_INTERNAL;
    }
}

// Threads one call may use: the hardware threads reported by the system, clamped to 1..32.
// LUMORA_THREADS (1..32) overrides it so tests can compare one thread against many.
int worker_thread_count();

// The process's thread budget: the hardware threads, clamped to 1..32. Pool threads join a
// call only while fewer than this many threads are busy in the library (callers included).
int thread_budget();

// Task callback of the worker pool: returns a status for band i.
using BandTask = int32_t (*)(void* ctx, int32_t index);

// Runs task(i) for i in [0, count) on the calling thread and on up to worker_thread_count() - 1
// helpers from one process-wide pool. The pool is the stated exception to "no state between
// calls": its threads are started on first need and live for the process, and they serve every
// call in the process fairly (a free thread joins the call with the fewest helpers), but only
// while the number of threads busy in the library stays within thread_budget(); so six calls at
// once share the machine instead of each starting its own threads. The caller never waits for a
// helper to start: with no thread free it runs every task itself. Returns 0, or the first
// non-zero status recorded; after an error no new task starts, running ones finish. Tasks must
// write disjoint parts of the output, so the result is the same for any number of threads.
int32_t parallel_for_bands(int32_t count, void* ctx, BandTask task);

template <class F>
int32_t parallel_for_bands(int32_t count, F&& f) {
    return parallel_for_bands(count, static_cast<void*>(&f), [](void* c, int32_t i) -> int32_t {
        return (*static_cast<std::remove_reference_t<F>*>(c))(i);
    });
}

// Both sides 1..2^20 and width*height*bpp at most 2^30 (computed in 64 bits).
bool image_size_ok(int64_t width, int64_t height, int64_t bytesPerPixel);

constexpr int64_t kMaxSide = 1 << 20;
constexpr int64_t kMaxImageBytes = int64_t{1} << 30;

// malloc(max(n,1)), copy n bytes, hand over. -2 (out-pointers untouched) when malloc fails.
int32_t copy_out(const void* bytes, size_t n, uint8_t** out, size_t* outSize);

// malloc that never returns null for 0 bytes (at least 1 byte is allocated).
void* alloc_out(size_t n) noexcept;

// sRGB-encoded byte of a linear value: <=0 or NaN gives 0, >=1 gives 255, else a lookup in a
// 16,385-entry table built once per process.
uint8_t linear_to_srgb8(float x);

// Owning buffer that gives itself back unless released to the caller. A sized one comes from
// alloc_pixels (pixel_pool.h): large ones are pooled, and lm_free takes any of them back. A
// pointer set by hand must be a malloc block (release_pixels frees what it does not know).
struct MallocBuffer {
    void* p = nullptr;
    MallocBuffer() = default;
    explicit MallocBuffer(size_t n);
    MallocBuffer(const MallocBuffer&) = delete;
    MallocBuffer& operator=(const MallocBuffer&) = delete;
    ~MallocBuffer();
    void* release() { return std::exchange(p, nullptr); }
    template <class T>
    T* as() const {
        return static_cast<T*>(p);
    }
};

}  // namespace lm
