// lm_png_decode of a 3000 x 2000 photo-like RGBA PNG against libpng's simplified API and against
// libspng alone, each producing a fresh RGBA8 picture; and the boxed decode against libspng
// followed by the same area reduction. Compare times as ratios within one run.
#include <benchmark/benchmark.h>

#include <libpng16/png.h>  // native/png.h is on the include path too
#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/resize.h"
#include "lumora_core.h"

namespace {

constexpr int kW = 3000, kH = 2000;

// Smooth light with sensor-like noise and a soft alpha edge, written by libpng with its
// default adaptive filters, as a camera export or screenshot tool would.
const std::vector<uint8_t>& PhotoPng() {
    static const std::vector<uint8_t> file = [] {
        std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
        uint32_t s = 2024;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
                p[0] = static_cast<uint8_t>(x * 200 / kW + (s & 7));
                p[1] = static_cast<uint8_t>(y * 180 / kH + ((s >> 3) & 7));
                p[2] = static_cast<uint8_t>((x + y) * 120 / (kW + kH) + 40 + ((s >> 6) & 3));
                p[3] = static_cast<uint8_t>(x < kW - 256 ? 255 : 255 - (x - (kW - 256)));
            }
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = kW;
        img.height = kH;
        img.format = PNG_FORMAT_RGBA;
        png_alloc_size_t n = 0;
        png_image_write_to_memory(&img, nullptr, &n, 0, px.data(), 0, nullptr);
        std::vector<uint8_t> out(n);
        png_image_write_to_memory(&img, out.data(), &n, 0, px.data(), 0, nullptr);
        out.resize(n);
        png_image_free(&img);
        return out;
    }();
    return file;
}

void BM_PngLumora(benchmark::State& state) {
    const auto& f = PhotoPng();
    for (auto _ : state) {
        uint8_t* out = nullptr;
        int32_t w = 0, h = 0;
        if (lm_png_decode(f.data(), f.size(), 0, 0, &out, &w, &h) != 0) state.SkipWithError("decode");
        benchmark::DoNotOptimize(out);
        lm_free(out);
    }
}

void BM_PngLibpngSimplified(benchmark::State& state) {
    const auto& f = PhotoPng();
    for (auto _ : state) {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&img, f.data(), f.size());
        img.format = PNG_FORMAT_RGBA;
        auto* out = static_cast<uint8_t*>(std::malloc(PNG_IMAGE_SIZE(img)));
        if (!png_image_finish_read(&img, nullptr, out, 0, nullptr)) state.SkipWithError("libpng");
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
}

uint8_t* SpngDecode(const std::vector<uint8_t>& f) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, f.data(), f.size());
    size_t n = 0;
    spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &n);
    auto* out = static_cast<uint8_t*>(std::malloc(n));
    if (spng_decode_image(ctx, out, n, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) {
        std::free(out);
        out = nullptr;
    }
    spng_ctx_free(ctx);
    return out;
}

void BM_PngLibspng(benchmark::State& state) {
    const auto& f = PhotoPng();
    for (auto _ : state) {
        uint8_t* out = SpngDecode(f);
        if (!out) state.SkipWithError("libspng");
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
}

void BM_PngLumoraBoxed(benchmark::State& state) {
    const auto& f = PhotoPng();
    for (auto _ : state) {
        uint8_t* out = nullptr;
        int32_t w = 0, h = 0;
        lm_png_decode(f.data(), f.size(), 1920, 1080, &out, &w, &h);
        benchmark::DoNotOptimize(out);
        lm_free(out);
    }
}

void BM_PngLibspngThenReduce(benchmark::State& state) {
    const auto& f = PhotoPng();
    const lm::FitSize t = lm::fit_into_box(kW, kH, 1920, 1080);
    for (auto _ : state) {
        uint8_t* full = SpngDecode(f);
        auto* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(t.width) * t.height * 4));
        lm::resample_rgba8_into(full, kW, kH, out, t.width, t.height);
        benchmark::DoNotOptimize(out);
        std::free(out);
        std::free(full);
    }
}

}  // namespace

BENCHMARK(BM_PngLibpngSimplified)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngLibspng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngLumora)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngLibspngThenReduce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngLumoraBoxed)->Unit(benchmark::kMillisecond)->UseRealTime();
