// Photoshop merged-image decode of a 3000 x 2000 PackBits 8-bit RGB file, at full size and
// straight into a 1920 x 1080 box, with one worker thread against all of them. The reference for
// the boxed decode is the other way to get the same picture: a full decode followed by the
// library's area reduction.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lumora_core.h"
#include "selftest/psd/PsdFileBuilder.h"

namespace {

// Smooth gradients with flat tiles and a noisy band: runs and literals both occur, as in a
// photo with sky and texture.
const std::vector<uint8_t>& File() {
    static const std::vector<uint8_t> file = [] {
        lumora::psdtest::PsdFile f;
        f.Width = 3000;
        f.Height = 2000;
        f.Compression = 1;
        f.Pixel = [](int c, int x, int y) {
            if ((x / 200 + y / 200) % 3 == 0) return 40 * c + 30;
            uint32_t n = static_cast<uint32_t>(x * 73856093) ^ static_cast<uint32_t>(y * 19349663);
            n ^= n >> 13;
            const int noise = y > 1200 && y < 1500 ? static_cast<int>(n & 15) : 0;
            return (x / 12 + y / 9 + 50 * c + noise) & 0xFF;
        };
        return f.Build();
    }();
    return file;
}

void Threads(int n) {
    if (n > 0)
        setenv("LUMORA_THREADS", std::to_string(n).c_str(), 1);
    else
        unsetenv("LUMORA_THREADS");
}

void Decode(benchmark::State& state, int32_t box) {
    const auto& file = File();
    Threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        uint8_t* out = nullptr;
        int32_t w = 0, h = 0;
        const int32_t st = lm_psd_decode(file.data(), file.size(), box ? 1920 : 0, box ? 1080 : 0,
                                         0, &out, &w, &h, nullptr, nullptr, 0);
        if (st != 0) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out);
        lm_free(out);
    }
    Threads(0);
}

void BM_PsdRleFull(benchmark::State& state) {
    Decode(state, 0);
}
void BM_PsdRleBox1920(benchmark::State& state) {
    Decode(state, 1);
}

void BM_PsdRleFullThenResize(benchmark::State& state) {
    const auto& file = File();
    Threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        uint8_t* full = nullptr;
        uint8_t* small = nullptr;
        int32_t w = 0, h = 0;
        lm_psd_decode(file.data(), file.size(), 0, 0, 0, &full, &w, &h, nullptr, nullptr, 0);
        lm_rgba8_resize(full, w, h, 1620, 1080, &small);
        benchmark::DoNotOptimize(small);
        lm_free(full);
        lm_free(small);
    }
    Threads(0);
}

// A 4 x 300,000 PackBits PSB against a 1200 x 1000 PSD of the same pixel count, both at full
// size on one thread: every one of the tall file's 9,375 bands finds its start in the row table,
// which must cost a pass over the table, not a walk per band.
std::vector<uint8_t> Grey(int version, int w, int h) {
    lumora::psdtest::PsdFile f;
    f.Version = version;
    f.Width = w;
    f.Height = h;
    f.Mode = 1;
    f.Channels = 1;
    f.Compression = 1;
    f.Pixel = [](int, int x, int y) { return (x * 3 + y / 7) & 0xFF; };
    return f.Build();
}

void DecodeOnce(benchmark::State& state, const std::vector<uint8_t>& file) {
    Threads(1);
    for (auto _ : state) {
        uint8_t* out = nullptr;
        int32_t w = 0, h = 0;
        if (lm_psd_decode(file.data(), file.size(), 0, 0, 0, &out, &w, &h, nullptr, nullptr, 0))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out);
        lm_free(out);
    }
    Threads(0);
}

void BM_PsdRleSquareRef(benchmark::State& state) {
    static const auto file = Grey(1, 1200, 1000);
    DecodeOnce(state, file);
}

void BM_PsdRleTallPsb(benchmark::State& state) {
    static const auto file = Grey(2, 4, 300000);
    DecodeOnce(state, file);
}

BENCHMARK(BM_PsdRleSquareRef)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PsdRleTallPsb)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: worker threads (0 = all the machine has).
BENCHMARK(BM_PsdRleFull)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PsdRleBox1920)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PsdRleFullThenResize)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
