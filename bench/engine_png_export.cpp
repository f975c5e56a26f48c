// PNG export of an opaque 12 MP picture (4000 x 3000) through the program's compact writer
// (PngWriter::EncodeCompact, what ImageExporter writes a PNG export with) against libpng at its
// defaults (png_write_* with its default zlib level and adaptive filters, writing RGB from the
// same RGBA rows), in one run. Two pictures (the benchmark's argument):
//   /0 a camera photograph: the flower of libjxl-testdata (2268 x 1512), mirrored into
//      4000 x 3000 and passed through a quality-92 JPEG as a camera file would be (skipped when
//      the package is missing);
//   /1 a made-up smooth picture: value noise at every scale with faint grain, smoother than
//      any photograph, where LZ matching pays more than on real pictures.
// Cases:
//   - BM_PngExport12MP_Libpng and BM_PngExport12MP_Lumora (every thread), each alone;
//   - BM_PngExport12MP_LumoraOneThread: the filter and coder's own speed, on one thread;
//   - BM_PngExport12MP_VsLibpng: each iteration writes the picture with both, back to back, and
//     reports time_ratio (ours / libpng; the export's goal is far below the 0.33 that beating an
//     ImageMagick convert three times over asks) and size_ratio (ours / libpng writing the same
//     RGB; written as RGBA rows, as the export did before, libpng's file is larger still).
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

// The benchmark's picture: 0 the photograph, 1 the smooth one.
const std::vector<uint8_t>& Picture(int64_t which) {
    return which == 0 ? CameraPhoto() : Smooth();
}

// libpng's output, collected in a buffer allocated once, large enough for any result: the write
// callback never allocates (libpng's errors are long jumps, which no C++ object may span).
struct PngSink {
    uint8_t* data;
    size_t size, cap;
};

void SinkWrite(png_structp p, png_bytep in, size_t n) {
    auto* s = static_cast<PngSink*>(png_get_io_ptr(p));
    if (n > s->cap - s->size) png_error(p, "sink full");
    std::memcpy(s->data + s->size, in, n);
    s->size += n;
}
void SinkFlush(png_structp) {}

// libpng at its defaults: zlib level 6 and the adaptive filter choice; the fourth byte of every
// pixel is stripped as it writes. 0 on success.
int LibpngEncode(png_bytep* rows, PngSink* sink) {
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!p) return 1;
    png_infop info = png_create_info_struct(p);
    if (!info) {
        png_destroy_write_struct(&p, nullptr);
        return 1;
    }
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return 1;
    }
    png_set_write_fn(p, sink, SinkWrite, SinkFlush);
    png_set_IHDR(p, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    png_set_filler(p, 0, PNG_FILLER_AFTER);
    png_write_image(p, rows);
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return 0;
}

class Libpng {
public:
    explicit Libpng(const std::vector<uint8_t>& px)
        : rows_(kH), buffer_(static_cast<size_t>(kW) * kH * 4 + (1 << 20)) {
        for (int y = 0; y < kH; ++y)
            rows_[y] = const_cast<png_bytep>(px.data() + static_cast<size_t>(y) * kW * 4);
    }
    // The file's size, or 0 when libpng failed.
    size_t Encode() {
        PngSink sink{buffer_.data(), 0, buffer_.size()};
        return LibpngEncode(rows_.data(), &sink) == 0 ? sink.size : 0;
    }

private:
    std::vector<png_bytep> rows_;
    std::vector<uint8_t> buffer_;
};

size_t Lumora(const std::vector<uint8_t>& px) {
    return lumora::PngWriter::EncodeCompact(kW, kH, px, int64_t{kW} * 4).size();
}

// The picture of the benchmark's argument, or none (and the benchmark skipped) when missing.
const std::vector<uint8_t>* PictureOf(benchmark::State& state) {
    const std::vector<uint8_t>& px = Picture(state.range(0));
    if (!px.empty()) return &px;
    state.SkipWithError("the photograph is missing (libjxl-testdata)");
    return nullptr;
}

void BM_PngExport12MP_Libpng(benchmark::State& state) {
    const std::vector<uint8_t>* px = PictureOf(state);
    if (!px) return;
    Libpng libpng(*px);
    size_t bytes = 0;
    for (auto _ : state)
        if ((bytes = libpng.Encode()) == 0) state.SkipWithError("libpng failed");
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_PngExport12MP_Lumora(benchmark::State& state) {
    const std::vector<uint8_t>* px = PictureOf(state);
    if (!px) return;
    size_t bytes = 0;
    for (auto _ : state)
        bytes = Lumora(*px);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_PngExport12MP_LumoraOneThread(benchmark::State& state) {
    const std::vector<uint8_t>* px = PictureOf(state);
    if (!px) return;
    lumora::ParallelThreadLimit one(1);
    size_t bytes = 0;
    for (auto _ : state)
        bytes = Lumora(*px);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_PngExport12MP_VsLibpng(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::vector<uint8_t>* px = PictureOf(state);
    if (!px) return;
    Libpng libpng(*px);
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

BENCHMARK(BM_PngExport12MP_Libpng)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_PngExport12MP_Lumora)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngExport12MP_LumoraOneThread)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PngExport12MP_VsLibpng)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
