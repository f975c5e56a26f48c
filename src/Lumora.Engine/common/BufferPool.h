// Recycled large byte buffers. Touching fresh memory costs far more than rewriting memory that
// was touched before (page faults dominate: a 6000 x 4000 RGBA picture is 96 MB), so pixel work
// takes its output and scratch buffers from here, and a buffer goes back to the pool when its
// last owner lets go instead of back to the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumora {

class BufferPool {
public:
    // Buffers below this size are not worth keeping: the allocator serves them from warm memory.
    static constexpr size_t kMinPooledBytes = size_t{1} << 20;
    // The most the pool keeps while nobody uses it; beyond it the oldest idle buffers are freed.
    static constexpr size_t kMaxIdleBytes = size_t{640} << 20;
    static constexpr size_t kMaxIdleBuffers = 8;

    // A buffer of exactly `size` bytes. Its contents are unspecified (a recycled buffer keeps
    // old bytes): callers write every byte they later read. When the last shared owner drops
    // it, the buffer returns to the pool; shared as const it stays the same object, so pictures
    // built on it are still compared by pointer. Throws std::bad_alloc like any allocation.
    static std::shared_ptr<std::vector<uint8_t>> Take(size_t size);

    // Frees every idle buffer (for example when an editor closes).
    static void Trim();

    // Idle bytes held now (tests and diagnostics).
    static size_t IdleBytes();
};

}  // namespace lumora
