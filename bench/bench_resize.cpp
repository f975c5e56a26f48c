// lm_rgba8_resize against stb_image_resize (box filter, alpha-weighted) on the same picture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

#include "lumora_core.h"

namespace {

const std::vector<uint8_t>& Photo() {
    static const std::vector<uint8_t> px = [] {
        std::vector<uint8_t> v(6000u * 4000u * 4u);
        uint32_t s = 12345;
        for (size_t i = 0; i < v.size(); i += 4) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            size_t p = i / 4;
            v[i] = static_cast<uint8_t>((p % 6000) * 255 / 5999 + (s & 7));
            v[i + 1] = static_cast<uint8_t>((p / 6000) * 255 / 3999);
            v[i + 2] = static_cast<uint8_t>(s >> 8);
            v[i + 3] = 255;
        }
        return v;
    }();
    return px;
}

void BM_LumoraResize(benchmark::State& state) {
    const auto& src = Photo();
    for (auto _ : state) {
        uint8_t* out = nullptr;
        lm_rgba8_resize(src.data(), 6000, 4000, 1920, 1280, &out);
        benchmark::DoNotOptimize(out);
        lm_free(out);
    }
}

void BM_StbResize(benchmark::State& state) {
    const auto& src = Photo();
    std::vector<uint8_t> dst(1920u * 1280u * 4u);
    for (auto _ : state) {
        stbir_resize_uint8_generic(src.data(), 6000, 4000, 0, dst.data(), 1920, 1280, 0, 4, 3, 0,
                                   STBIR_EDGE_CLAMP, STBIR_FILTER_BOX, STBIR_COLORSPACE_LINEAR,
                                   nullptr);
        benchmark::DoNotOptimize(dst.data());
    }
}

}  // namespace

BENCHMARK(BM_StbResize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LumoraResize)->Unit(benchmark::kMillisecond)->UseRealTime();
