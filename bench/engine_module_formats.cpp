// The loadable codecs' boxed opens through ImageDecoder, each beside its reference in the same
// run (the first open of each file, which loads the module, is left out of the timing):
//  - a 12 MP HEIC (4000 x 3000, x265) into a 1920 x 1080 box against heif-convert decoding the
//    same file to Y4M, its cheapest output (goal: at most 1.2x);
//  - a 24 MP raw file (a 6000 x 4000 DNG with a full-size preview JPEG) into a 1920 x 1080 box
//    against the same preview saved as a 24 MP JPEG file, boxed (goal: at most 3x).
//   bench_engine --benchmark_filter=Module
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchPhoto.h"
#include "decode/ImageDecoder.h"
#include "seeds_modules.h"

using namespace lumora;

namespace {

std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = "/tmp/lumora-bench-" + std::to_string(::getpid()) + "-" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// The top left 4000 x 3000 of the benchmark photo.
std::vector<uint8_t> Photo12() {
    const std::vector<uint8_t>& p = lumora_bench::Photo();
    std::vector<uint8_t> out(size_t(4000) * 3000 * 4);
    for (size_t y = 0; y < 3000; ++y)
        std::copy_n(&p[y * lumora_bench::kPhotoWidth * 4], 4000 * 4, &out[y * 4000 * 4]);
    return out;
}

struct Files {
    std::string heic, raw, jpeg;
    ~Files() {
        for (const std::string* p : {&heic, &raw, &jpeg})
            if (!p->empty()) std::remove(p->c_str());
    }
};

Files& TheFiles() {
    static Files f = [] {
        Files out;
#ifdef LUMORA_HAVE_HEIF
        out.heic = Write("12mp.heic", fuzz::EncodeHeif(Photo12(), 4000, 3000, {}));
#endif
        const std::vector<uint8_t> jpeg = fuzz::EncodeJpeg(
            lumora_bench::Photo(), lumora_bench::kPhotoWidth, lumora_bench::kPhotoHeight, 90);
        out.jpeg = Write("24mp.jpg", jpeg);
        fuzz::RawSpec spec;
        spec.width = lumora_bench::kPhotoWidth;
        spec.height = lumora_bench::kPhotoHeight;
        spec.previewJpeg = jpeg;
        out.raw = Write("24mp.dng", fuzz::MakeRaw(spec));
        return out;
    }();
    return f;
}

void Boxed(benchmark::State& state, const std::string& path) {
    if (path.empty()) {
        state.SkipWithError("codec module not built");
        return;
    }
    ImageDecoder::Decode(path, {1920, 1080});  // loads the module, warms the pools
    for (auto _ : state) {
        DecodedImage img = ImageDecoder::Decode(path, {1920, 1080});
        benchmark::DoNotOptimize(img.Pixels().data());
    }
}

void ModuleHeic12Boxed(benchmark::State& state) {
    Boxed(state, TheFiles().heic);
}

void ModuleHeic12HeifConvert(benchmark::State& state) {
    const std::string& heic = TheFiles().heic;
    if (heic.empty()) {
        state.SkipWithError("codec module not built");
        return;
    }
    const std::string out = heic + ".y4m";
    const std::string cmd = "heif-convert '" + heic + "' '" + out + "' > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        state.SkipWithError("heif-convert failed (libheif-examples)");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(cmd.c_str()));
    std::remove(out.c_str());
}

void ModuleRaw24Boxed(benchmark::State& state) {
#ifdef LUMORA_HAVE_RAW
    Boxed(state, TheFiles().raw);
#else
    Boxed(state, "");
#endif
}

void ModuleJpeg24Boxed(benchmark::State& state) {
    Boxed(state, TheFiles().jpeg);
}

}  // namespace

BENCHMARK(ModuleHeic12Boxed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ModuleHeic12HeifConvert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ModuleRaw24Boxed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ModuleJpeg24Boxed)->Unit(benchmark::kMillisecond)->UseRealTime();
