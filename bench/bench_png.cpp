// PNG decoding against libpng's simplified API in the same run, each producing a fresh RGBA8
// picture; compare times as ratios within one run.
//   - a 3000 x 2000 photo-like RGBA file, also against libspng alone, and the boxed decode
//     against libspng followed by the same area reduction;
//   - 24-megapixel photographs (smooth and noisy, RGB and RGBA, 8 and 16 bits) and flat
//     pictures, BM_PngPhotoLumora/<case> beside BM_PngPhotoLibpng/<case> (and libpng into a
//     reused picture, for scale).
//
// Index:
//   [SECTION] 3000 x 2000 photo-like RGBA
//   [SECTION] 24-megapixel photographs and flat pictures
#include <benchmark/benchmark.h>

#include <png.h>
#include <spng.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

#include "common/resize.h"
#include "lumora_core.h"

namespace {

// [SECTION] 3000 x 2000 photo-like RGBA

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
        if (lm_png_decode(f.data(), f.size(), 0, 0, &out, &w, &h) != 0)
            state.SkipWithError("decode");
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

// [SECTION] 24-megapixel photographs and flat pictures

// What the camera would have seen: slow light falloff across the frame, a few soft shapes, and
// sensor noise on top. Noisy files are the usual high-ISO or well-exposed raw export, 16-bit
// ones carry noise in every low bit: both leave deflate little to find. Flat pictures are the
// screenshot or diagram kind, where inflate is cheap and the per-pixel work shows.
enum class Content { Smooth, Noisy, Flat };

struct PhotoCase {
    Content content;
    int colorType;  // 2 RGB, 6 RGBA
    int depth;      // 8 or 16
};

constexpr int kPhotoW = 6000, kPhotoH = 4000;

// One sample of channel c at (x, y) on a 0..65535 scale, before noise.
uint32_t SceneSample(Content k, int x, int y, int c) {
    if (k == Content::Flat) {
        // Panels, bars and thin rules in a handful of colours.
        const int cell = ((x / 750) + (y / 500) * 3) % 7;
        const bool rule = (x % 250) < 2 || (y % 160) < 2;
        static const uint16_t colours[7][4] = {
            {62000, 62000, 62000, 65535}, {12000, 30000, 52000, 65535}, {52000, 20000, 9000, 40000},
            {3000, 3000, 3000, 65535},    {60000, 58000, 20000, 65535}, {20000, 44000, 20000, 0},
            {40000, 40000, 48000, 65535}};
        return rule ? 1000u * static_cast<uint32_t>(c + 1) : colours[cell][c];
    }
    if (c == 3) {
        // Opaque middle fading out towards the right and bottom edges.
        const int edge = std::min(kPhotoW - x, kPhotoH - y);
        return edge > 400 ? 65535u : static_cast<uint32_t>(edge) * 65535u / 400u;
    }
    const int64_t fx = int64_t{x} * 65535 / kPhotoW, fy = int64_t{y} * 65535 / kPhotoH;
    const int64_t dx = x - kPhotoW * (c + 1) / 4, dy = y - kPhotoH / 2;
    const int64_t blob = int64_t{20000} * 1000000 / (1000000 + (dx * dx + dy * dy) / 4);
    const int64_t v = 6000 + (fx * (3 - c) + fy * (c + 1)) / 8 + blob;
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 65535));
}

// Rows of big-endian samples as the PNG stores them, noise included.
std::vector<uint8_t> ScenePixels(const PhotoCase& pc) {
    const int ch = pc.colorType == 6 ? 4 : 3;
    const int bytes = pc.depth / 8;
    std::vector<uint8_t> px(size_t{kPhotoW} * kPhotoH * ch * bytes);
    // Noise amplitude on the 16-bit scale: about 1 level of 8 bits when smooth, 20 when noisy
    // (a noisy 8-bit RGB file then keeps about 70% of its raw size, like a real 24 MP photo).
    const int amp = pc.content == Content::Noisy ? 5200 : pc.content == Content::Smooth ? 260 : 0;
    uint32_t s = 77;
    size_t i = 0;
    for (int y = 0; y < kPhotoH; ++y)
        for (int x = 0; x < kPhotoW; ++x)
            for (int c = 0; c < ch; ++c) {
                int64_t v = SceneSample(pc.content, x, y, c);
                if (amp && c < 3) {
                    s ^= s << 13;
                    s ^= s >> 17;
                    s ^= s << 5;
                    // Two uniforms make a triangular distribution, closer to sensor noise.
                    v += static_cast<int64_t>(s % amp) + ((s >> 16) % amp) - amp;
                }
                const uint32_t u = static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 65535));
                if (bytes == 2) {
                    px[i++] = static_cast<uint8_t>(u >> 8);
                    px[i++] = static_cast<uint8_t>(u);
                } else {
                    px[i++] = static_cast<uint8_t>((u * 255 + 32767) / 65535);
                }
            }
    return px;
}

void AppendToVector(png_structp p, png_bytep data, png_size_t n) {
    auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
    v->insert(v->end(), data, data + n);
}
void NoFlush(png_structp) {}

// libpng's writer at zlib's default level with its default adaptive filter choice per row, as
// most photo tools write. C style: nothing with a destructor is created after setjmp.
bool WritePng(const uint8_t* px, const PhotoCase& pc, std::vector<uint8_t>* out) {
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = p ? png_create_info_struct(p) : nullptr;
    if (!info) {
        png_destroy_write_struct(&p, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return false;
    }
    png_set_write_fn(p, out, AppendToVector, NoFlush);
    png_set_compression_level(p, 6);
    png_set_IHDR(p, info, kPhotoW, kPhotoH, pc.depth, pc.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(p, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(p, info);
    const size_t stride = size_t{kPhotoW} * (pc.colorType == 6 ? 4 : 3) * (pc.depth / 8);
    for (int y = 0; y < kPhotoH; ++y)
        png_write_row(p, px + stride * y);
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return true;
}

const std::vector<uint8_t>& PhotoFile(const PhotoCase& pc) {
    static std::map<std::tuple<int, int, int>, std::vector<uint8_t>> files;
    const auto key = std::make_tuple(static_cast<int>(pc.content), pc.colorType, pc.depth);
    auto it = files.find(key);
    if (it == files.end()) {
        std::vector<uint8_t> file;
        if (!WritePng(ScenePixels(pc).data(), pc, &file)) file.clear();
        it = files.emplace(key, std::move(file)).first;
    }
    return it->second;
}

void BM_PngPhotoLumora(benchmark::State& state, PhotoCase pc) {
    const auto& f = PhotoFile(pc);
    for (auto _ : state) {
        uint8_t* out = nullptr;
        int32_t w = 0, h = 0;
        if (lm_png_decode(f.data(), f.size(), 0, 0, &out, &w, &h) != 0)
            state.SkipWithError("decode");
        benchmark::DoNotOptimize(out);
        lm_free(out);
    }
    state.counters["file_MB"] = static_cast<double>(f.size()) / 1e6;
}

// The reference: libpng's simplified reader into a fresh RGBA8 picture. 16-bit samples are
// read as sRGB-encoded (the files say sRGB too), so both decoders reduce them without a gamma
// conversion.
void BM_PngPhotoLibpng(benchmark::State& state, PhotoCase pc) {
    const auto& f = PhotoFile(pc);
    for (auto _ : state) {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&img, f.data(), f.size());
        img.format = PNG_FORMAT_RGBA;
        img.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
        auto* out = static_cast<uint8_t*>(std::malloc(PNG_IMAGE_SIZE(img)));
        if (!png_image_finish_read(&img, nullptr, out, 0, nullptr)) state.SkipWithError("libpng");
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.counters["file_MB"] = static_cast<double>(f.size()) / 1e6;
}

// The same decode into a picture allocated and touched once, outside the timing: libpng's
// decoding work alone, without the page faults of a fresh picture. Not the reference (every
// lm_png_decode returns a fresh picture), but it shows how much of the difference is memory.
void BM_PngPhotoLibpngReusedBuffer(benchmark::State& state, PhotoCase pc) {
    const auto& f = PhotoFile(pc);
    std::vector<uint8_t> out(size_t{kPhotoW} * kPhotoH * 4);
    for (auto _ : state) {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&img, f.data(), f.size());
        img.format = PNG_FORMAT_RGBA;
        img.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
        if (PNG_IMAGE_SIZE(img) != out.size() ||
            !png_image_finish_read(&img, nullptr, out.data(), 0, nullptr))
            state.SkipWithError("libpng");
        benchmark::DoNotOptimize(out.data());
    }
}

#define LM_PHOTO_BENCH(fn, name, content, ct, depth)                    \
    BENCHMARK_CAPTURE(fn, name, PhotoCase{Content::content, ct, depth}) \
        ->Unit(benchmark::kMillisecond)                                 \
        ->UseRealTime()
#define LM_PHOTO_CASE(name, content, ct, depth)                              \
    LM_PHOTO_BENCH(BM_PngPhotoLibpng, name, content, ct, depth);             \
    LM_PHOTO_BENCH(BM_PngPhotoLibpngReusedBuffer, name, content, ct, depth); \
    LM_PHOTO_BENCH(BM_PngPhotoLumora, name, content, ct, depth)

LM_PHOTO_CASE(smooth_rgb8, Smooth, 2, 8);
LM_PHOTO_CASE(smooth_rgba8, Smooth, 6, 8);
LM_PHOTO_CASE(smooth_rgb16, Smooth, 2, 16);
LM_PHOTO_CASE(smooth_rgba16, Smooth, 6, 16);
LM_PHOTO_CASE(noisy_rgb8, Noisy, 2, 8);
LM_PHOTO_CASE(noisy_rgba8, Noisy, 6, 8);
LM_PHOTO_CASE(noisy_rgb16, Noisy, 2, 16);
LM_PHOTO_CASE(noisy_rgba16, Noisy, 6, 16);
LM_PHOTO_CASE(flat_rgb8, Flat, 2, 8);
LM_PHOTO_CASE(flat_rgba8, Flat, 6, 8);

}  // namespace

BENCHMARK(BM_PngLibpngSimplified)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngLibspng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngLumora)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngLibspngThenReduce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngLumoraBoxed)->Unit(benchmark::kMillisecond)->UseRealTime();
