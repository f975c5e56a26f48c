// Picture-sized buffers of the codec library and the pool that keeps a few of them warm.
//
// Fresh memory is the largest single cost of a big decode here: every 4 KiB page faults on
// first touch (about 2.6 ms per MB, 250 ms for a 24 MP picture). Two measures cut it:
//  - buffers of 4 MiB and more are 2 MiB aligned and offered to the kernel for transparent huge
//    pages (512 times fewer faults when the kernel grants them; the advice is only a hint);
//  - when the caller hands such a buffer back through lm_free, it is parked instead of
//    returned to the system, and the next picture of a similar size takes it with its pages
//    already mapped. Opening one phone photo after another (decode, then turn upright) then
//    touches no fresh memory at all after the first.
// The pool is the library's one piece of state between calls besides the worker threads and
// the sRGB table: at most kParkedBuffers buffers and kParkedBytes bytes wait in it, the oldest
// is released first, and nothing smaller than kPooledMinimum is ever parked. The memory stays
// counted to the process while parked; that bound is the price of the speed.
#pragma once

#include <cstddef>

namespace lm {

constexpr size_t kPooledMinimum = size_t{4} << 20;
constexpr size_t kParkedBuffers = 4;
constexpr size_t kParkedBytes = size_t{512} << 20;

// A buffer of at least n bytes (at least 1) that lm_free or release_pixels gives back; null
// when memory runs out. Small sizes are plain malloc blocks.
void* alloc_pixels(size_t n) noexcept;
// Gives back any block of this library: a pooled buffer is parked (or released when the pool
// is full), anything else goes to free. Null is ignored.
void release_pixels(void* p) noexcept;
// Releases every parked buffer to the system (tests, and callers that know a lull is coming).
void trim_pixel_pool() noexcept;
// Bytes and buffers parked right now (tests).
size_t parked_pixel_bytes() noexcept;

}  // namespace lm
