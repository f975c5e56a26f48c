// Common layer of the codec library: status texts, the worker pool and the thread budget, size
// checks, buffer hand-over, the sRGB table and the version banner.
//
// Index:
//   [SECTION] Thread budget
//   [SECTION] Worker pool
//   [SECTION] Size checks and buffers
//   [SECTION] sRGB table
//   [SECTION] Exports
#include "common/common.h"

#include "common/pixel_pool.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>
#include <libdeflate.h>
#include <spng.h>
#include <webp/decode.h>
#include <zlib.h>

namespace lm {

// [SECTION] Thread budget

namespace {

int hardware_threads() {
    const unsigned hc = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hc, 1u, 32u));
}

// Threads busy in the library right now: callers inside an export or a pool call (counted once
// per thread by BusyScope) and pool threads working for a call. Pool threads read it after every
// task, callers write it twice a call: a line of its own keeps those reads cheap.
struct alignas(64) BusyCount {
    std::atomic<int32_t> threads{0};
    // Calls that have asked the pool for helpers and not yet finished.
    std::atomic<int32_t> openCalls{0};
};
BusyCount g_busy;

// How deep this thread is inside the library. Pool threads start at 1: they are counted when they
// join a call, not through the scopes of the tasks they run.
// Initial-exec: the library is loaded with dlopen, and the default model would give each thread's
// first call a lookup that waits for the loader's lock, held for as long as another thread loads
// a library (the GPU driver takes about 100 ms at the program's start, while the first picture
// decodes). Four bytes of the static TLS kept for loaded libraries are enough.
__attribute__((tls_model("initial-exec"))) thread_local int t_depth = 0;

void wake_for_budget();

}  // namespace

int worker_thread_count() {
    if (const char* env = std::getenv("LUMORA_THREADS")) {
        int n = std::atoi(env);
        if (n >= 1 && n <= 32) return n;
    }
    return hardware_threads();
}

int thread_budget() {
    static const int budget = hardware_threads();
    return budget;
}

BusyScope::BusyScope() noexcept {
    if (t_depth++ == 0) g_busy.threads.fetch_add(1, std::memory_order_relaxed);
}

BusyScope::~BusyScope() {
    if (--t_depth != 0) return;
    // A thread left the library: a call that runs short of helpers may have one now. Sequential
    // consistency pairs this with Pool::open (which counts its call, then reads the busy count):
    // either the opener sees this thread gone or this thread sees the call open.
    const int32_t left = g_busy.threads.fetch_sub(1) - 1;
    if (left < thread_budget() && g_busy.openCalls.load() > 0) wake_for_budget();
}

// [SECTION] Worker pool

namespace {

// One parallel_for_bands call. It lives on its caller's stack; the caller unlinks it and waits
// for its helpers to leave before returning, so a pool thread never holds a dead call.
struct Call {
    void* ctx;
    BandTask task;
    int32_t count;
    int32_t maxHelpers;  // threads the call may use beyond its caller
    // 64 bits: every thread takes one index past the end before it stops, which must not wrap.
    std::atomic<int64_t> next{0};
    std::atomic<int32_t> error{0};
    // Guarded by the pool's mutex.
    int32_t helpers = 0;
    Call* prev = nullptr;
    Call* after = nullptr;

    bool has_tasks_left() const {
        return error.load(std::memory_order_acquire) == 0 &&
               next.load(std::memory_order_relaxed) < count;
    }
};

// A pool thread gives its place back after a task when more threads are busy than the budget
// allows (new callers came in): one thread leaves per thread too many.
bool give_back_place() {
    int32_t busy = g_busy.threads.load(std::memory_order_relaxed);
    while (busy > thread_budget())
        if (g_busy.threads.compare_exchange_weak(busy, busy - 1, std::memory_order_acq_rel))
            return true;
    return false;
}

// Takes tasks of the call until none is left or an error was recorded. A pool thread stops early
// when it gives its place back (returns true then).
bool run_tasks(Call& c, bool poolThread) {
    while (c.error.load(std::memory_order_acquire) == 0) {
        const int64_t i = c.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= c.count) break;
        const int32_t st = call_guarded([&] { return c.task(c.ctx, static_cast<int32_t>(i)); });
        if (st != 0) {
            int32_t expected = 0;
            c.error.compare_exchange_strong(expected, st, std::memory_order_acq_rel);
        }
        if (poolThread && give_back_place()) return true;
    }
    return false;
}

// A new thread starts with its creator's nice value and name. The pool's threads serve every
// caller, so they must not take those of a caller that lowered itself (the program's thumbnail
// workers run five steps down and carry their own names): every later full-size decode would
// run below normal priority under a thumbnail's name. Raising a priority back needs a privilege
// the program does not have, so only a caller at the process's own nice value (that of its main
// thread) starts pool threads; a lowered caller uses the threads there are, or runs alone.
bool at_process_priority() {
    errno = 0;
    const int process = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (errno != 0) return true;  // nothing to compare with: as before
    const int self = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (errno != 0) return true;
    return self <= process;
}

// The process-wide pool: at most thread_budget() - 1 threads (a call always has its caller),
// started as calls first need them (by callers at the process's priority, above). It is never
// destroyed, so a call still running while the process exits finds its mutex intact; its threads
// are stopped and joined at exit or when the library is unloaded (PoolShutdown below). A child made
// by fork() has none of its parent's threads: there every call runs on its caller alone.
class Pool {
public:
    // Null in a forked child.
    static Pool* get() {
        static Pool* const pool = new Pool;
        return pool->owner_ == getpid() ? pool : nullptr;
    }
    static Pool* existing() {
        Pool* p = instance_.load(std::memory_order_acquire);
        return p && p->owner_ == getpid() ? p : nullptr;
    }

    void open(Call& c) noexcept {
        std::unique_lock lock(mutex_);
        c.after = nullptr;
        c.prev = last_;
        (last_ ? last_->after : first_) = &c;
        last_ = &c;
        g_busy.openCalls.fetch_add(1);
        const size_t want = static_cast<size_t>(std::min(c.maxHelpers, thread_budget() - 1));
        try {
            if (threads_.size() < want && at_process_priority()) {
                while (!stopping_ && threads_.size() < want) {
                    const int index = static_cast<int>(threads_.size());
                    threads_.emplace_back([this, index] { work(index); });
                }
            }
        } catch (...) {
            // Could not start a thread: the call goes on with the threads there are.
        }
        const int free = thread_budget() - g_busy.threads.load();
        const int wake = std::min({c.maxHelpers, idle_, free});
        lock.unlock();
        for (int i = 0; i < wake; ++i)
            wanted_.notify_one();
    }

    // Unlinks the call and waits until its helpers have finished their last task.
    void close(Call& c) noexcept {
        std::unique_lock lock(mutex_);
        (c.prev ? c.prev->after : first_) = c.after;
        (c.after ? c.after->prev : last_) = c.prev;
        g_busy.openCalls.fetch_sub(1, std::memory_order_acq_rel);
        left_.wait(lock, [&] { return c.helpers == 0; });
    }

    void wake_one() {
        { std::lock_guard lock(mutex_); }  // a thread between its check and its wait hears this
        wanted_.notify_one();
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wanted_.notify_all();
        for (auto& t : threads_)
            if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    }

private:
    Pool() : owner_(getpid()) { instance_.store(this, std::memory_order_release); }

    // The open call with the fewest helpers that still has tasks and may take one more thread;
    // the oldest among equals.
    Call* pick() const {
        Call* best = nullptr;
        for (Call* c = first_; c; c = c->after)
            if (c->helpers < c->maxHelpers && c->has_tasks_left() &&
                (!best || c->helpers < best->helpers))
                best = c;
        return best;
    }

    void work(int index) {
        t_depth = 1;
        // The creator's name would say this thread does the creator's work. The kernel keeps 15
        // bytes of a name and refuses longer ones.
        std::string name = "lm worker " + std::to_string(index);
        if (name.size() > 15) name.resize(15);
        pthread_setname_np(pthread_self(), name.c_str());
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            Call* c =
                g_busy.threads.load(std::memory_order_relaxed) < thread_budget() ? pick() : nullptr;
            if (!c) {
                ++idle_;
                wanted_.wait(lock);
                --idle_;
                continue;
            }
            ++c->helpers;
            g_busy.threads.fetch_add(1, std::memory_order_relaxed);
            lock.unlock();
            const bool gaveBack = run_tasks(*c, true);
            if (!gaveBack) g_busy.threads.fetch_sub(1, std::memory_order_acq_rel);
            lock.lock();
            if (--c->helpers == 0) left_.notify_all();
        }
    }

    static inline std::atomic<Pool*> instance_{nullptr};
    const pid_t owner_;
    std::mutex mutex_;
    std::condition_variable wanted_;  // a call wants helpers, or the budget has room again
    std::condition_variable left_;    // a call's last helper has left it
    Call* first_ = nullptr;           // open calls, oldest first
    Call* last_ = nullptr;
    std::vector<std::thread> threads_;
    int idle_ = 0;
    bool stopping_ = false;
};

void wake_for_budget() {
    if (Pool* p = Pool::existing()) p->wake_one();
}

// Stops the pool's threads before the library's code goes away (process exit, dlclose).
struct PoolShutdown {
    ~PoolShutdown() {
        if (Pool* p = Pool::existing()) p->stop();
    }
} g_poolShutdown;

}  // namespace

int32_t parallel_for_bands(int32_t count, void* ctx, BandTask task) {
    if (count < 1) return 0;
    BusyScope busy;
    Call c;
    c.ctx = ctx;
    c.task = task;
    c.count = count;
    c.maxHelpers = std::min<int>(worker_thread_count(), count) - 1;
    Pool* pool = nullptr;
    if (c.maxHelpers > 0) {
        try {
            pool = Pool::get();
        } catch (...) {
            // No memory for the pool: not an error, the caller runs every task itself.
        }
    }
    if (pool) pool->open(c);
    run_tasks(c, false);
    if (pool) pool->close(c);
    return c.error.load(std::memory_order_acquire);
}

// [SECTION] Size checks and buffers

bool image_size_ok(int64_t width, int64_t height, int64_t bytesPerPixel) {
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return false;
    if (width > kMaxSide || height > kMaxSide) return false;
    // width, height <= 2^20, so width*height fits; bytesPerPixel is small by contract.
    if (bytesPerPixel > 64) return false;
    return width * height * bytesPerPixel <= kMaxImageBytes;
}

void* alloc_out(size_t n) noexcept {
    return std::malloc(n == 0 ? 1 : n);
}

MallocBuffer::MallocBuffer(size_t n) : p(alloc_pixels(n)) {}

MallocBuffer::~MallocBuffer() {
    release_pixels(p);
}

int32_t copy_out(const void* bytes, size_t n, uint8_t** out, size_t* outSize) {
    void* p = alloc_out(n);
    if (!p) return LM_ERR_NO_MEMORY;
    if (n) std::memcpy(p, bytes, n);
    *out = static_cast<uint8_t*>(p);
    *outSize = n;
    return LM_OK;
}

// [SECTION] sRGB table

namespace {

struct SrgbTable {
    uint8_t v[16385];
    SrgbTable() {
        for (int i = 0; i <= 16384; ++i) {
            double lin = i / 16384.0;
            double s = lin <= 0.0031308 ? 12.92 * lin : 1.055 * std::pow(lin, 1.0 / 2.4) - 0.055;
            double r = std::round(255.0 * s);  // half away from zero
            v[i] = static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
        }
    }
};

const SrgbTable& srgb_table() {
    static const SrgbTable table;  // thread-safe one-time construction
    return table;
}

}  // namespace

uint8_t linear_to_srgb8(float x) {
    if (!(x > 0.0f)) return 0;  // NaN included
    if (x >= 1.0f) return 255;
    return srgb_table().v[static_cast<int>(x * 16384.0f + 0.5f)];
}

}  // namespace lm

// [SECTION] Exports

extern "C" {

LM_API const char* lm_error_text(int32_t status) {
    switch (status) {
        case LM_OK:
            return "OK";
        case LM_ERR_ARGUMENT:
            return "Invalid argument";
        case LM_ERR_NO_MEMORY:
            return "Out of memory";
        case LM_ERR_TOO_LARGE:
            return "The image is too large";
        case LM_ERR_CORRUPT:
            return "The file is damaged or not in the expected format";
        case LM_ERR_UNSUPPORTED:
            return "This kind of image is not supported";
        case LM_ERR_RANGE:
            return "Index out of range";
        case LM_ERR_NOT_BLOCK_ALIGNED:
            return "The image edges are not on a JPEG block boundary";
        case LM_ERR_ENCODE:
            return "Encoding failed";
        case LM_ERR_INTERNAL:
            return "Internal error";
        default:
            return "Unknown error";
    }
}

// Large picture buffers are parked for the next picture instead of released (pixel_pool.h).
LM_API void lm_free(void* p) {
    lm::release_pixels(p);
}

// The banner names the libraries this build actually runs on. The texture code (DDS, TGA, HDR,
// block compression) is the library's own, so no texture library version appears.
LM_API const char* lm_version(void) {
    static const std::string banner = [] {
        char buf[256];
        const unsigned webp = static_cast<unsigned>(WebPGetDecoderVersion());
        const int lcms = cmsGetEncodedCMMversion();
        std::snprintf(
            buf, sizeof buf,
            "lumora_core 0.1.0 (libjpeg-turbo %d.%d.%d, libwebp %u.%u.%u, lcms2 %d.%d, "
            "libspng %d.%d.%d, libdeflate %s, zlib %s)",
            LIBJPEG_TURBO_VERSION_NUMBER / 1000000, (LIBJPEG_TURBO_VERSION_NUMBER / 1000) % 1000,
            LIBJPEG_TURBO_VERSION_NUMBER % 1000, (webp >> 16) & 0xFF, (webp >> 8) & 0xFF,
            webp & 0xFF, lcms / 1000, (lcms / 10) % 100, SPNG_VERSION_MAJOR, SPNG_VERSION_MINOR,
            SPNG_VERSION_PATCH, LIBDEFLATE_VERSION_STRING, zlibVersion());
        return std::string(buf);
    }();
    return banner.c_str();
}

}  // extern "C"
