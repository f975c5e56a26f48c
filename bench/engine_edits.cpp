// Edit engine on a 6000 x 4000 photo-like picture: the operations the edits suite times, run
// repeatedly so that the pool's buffers are warm (the suite's single runs include first-touch
// page faults). A plain buffer copy of the same size stands beside them as the reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "edit/EditEngine.h"

using namespace lumora;

namespace {

const Raster& Photo() {
    static const Raster photo = [] {
        const int32_t w = 6000, h = 4000;
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* p = px.data() + (static_cast<size_t>(y) * w + x) * 4;
                p[0] = static_cast<uint8_t>(40 + x * 170 / w);
                p[1] = static_cast<uint8_t>(30 + y * 150 / h);
                p[2] = static_cast<uint8_t>(60 + ((x + y) % 64) * 100 / 64);
                p[3] = 255;
            }
        return Raster(std::move(px), w, h);
    }();
    return photo;
}

void BM_CopyReference(benchmark::State& state) {
    std::vector<uint8_t> out(Photo().ByteCount());
    for (auto _ : state) {
        std::memcpy(out.data(), Photo().Data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
}

// Runs op once untimed (filling the buffer pool), then as the timed loop.
template <class Op>
void Timed(benchmark::State& state, Op op) {
    benchmark::DoNotOptimize(op());
    for (auto _ : state)
        benchmark::DoNotOptimize(op());
}

void BM_Colour(benchmark::State& state) {
    Timed(state, [] {
        return EditEngine::ApplyAdjustments(
            Photo(), {.Exposure = 0.3f, .Contrast = 20, .Saturation = 25, .Hue = 10}, 1);
    });
}

void BM_Blur(benchmark::State& state) {
    Timed(state, [] { return EditEngine::ApplyAdjustments(Photo(), {.Blur = 3}, 1); });
}

void BM_Sharpen(benchmark::State& state) {
    Timed(state, [] {
        return EditEngine::ApplyAdjustments(Photo(), {.Sharpen = 100, .SharpenRadius = 1.5f}, 1);
    });
}

void BM_Straighten(benchmark::State& state) {
    Timed(state, [] { return EditEngine::Straighten(Photo(), 3); });
}

void BM_Turn(benchmark::State& state) {
    Timed(state, [] { return EditEngine::Remap(Photo(), StepKind::RotateRight); });
}

}  // namespace

BENCHMARK(BM_CopyReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Colour)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blur)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sharpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Straighten)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Turn)->Unit(benchmark::kMillisecond)->UseRealTime();
