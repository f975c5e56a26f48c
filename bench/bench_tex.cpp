// Texture reader speed: BC7 decode of a 4096 x 4096 texture and RGBA8 conversion of a large
// uncompressed DDS (BGRA, which needs a swizzle, and RGBA16 unorm, which needs rounding), each
// with one thread and with the machine's threads. The reference is writing the same 64 MiB
// RGBA8 output into a fresh buffer, the least any of them must do; compare the times as
// ratios against it. Every case reports megapixels a second (MP/s).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumora_core.h"

namespace {

constexpr int kSide = 4096;

std::vector<uint8_t> Dds(int w, int h, uint32_t format, size_t payloadBytes, uint32_t seed) {
    std::vector<uint8_t> o;
    auto put = [&o](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            o.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(0x20534444);
    put(124);
    put(0x100F);
    put(static_cast<uint32_t>(h));
    put(static_cast<uint32_t>(w));
    put(0);
    put(1);
    put(1);
    for (int i = 0; i < 11; ++i)
        put(0);
    put(32);
    put(4);
    put(0x30315844);
    for (int i = 0; i < 5; ++i)
        put(0);
    put(0x1000);
    for (int i = 0; i < 4; ++i)
        put(0);
    put(format);
    put(3);
    put(0);
    put(1);
    put(0);
    const size_t header = o.size();
    o.resize(header + payloadBytes);
    for (size_t i = header; i < o.size(); ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        o[i] = static_cast<uint8_t>(seed);
    }
    return o;
}

struct Fixture {
    lm_tex* tex = nullptr;
    explicit Fixture(const std::vector<uint8_t>& file) {
        lm_tex_open(file.data(), file.size(), ".dds", &tex);
    }
    ~Fixture() { lm_tex_close(tex); }
};

// Random blocks exercise every BC7 mode, as a mixed real texture does.
const Fixture& Bc7() {
    static const Fixture f(Dds(kSide, kSide, 98, size_t{kSide} * kSide, 7));
    return f;
}
const Fixture& Bgra() {
    static const Fixture f(Dds(kSide, kSide, 87, size_t{kSide} * kSide * 4, 11));
    return f;
}
const Fixture& Rgba16() {
    static const Fixture f(Dds(kSide, kSide, 11, size_t{kSide} * kSide * 8, 13));
    return f;
}

void Run(benchmark::State& state, const Fixture& f) {
    // Argument 1: one thread; 0: the machine's threads.
    if (state.range(0) == 1)
        setenv("LUMORA_THREADS", "1", 1);
    else
        unsetenv("LUMORA_THREADS");
    if (!f.tex) {
        state.SkipWithError("texture did not open");
        return;
    }
    for (auto _ : state) {
        uint8_t* out = nullptr;
        int32_t w = 0, h = 0;
        if (lm_tex_get_rgba8(f.tex, 0, 0, &out, &w, &h) != LM_OK) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        lm_free(out);
    }
    unsetenv("LUMORA_THREADS");
    state.counters["MP/s"] = benchmark::Counter(
        static_cast<double>(kSide) * kSide / 1e6 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_TexReference_WriteRgba8(benchmark::State& state) {
    const size_t n = size_t{kSide} * kSide * 4;
    for (auto _ : state) {
        void* out = std::malloc(n);
        std::memset(out, 0x5A, n);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.counters["MP/s"] = benchmark::Counter(
        static_cast<double>(kSide) * kSide / 1e6 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_TexBc7ToRgba8(benchmark::State& state) {
    Run(state, Bc7());
}
void BM_TexBgraDdsToRgba8(benchmark::State& state) {
    Run(state, Bgra());
}
void BM_TexRgba16DdsToRgba8(benchmark::State& state) {
    Run(state, Rgba16());
}

}  // namespace

BENCHMARK(BM_TexReference_WriteRgba8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TexBc7ToRgba8)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TexBgraDdsToRgba8)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TexRgba16DdsToRgba8)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
