// Texture encoding: BC1/BC3 of 2048x2048 with mips on one thread against all threads, squish's
// own whole-image call as the reference; BC7 of a 2048x2048 photo-like picture at quality 30
// and 90 on all threads, with its mean error per channel as a counter.
//   build/bin/bench_codec --benchmark_filter=Texenc
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <squish.h>

#include "lumora_core.h"
#include "tex/tex_bc_decode.h"

namespace {

constexpr int kSide = 2048;

// Smooth light, soft-edged shapes, a band of fine texture and a little sensor noise: the mix a
// photograph gives a block encoder.
const std::vector<uint8_t>& Photo() {
    static const std::vector<uint8_t> px = [] {
        std::vector<uint8_t> v(static_cast<size_t>(kSide) * kSide * 4);
        uint32_t s = 2024;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                const float fx = x / static_cast<float>(kSide), fy = y / static_cast<float>(kSide);
                float r = 120 + 80 * std::sin(fx * 5.1f + fy * 1.3f);
                float g = 110 + 70 * std::sin(fy * 4.3f + 0.7f);
                float b = 90 + 60 * std::cos((fx - fy) * 3.7f);
                const float dx = fx - 0.6f, dy = fy - 0.4f;
                const float disk =
                    std::clamp((0.2f - std::sqrt(dx * dx + dy * dy)) * 200.0f, 0.0f, 1.0f);
                r = r * (1 - disk) + 230 * disk;
                g = g * (1 - disk) + 60 * disk;
                b = b * (1 - disk) + 40 * disk;
                if (fy > 0.7f && fy < 0.85f) {  // fabric-like texture
                    const float t = 25 * std::sin(x * 0.9f) * std::sin(y * 0.7f);
                    r += t;
                    g += t;
                    b += t;
                }
                // Sensor noise differs per channel, which is what a block's line cannot follow.
                auto noise = [&](int shift) {
                    return static_cast<float>(static_cast<int>((s >> shift) % 13) - 6);
                };
                uint8_t* p = &v[(static_cast<size_t>(y) * kSide + x) * 4];
                p[0] = static_cast<uint8_t>(std::clamp(r + noise(0), 0.0f, 255.0f));
                p[1] = static_cast<uint8_t>(std::clamp(g + noise(8), 0.0f, 255.0f));
                p[2] = static_cast<uint8_t>(std::clamp(b + noise(16), 0.0f, 255.0f));
                p[3] = 255;
            }
        return v;
    }();
    return px;
}

// Runs with LUMORA_THREADS = threads (0: the machine's own count).
struct ThreadScope {
    explicit ThreadScope(int threads) {
        if (threads > 0) setenv("LUMORA_THREADS", std::to_string(threads).c_str(), 1);
    }
    ~ThreadScope() { unsetenv("LUMORA_THREADS"); }
};

void EncodeDds(benchmark::State& state, int32_t format, bool mips, int quality) {
    const auto& src = Photo();
    ThreadScope scope(static_cast<int>(state.range(0)));
    uint8_t* out = nullptr;
    size_t n = 0;
    for (auto _ : state) {
        lm_free(out);  // the last file stays for the error count below
        out = nullptr;
        if (lm_encode_dds(src.data(), kSide, kSide, format, mips, quality, &out, &n) != LM_OK) {
            state.SkipWithError("encode failed");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
    const double pixels = static_cast<double>(kSide) * kSide * (mips ? 4.0 / 3.0 : 1.0);
    state.counters["MP/s"] =
        benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    if (out && format == 98) {
        // Mean absolute error per channel of level 0, through the library's own decoder.
        double sum = 0;
        const uint8_t* blocks = out + 148;
        for (int by = 0; by < kSide / 4; ++by)
            for (int bx = 0; bx < kSide / 4; ++bx) {
                uint8_t px[64];
                lm::decode_bc7_block(blocks + (static_cast<size_t>(by) * (kSide / 4) + bx) * 16,
                                     px);
                for (int i = 0; i < 16; ++i)
                    for (int c = 0; c < 4; ++c)
                        sum += std::abs(
                            px[i * 4 + c] -
                            src[((static_cast<size_t>(by) * 4 + i / 4) * kSide + bx * 4 + i % 4) *
                                    4 +
                                c]);
            }
        state.counters["mean_err"] = sum / (static_cast<double>(kSide) * kSide * 4);
    }
    lm_free(out);
}

void BM_TexencSquishWholeImageBc1(benchmark::State& state) {
    const auto& src = Photo();
    std::vector<uint8_t> blocks(static_cast<size_t>(kSide / 4) * (kSide / 4) * 8);
    for (auto _ : state) {
        squish::CompressImage(src.data(), kSide, kSide, blocks.data(),
                              squish::kDxt1 | squish::kColourClusterFit);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kSide) * kSide / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TexencBc1Mips(benchmark::State& state) {
    EncodeDds(state, 71, true, 50);
}
void BM_TexencBc3Mips(benchmark::State& state) {
    EncodeDds(state, 77, true, 50);
}
void BM_TexencBc7Q30(benchmark::State& state) {
    EncodeDds(state, 98, false, 30);
}
void BM_TexencBc7Q90(benchmark::State& state) {
    EncodeDds(state, 98, false, 90);
}

}  // namespace

// Arg: worker threads (0 = all the machine has).
BENCHMARK(BM_TexencSquishWholeImageBc1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_TexencBc1Mips)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_TexencBc3Mips)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_TexencBc7Q30)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_TexencBc7Q90)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
