// PNG export through the program's compact writer (PngWriter::EncodeCompact, what
// ImageExporter writes a PNG export with) against libpng at its defaults (zlib level 6 and the
// adaptive filter choice, writing the same pixels as RGB), in one run. The pictures (the
// benchmark's argument):
//   /0 a camera photograph, 4000 x 3000: the flower of libjxl-testdata (2268 x 1512), mirrored
//      and passed through a quality-92 JPEG as a camera file would be (skipped when the package
//      is missing);
//   /1 a made-up smooth picture, 4000 x 3000: value noise at every scale with faint grain,
//      smoother than any photograph, where LZ matching pays more than on real pictures;
//   /2 a 4K screenshot (3840 x 2160) of windows and text in under 256 colours;
//   /3 a 4K screenshot with gradients, finely smoothed text and a photo thumbnail (thousands of
//      colours);
//   /4 4K line art, black and white; /5 4K line art with smoothed (grey) edges.
// Cases:
//   - BM_PngExport_Libpng and BM_PngExport_Lumora (every thread), each alone;
//   - BM_PngExport_LumoraOneThread: the filter and coder's own speed, on one thread;
//   - BM_PngExport_VsLibpng: each iteration writes the picture with both, back to back, and
//     reports time_ratio (ours / libpng; for photos the export's goal is far below the 0.33 that
//     beating an ImageMagick convert three times over asks) and size_ratio (ours / libpng; goal:
//     at most 1 for screenshots and line art).
//   bench_engine --benchmark_filter=PngExport
#include <benchmark/benchmark.h>

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ArtworkPictures.h"
#include "LibpngReference.h"
#include "common/Parallel.h"
#include "export/PngWriter.h"

namespace {

constexpr int kW = 4000, kH = 3000;

// Value noise: a lattice of hashed values every `period` pixels, blended smoothly between.
float Lattice(uint32_t seed, int32_t x, int32_t y) {
    uint32_t h = seed * 0x9E3779B1u ^ static_cast<uint32_t>(x) * 0x85EBCA77u ^
                 static_cast<uint32_t>(y) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<float>(h & 0xFFFF) / 65535.0f * 2.0f - 1.0f;
}

float ValueNoise(uint32_t seed, float x, float y) {
    const float fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    float tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const float top =
        Lattice(seed, ix, iy) + (Lattice(seed, ix + 1, iy) - Lattice(seed, ix, iy)) * tx;
    const float bottom = Lattice(seed, ix, iy + 1) +
                         (Lattice(seed, ix + 1, iy + 1) - Lattice(seed, ix, iy + 1)) * tx;
    return top + (bottom - top) * ty;
}

// Broad light, detail at every scale down to a few pixels, colour that drifts slowly, and a
// little grain.
const std::vector<uint8_t>& Smooth() {
    static const std::vector<uint8_t> px = [] {
        std::vector<uint8_t> v(static_cast<size_t>(kW) * kH * 4);
        lumora::ParallelFor(kH, [&](int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y) {
                uint32_t s = static_cast<uint32_t>(y) * 2654435761u + 1;
                for (int x = 0; x < kW; ++x) {
                    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
                    float light = 120 + 70 * ValueNoise(1, fx / 1500, fy / 1500) +
                                  40 * ValueNoise(2, fx / 400, fy / 400) +
                                  18 * ValueNoise(3, fx / 100, fy / 100) +
                                  8 * ValueNoise(4, fx / 25, fy / 25) +
                                  3 * ValueNoise(5, fx / 6, fy / 6);
                    const float warm = 30 * ValueNoise(6, fx / 900, fy / 900);
                    const float cool = 25 * ValueNoise(7, fx / 700, fy / 700);
                    s ^= s << 13;
                    s ^= s >> 17;
                    s ^= s << 5;
                    light += static_cast<float>(s & 3) - 1.5f;
                    const float rgb[3] = {light + warm, light - (warm + cool) / 2, light + cool};
                    uint8_t* p = &v[(static_cast<size_t>(y) * kW + x) * 4];
                    for (int c = 0; c < 3; ++c)
                        p[c] = static_cast<uint8_t>(std::clamp(rgb[c], 0.0f, 255.0f) + 0.5f);
                    p[3] = 255;
                }
            }
        });
        return v;
    }();
    return px;
}

// The flower photograph mirrored into 4000 x 3000 and passed through a quality-92 JPEG with 4:2:0
// chroma; empty when the file is missing.
const std::vector<uint8_t>& CameraPhoto() {
    static const std::vector<uint8_t> px = [] {
        std::vector<uint8_t> v;
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image,
                                            "/usr/share/libjxl-testdata/jxl/flower/flower.png"))
            return v;
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> flower(PNG_IMAGE_SIZE(image));
        const int fw = static_cast<int>(image.width), fh = static_cast<int>(image.height);
        const bool read = png_image_finish_read(&image, nullptr, flower.data(), 0, nullptr);
        png_image_free(&image);
        if (!read) return v;
        std::vector<uint8_t> tiled(static_cast<size_t>(kW) * kH * 4);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int sx = x < fw ? x : std::max(0, 2 * fw - 1 - x);
                const int sy = y < fh ? y : std::max(0, 2 * fh - 1 - y);
                std::memcpy(&tiled[(static_cast<size_t>(y) * kW + x) * 4],
                            &flower[(static_cast<size_t>(sy) * fw + sx) * 4], 4);
            }
        tjhandle c = tjInitCompress(), d = tjInitDecompress();
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        v.resize(tiled.size());
        if (tjCompress2(c, tiled.data(), kW, 0, kH, TJPF_RGBA, &jpeg, &size, TJSAMP_420, 92, 0) !=
                0 ||
            tjDecompress2(d, jpeg, size, v.data(), kW, 0, kH, TJPF_RGBA, 0) != 0)
            v.clear();
        tjFree(jpeg);
        tjDestroy(c);
        tjDestroy(d);
        return v;
    }();
    return px;
}

struct Picture {
    int32_t w = 0, h = 0;
    const std::vector<uint8_t>* px = nullptr;
};

// The benchmark's argument as a picture (see the list at the top).
Picture PictureAt(int64_t which) {
    static const std::vector<uint8_t> shot = lumora::testpics::Screenshot(3840, 2160, false);
    static const std::vector<uint8_t> richShot = lumora::testpics::Screenshot(3840, 2160, true);
    static const std::vector<uint8_t> lines = lumora::testpics::LineArt(3840, 2160, false);
    static const std::vector<uint8_t> smoothLines = lumora::testpics::LineArt(3840, 2160, true);
    switch (which) {
        case 0:
            return {kW, kH, &CameraPhoto()};
        case 1:
            return {kW, kH, &Smooth()};
        case 2:
            return {3840, 2160, &shot};
        case 3:
            return {3840, 2160, &richShot};
        case 4:
            return {3840, 2160, &lines};
        default:
            return {3840, 2160, &smoothLines};
    }
}

size_t Lumora(const Picture& p) {
    return lumora::PngWriter::EncodeCompact(p.w, p.h, *p.px, int64_t{p.w} * 4).size();
}

// The picture of the benchmark's argument, or none (and the benchmark skipped) when missing.
const Picture* PictureOf(benchmark::State& state, Picture& p) {
    p = PictureAt(state.range(0));
    if (!p.px->empty()) return &p;
    state.SkipWithError("the photograph is missing (libjxl-testdata)");
    return nullptr;
}

lumora::libpngref::Writer LibpngFor(const Picture& p) {
    return lumora::libpngref::Writer(*p.px, p.w, p.h, false);
}

void BM_PngExport_Libpng(benchmark::State& state) {
    Picture p;
    const Picture* px = PictureOf(state, p);
    if (!px) return;
    lumora::libpngref::Writer libpng = LibpngFor(*px);
    size_t bytes = 0;
    for (auto _ : state)
        if ((bytes = libpng.Encode()) == 0) state.SkipWithError("libpng failed");
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_PngExport_Lumora(benchmark::State& state) {
    Picture p;
    const Picture* px = PictureOf(state, p);
    if (!px) return;
    size_t bytes = 0;
    for (auto _ : state)
        bytes = Lumora(*px);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_PngExport_LumoraOneThread(benchmark::State& state) {
    Picture p;
    const Picture* px = PictureOf(state, p);
    if (!px) return;
    lumora::ParallelThreadLimit one(1);
    size_t bytes = 0;
    for (auto _ : state)
        bytes = Lumora(*px);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_PngExport_VsLibpng(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Picture p;
    const Picture* px = PictureOf(state, p);
    if (!px) return;
    lumora::libpngref::Writer libpng = LibpngFor(*px);
    double ours = 0, theirs = 0;
    size_t ourBytes = 0, theirBytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ourBytes = Lumora(*px);
        const auto t1 = Clock::now();
        if ((theirBytes = libpng.Encode()) == 0) state.SkipWithError("libpng failed");
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["time_ratio"] = theirs > 0 ? ours / theirs : 0;
    state.counters["size_ratio"] =
        theirBytes > 0 ? static_cast<double>(ourBytes) / static_cast<double>(theirBytes) : 0;
}

}  // namespace

// Every picture of the list at the top.
void Pictures(benchmark::internal::Benchmark* b) {
    for (int i = 0; i <= 5; ++i)
        b->Arg(i);
}

BENCHMARK(BM_PngExport_Libpng)
    ->Apply(Pictures)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_PngExport_Lumora)->Apply(Pictures)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngExport_LumoraOneThread)
    ->Apply(Pictures)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PngExport_VsLibpng)
    ->Apply(Pictures)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
