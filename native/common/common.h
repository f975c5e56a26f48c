// Shared services of the codec library: the exception guard, the per-call worker pool, size
// checks, the copy-out routine and the linear-to-sRGB byte table. Every format file builds on
// these; nothing here keeps state between calls except the process-lifetime sRGB table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "lumora_core.h"

namespace lm {

// Runs a body returning an int32 status. No C++ exception crosses the C boundary: bad_alloc
// becomes LM_ERR_NO_MEMORY, anything else LM_ERR_INTERNAL. There is no hardware-fault guard
// on this platform; validating every input before touching memory is what keeps bad input
// from crashing.
template <class Body>
int32_t call_guarded(Body&& body) noexcept {
    try {
        return static_cast<int32_t>(body());
    } catch (const std::bad_alloc&) {
        return LM_ERR_NO_MEMORY;
    } catch (...) {
        return LM_ERR_INTERNAL;
    }
}

// Hardware threads reported by the system, clamped to 1..32. LUMORA_THREADS (1..32) overrides
// it so tests can compare one thread against many.
int worker_thread_count();

// Task callback of the worker pool: returns a status for band i.
using BandTask = int32_t (*)(void* ctx, int32_t index);

// Runs task(i) for i in [0, count) on up to worker_thread_count() threads started for this call
// only (the caller is one of them). Returns 0, or the first non-zero status recorded; after an
// error no new task starts, running ones finish.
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

// Owning malloc buffer that frees itself unless released to the caller.
struct MallocBuffer {
    void* p = nullptr;
    MallocBuffer() = default;
    explicit MallocBuffer(size_t n) : p(alloc_out(n)) {}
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
