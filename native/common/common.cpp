// Common layer of the codec library: status texts, the worker pool, size checks, buffer
// hand-over, the sRGB table and the version banner.
#include "common/common.h"

#include <algorithm>
#include <atomic>
#include <cmath>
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

int worker_thread_count() {
    if (const char* env = std::getenv("LUMORA_THREADS")) {
        int n = std::atoi(env);
        if (n >= 1 && n <= 32) return n;
    }
    unsigned hc = std::thread::hardware_concurrency();
    if (hc == 0) hc = 1;
    return static_cast<int>(hc > 32 ? 32 : hc);
}

int32_t parallel_for_bands(int32_t count, void* ctx, BandTask task) {
    if (count < 1) return 0;
    const int n = std::min<int>(worker_thread_count(), count);
    std::atomic<int32_t> error{0};
    std::atomic<int32_t> next{0};
    auto worker = [&]() {
        while (error.load(std::memory_order_acquire) == 0) {
            const int32_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) break;
            int32_t st = call_guarded([&] { return task(ctx, i); });
            if (st != 0) {
                int32_t expected = 0;
                error.compare_exchange_strong(expected, st, std::memory_order_acq_rel);
            }
        }
    };
    std::vector<std::thread> threads;
    try {
        threads.reserve(static_cast<size_t>(n - 1));
        for (int t = 1; t < n; ++t)
            threads.emplace_back(worker);
    } catch (...) {
        // Could not start every thread: go on with the ones running and this thread.
    }
    worker();
    for (auto& t : threads)
        t.join();
    return error.load();
}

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

MallocBuffer::~MallocBuffer() {
    std::free(p);
}

int32_t copy_out(const void* bytes, size_t n, uint8_t** out, size_t* outSize) {
    void* p = alloc_out(n);
    if (!p) return LM_ERR_NO_MEMORY;
    if (n) std::memcpy(p, bytes, n);
    *out = static_cast<uint8_t*>(p);
    *outSize = n;
    return LM_OK;
}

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

LM_API void lm_free(void* p) {
    std::free(p);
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
