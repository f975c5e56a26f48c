// lm_jpeg_decode against a plain libjpeg-turbo decode to RGBA of the same 6000 x 4000 quality-90
// photo, its boxed decode against its own full decode, and lm_icc_to_srgb on 24 MP against one
// plain Little CMS transform over the whole picture.
//   bench_codec --benchmark_filter='Jpeg|Icc'
// Every decode returns a fresh picture, so the plain reference allocates one per decode too
// (its reused-buffer variant shows what the fresh memory costs).
#include <benchmark/benchmark.h>

#include <lcms2.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "BenchPhoto.h"
#include "lumora_core.h"

namespace {

constexpr int kW = lumora_bench::kPhotoWidth, kH = lumora_bench::kPhotoHeight;

using lumora_bench::Photo;

const std::vector<uint8_t>& PhotoJpeg() {
    static const std::vector<uint8_t> jpg = [] {
        uint8_t* out = nullptr;
        size_t n = 0;
        lm_jpeg_encode(Photo().data(), kW, kH, 90, 2, nullptr, 0, nullptr, 0, &out, &n);
        std::vector<uint8_t> v(out, out + n);
        lm_free(out);
        return v;
    }();
    return jpg;
}

void BM_JpegDecodeFull_Lumora(benchmark::State& state) {
    const auto& jpg = PhotoJpeg();
    for (auto _ : state) {
        uint8_t* out = nullptr;
        int32_t w = 0, h = 0;
        if (lm_jpeg_decode(jpg.data(), jpg.size(), 0, 0, &out, &w, &h) != LM_OK)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out);
        lm_free(out);
    }
    state.counters["file_MB"] = static_cast<double>(jpg.size()) / 1e6;
}

void PlainDecode(benchmark::State& state, bool freshBuffer) {
    const auto& jpg = PhotoJpeg();
    tjhandle t = tjInitDecompress();
    const size_t bytes = static_cast<size_t>(kW) * kH * 4;
    uint8_t* reused = freshBuffer ? nullptr : static_cast<uint8_t*>(std::malloc(bytes));
    for (auto _ : state) {
        uint8_t* px = freshBuffer ? static_cast<uint8_t*>(std::malloc(bytes)) : reused;
        if (tjDecompress2(t, jpg.data(), jpg.size(), px, kW, 0, kH, TJPF_RGBA, 0) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(px);
        if (freshBuffer) std::free(px);
    }
    std::free(reused);
    tjDestroy(t);
}

void BM_JpegDecodeFull_PlainTurbo(benchmark::State& state) {
    PlainDecode(state, true);
}
void BM_JpegDecodeFull_PlainTurboReusedBuffer(benchmark::State& state) {
    PlainDecode(state, false);
}

void BM_JpegDecodeBox1920_Lumora(benchmark::State& state) {
    const auto& jpg = PhotoJpeg();
    for (auto _ : state) {
        uint8_t* out = nullptr;
        int32_t w = 0, h = 0;
        if (lm_jpeg_decode(jpg.data(), jpg.size(), 1920, 1080, &out, &w, &h) != LM_OK)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out);
        lm_free(out);
    }
}

const std::vector<uint8_t>& P3Profile() {
    static const std::vector<uint8_t> icc = [] {
        uint8_t* out = nullptr;
        size_t n = 0;
        lm_icc_create(1, &out, &n);
        std::vector<uint8_t> v(out, out + n);
        lm_free(out);
        return v;
    }();
    return icc;
}

void BM_IccToSrgb24MP_Lumora(benchmark::State& state) {
    std::vector<uint8_t> px = Photo();
    const auto& icc = P3Profile();
    for (auto _ : state) {
        if (lm_icc_to_srgb(px.data(), kW, kH, icc.data(), icc.size()) != LM_OK)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(px.data());
    }
}

// One transform, one call, one thread: what a caller of Little CMS gets without the library.
void BM_IccToSrgb24MP_PlainLcms(benchmark::State& state) {
    std::vector<uint8_t> px = Photo();
    const auto& icc = P3Profile();
    cmsHPROFILE src = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE dst = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(
        src, TYPE_RGBA_8, dst, TYPE_RGBA_8, INTENT_PERCEPTUAL,
        cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA);
    for (auto _ : state) {
        cmsDoTransform(t, px.data(), px.data(), static_cast<cmsUInt32Number>(kW) * kH);
        benchmark::DoNotOptimize(px.data());
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(src);
    cmsCloseProfile(dst);
}

}  // namespace

BENCHMARK(BM_JpegDecodeFull_Lumora)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegDecodeFull_PlainTurbo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegDecodeFull_PlainTurboReusedBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegDecodeBox1920_Lumora)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IccToSrgb24MP_Lumora)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IccToSrgb24MP_PlainLcms)->Unit(benchmark::kMillisecond)->UseRealTime();
