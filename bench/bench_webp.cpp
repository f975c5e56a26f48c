// lm_webp_decode of a 3000 x 2000 photo-like lossy WebP against a direct WebPDecodeRGBA, and the
// boxed decode (libwebp's scaler into the target) against a full direct decode followed by the
// area reduction. Compare times as ratios within one run.
#include <benchmark/benchmark.h>

#include <webp/decode.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/resize.h"
#include "lumora_core.h"

namespace {

constexpr int kW = 3000, kH = 2000;

const std::vector<uint8_t>& PhotoWebP() {
    static const std::vector<uint8_t> file = [] {
        std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
        uint32_t s = 77;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
                p[0] = static_cast<uint8_t>(x * 200 / kW + (s & 7));
                p[1] = static_cast<uint8_t>(y * 180 / kH + ((s >> 3) & 7));
                p[2] = static_cast<uint8_t>((x + y) * 120 / (kW + kH) + 40);
                p[3] = 255;
            }
        uint8_t* out = nullptr;
        size_t n = 0;
        lm_webp_encode(px.data(), kW, kH, 85, 0, &out, &n);
        std::vector<uint8_t> f(out, out + n);
        lm_free(out);
        return f;
    }();
    return file;
}

void BM_WebPDirect(benchmark::State& state) {
    const auto& f = PhotoWebP();
    for (auto _ : state) {
        int w = 0, h = 0;
        uint8_t* out = WebPDecodeRGBA(f.data(), f.size(), &w, &h);
        if (!out) state.SkipWithError("libwebp");
        benchmark::DoNotOptimize(out);
        WebPFree(out);
    }
}

void BM_WebPLumora(benchmark::State& state) {
    const auto& f = PhotoWebP();
    for (auto _ : state) {
        uint8_t* out = nullptr;
        int32_t w = 0, h = 0;
        if (lm_webp_decode(f.data(), f.size(), 0, 0, &out, &w, &h, nullptr, nullptr) != 0)
            state.SkipWithError("decode");
        benchmark::DoNotOptimize(out);
        lm_free(out);
    }
}

void BM_WebPDirectThenReduce(benchmark::State& state) {
    const auto& f = PhotoWebP();
    const lm::FitSize t = lm::fit_into_box(kW, kH, 1920, 1080);
    for (auto _ : state) {
        int w = 0, h = 0;
        uint8_t* full = WebPDecodeRGBA(f.data(), f.size(), &w, &h);
        auto* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(t.width) * t.height * 4));
        lm::resample_rgba8_into(full, kW, kH, out, t.width, t.height);
        benchmark::DoNotOptimize(out);
        std::free(out);
        WebPFree(full);
    }
}

void BM_WebPLumoraBoxed(benchmark::State& state) {
    const auto& f = PhotoWebP();
    for (auto _ : state) {
        uint8_t* out = nullptr;
        int32_t w = 0, h = 0;
        lm_webp_decode(f.data(), f.size(), 1920, 1080, &out, &w, &h, nullptr, nullptr);
        benchmark::DoNotOptimize(out);
        lm_free(out);
    }
}

}  // namespace

BENCHMARK(BM_WebPDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WebPLumora)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WebPDirectThenReduce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WebPLumoraBoxed)->Unit(benchmark::kMillisecond)->UseRealTime();
