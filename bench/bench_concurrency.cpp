// Six decodes of the same 6000 x 4000 photo-like picture at once against the same six one after
// another, in the same run: the program opens several pictures together (preloads, thumbnails,
// batch), and the library's worker threads must share the machine instead of piling up on it.
//   bench_codec --benchmark_filter=Six
// Each iteration times both schedules (their order alternating between iterations, so neither
// always meets a cold or a warm machine) and the counters give the medians over the iterations:
// sequential_ms, concurrent_ms and ratio = concurrent / sequential (the goal is at most 1.1).
// Every decode writes a fresh picture and frees it with lm_free inside the timed region.
#include <benchmark/benchmark.h>

#include <libpng16/png.h>  // native/png.h is on the include path too

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "BenchPhoto.h"
#include "lumora_core.h"

namespace {

// The shared 6000 x 4000 photo-like picture (JPEG a few MB, PNG tens of MB).
using lumora_bench::Photo;
constexpr int kW = lumora_bench::kPhotoWidth, kH = lumora_bench::kPhotoHeight;
constexpr int kCalls = 6;

const std::vector<uint8_t>& PhotoJpeg() {
    static const std::vector<uint8_t> jpg = [] {
        uint8_t* out = nullptr;
        size_t n = 0;
        if (lm_jpeg_encode(Photo().data(), kW, kH, 90, 2, nullptr, 0, nullptr, 0, &out, &n) !=
            LM_OK)
            return std::vector<uint8_t>{};
        std::vector<uint8_t> v(out, out + n);
        lm_free(out);
        return v;
    }();
    return jpg;
}

// 8-bit RGB, as a camera export writes it, through libpng's own adaptive filters.
const std::vector<uint8_t>& PhotoPng() {
    static const std::vector<uint8_t> file = [] {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = kW;
        img.height = kH;
        img.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> rgb(static_cast<size_t>(kW) * kH * 3);
        const auto& px = Photo();
        for (size_t i = 0, n = static_cast<size_t>(kW) * kH; i < n; ++i)
            std::copy_n(&px[i * 4], 3, &rgb[i * 3]);
        png_alloc_size_t n = 0;
        png_image_write_to_memory(&img, nullptr, &n, 0, rgb.data(), 0, nullptr);
        std::vector<uint8_t> out(n);
        if (!png_image_write_to_memory(&img, out.data(), &n, 0, rgb.data(), 0, nullptr))
            out.clear();
        out.resize(n);
        png_image_free(&img);
        return out;
    }();
    return file;
}

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// One call: decode (or resize) into a fresh buffer and free it. Returns the status.
using Op = int32_t (*)();

// The six calls on six threads started beforehand and released together; the time runs from
// the release to the last join.
double TimeConcurrent(Op op, bool& failed) {
    std::latch go(1);
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i)
        threads.emplace_back([&] {
            go.wait();
            if (op() != LM_OK) bad = true;
        });
    const auto t0 = Clock::now();
    go.count_down();
    for (auto& t : threads)
        t.join();
    const auto t1 = Clock::now();
    failed = failed || bad;
    return Ms(t0, t1);
}

double TimeSequential(Op op, bool& failed) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i)
        if (op() != LM_OK) failed = true;
    return Ms(t0, Clock::now());
}

void SixConcurrentVsSequential(benchmark::State& state, Op op) {
    if (op() != LM_OK) {  // also builds the input outside the timing
        state.SkipWithError("the call failed");
        return;
    }
    std::vector<double> seq, conc, ratio;
    bool failed = false;
    for (auto _ : state) {
        double s, c;
        if (seq.size() % 2 == 0) {
            s = TimeSequential(op, failed);
            c = TimeConcurrent(op, failed);
        } else {
            c = TimeConcurrent(op, failed);
            s = TimeSequential(op, failed);
        }
        seq.push_back(s);
        conc.push_back(c);
        ratio.push_back(c / s);
    }
    if (failed) state.SkipWithError("a call failed");
    state.counters["sequential_ms"] = Median(seq);
    state.counters["concurrent_ms"] = Median(conc);
    state.counters["ratio"] = Median(ratio);
}

int32_t DecodeJpeg() {
    const auto& f = PhotoJpeg();
    uint8_t* out = nullptr;
    int32_t w = 0, h = 0;
    const int32_t st = lm_jpeg_decode(f.data(), f.size(), 0, 0, &out, &w, &h);
    benchmark::DoNotOptimize(out);
    lm_free(out);
    return st;
}

// A preload at screen size: DCT scaling, then the area reduction on the worker threads.
int32_t DecodeJpegBoxed() {
    const auto& f = PhotoJpeg();
    uint8_t* out = nullptr;
    int32_t w = 0, h = 0;
    const int32_t st = lm_jpeg_decode(f.data(), f.size(), 1920, 1080, &out, &w, &h);
    benchmark::DoNotOptimize(out);
    lm_free(out);
    return st;
}

int32_t DecodePng() {
    const auto& f = PhotoPng();
    uint8_t* out = nullptr;
    int32_t w = 0, h = 0;
    const int32_t st = lm_png_decode(f.data(), f.size(), 0, 0, &out, &w, &h);
    benchmark::DoNotOptimize(out);
    lm_free(out);
    return st;
}

// Work that runs wholly on the worker threads: the case where per-call pools would pile up most.
int32_t Reduce() {
    uint8_t* out = nullptr;
    const int32_t st = lm_rgba8_resize(Photo().data(), kW, kH, 1920, 1280, &out);
    benchmark::DoNotOptimize(out);
    lm_free(out);
    return st;
}

void BM_SixJpegDecodes(benchmark::State& state) {
    SixConcurrentVsSequential(state, DecodeJpeg);
}
void BM_SixPngDecodes(benchmark::State& state) {
    SixConcurrentVsSequential(state, DecodePng);
}
void BM_SixJpegDecodesBoxed1920(benchmark::State& state) {
    SixConcurrentVsSequential(state, DecodeJpegBoxed);
}
void BM_SixReductions24MP(benchmark::State& state) {
    SixConcurrentVsSequential(state, Reduce);
}

}  // namespace

BENCHMARK(BM_SixJpegDecodes)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixPngDecodes)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixJpegDecodesBoxed1920)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixReductions24MP)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
