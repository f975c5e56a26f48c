#include "pixels/PixelOps.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "codec/NativeCore.h"
#include "common/Parallel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LUMORA_HAVE_X86 1
#endif

namespace lumora {

// [SECTION] Orientation

namespace {

constexpr int32_t kBandRows = 32;
constexpr int32_t kTileColumns = 32;
constexpr int64_t kParallelPixels = 1048576;

inline size_t SourceIndex(int32_t o, int64_t x, int64_t y, int64_t W, int64_t H) {
    switch (o) {
        case 2:
            return static_cast<size_t>(y * W + (W - 1 - x));
        case 3:
            return static_cast<size_t>((H - 1 - y) * W + (W - 1 - x));
        case 4:
            return static_cast<size_t>((H - 1 - y) * W + x);
        case 5:
            return static_cast<size_t>(x * W + y);
        case 6:
            return static_cast<size_t>((H - 1 - x) * W + y);
        case 7:
            return static_cast<size_t>((H - 1 - x) * W + (W - 1 - y));
        case 8:
            return static_cast<size_t>(x * W + (W - 1 - y));
        default:
            return static_cast<size_t>(y * W + x);
    }
}

}  // namespace

void Orientation::Band(const uint8_t* source, int32_t width, int32_t height, int32_t orientation,
                       uint8_t* destination, int32_t destinationWidth, int32_t destinationHeight,
                       int32_t band) {
    const int32_t y0 = band * kBandRows;
    const int32_t y1 = std::min(y0 + kBandRows, destinationHeight);
    // 32 x 32 tiles keep both the rows written and the source columns read in cache.
    for (int32_t tx = 0; tx < destinationWidth; tx += kTileColumns) {
        const int32_t tx1 = std::min(tx + kTileColumns, destinationWidth);
        for (int32_t y = y0; y < y1; ++y) {
            uint8_t* row = destination + static_cast<size_t>(y) * destinationWidth * 4;
            for (int32_t x = tx; x < tx1; ++x)
                std::memcpy(row + static_cast<size_t>(x) * 4,
                            source + SourceIndex(orientation, x, y, width, height) * 4, 4);
        }
    }
}

void Orientation::Apply(const uint8_t* source, int32_t width, int32_t height, int32_t orientation,
                        uint8_t* destination) {
    const bool swap = orientation >= 5;
    const int32_t dw = swap ? height : width;
    const int32_t dh = swap ? width : height;
    const int32_t bands = (dh + kBandRows - 1) / kBandRows;
    auto run = [&](int64_t b0, int64_t b1) {
        for (int64_t b = b0; b < b1; ++b)
            Band(source, width, height, orientation, destination, dw, dh, static_cast<int32_t>(b));
    };
    if (static_cast<int64_t>(width) * height < kParallelPixels)
        run(0, bands);
    else
        ParallelFor(bands, run);
}

// [SECTION] Swizzle

void Swizzle::BgrToRgbaScalar(const uint8_t* source, uint8_t* destination, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        destination[i * 4] = source[i * 3 + 2];
        destination[i * 4 + 1] = source[i * 3 + 1];
        destination[i * 4 + 2] = source[i * 3];
        destination[i * 4 + 3] = 255;
    }
}

#ifdef LUMORA_HAVE_X86
namespace {

__attribute__((target("ssse3"))) int64_t BgrToRgbaSsse3(const uint8_t* source, uint8_t* destination,
                                                        int64_t count) {
    const __m128i shuffle = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int64_t i = 0;
    // Four pixels per step from a 16-byte load; i + 6 <= count keeps the load inside the
    // source (it reads 16 of the 18 bytes that six pixels hold).
    for (; i + 6 <= count; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i * 3));
        v = _mm_or_si128(_mm_shuffle_epi8(v, shuffle), alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i * 4), v);
    }
    return i;
}

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

}  // namespace
#endif

void Swizzle::BgrToRgba(const uint8_t* source, uint8_t* destination, int64_t count) {
    int64_t done = 0;
#ifdef LUMORA_HAVE_X86
    if (HasSsse3()) done = BgrToRgbaSsse3(source, destination, count);
#endif
    BgrToRgbaScalar(source + done * 3, destination + done * 4, count - done);
}

// [SECTION] Resampler

SharedPixels Resampler::Resize(const SharedPixels& pixels, int32_t width, int32_t height,
                               int32_t outWidth, int32_t outHeight) {
    if (outWidth <= 0 || outHeight <= 0)
        throw std::out_of_range("outWidth: the target size must be positive");
    if (outWidth == width && outHeight == height) return pixels;
    const int32_t mw = std::min(outWidth, width), mh = std::min(outHeight, height);
    SharedPixels current = pixels;
    if (mw != width || mh != height)
        current = std::make_shared<const PixelBytes>(
            NativePixels::ResizeAdopted(*pixels, width, height, mw, mh));
    if (mw == outWidth && mh == outHeight) return current;
    return std::make_shared<const PixelBytes>(Enlarge(*current, mw, mh, outWidth, outHeight));
}

std::vector<uint8_t> Resampler::Enlarge(std::span<const uint8_t> src, int32_t sw, int32_t sh,
                                        int32_t dw, int32_t dh) {
    if (static_cast<int64_t>(sw) * sh * 4 > static_cast<int64_t>(src.size()))
        throw std::invalid_argument("pixel buffer too small (pixels)");
    std::vector<uint8_t> out(static_cast<size_t>(dw) * static_cast<size_t>(dh) * 4);
    const float scaleX = static_cast<float>(sw) / static_cast<float>(dw);
    const float scaleY = static_cast<float>(sh) / static_cast<float>(dh);
    ParallelFor(dh, [&](int64_t r0, int64_t r1) {
        for (int64_t y = r0; y < r1; ++y) {
            const float fyp = std::clamp((static_cast<float>(y) + 0.5f) * scaleY - 0.5f, 0.0f,
                                         static_cast<float>(sh - 1));
            const int32_t y0 = static_cast<int32_t>(fyp);
            const int32_t y1 = std::min(y0 + 1, sh - 1);
            const float fy = fyp - static_cast<float>(y0);
            uint8_t* d = out.data() + static_cast<size_t>(y) * dw * 4;
            for (int32_t x = 0; x < dw; ++x, d += 4) {
                const float fxp = std::clamp((static_cast<float>(x) + 0.5f) * scaleX - 0.5f, 0.0f,
                                             static_cast<float>(sw - 1));
                const int32_t x0 = static_cast<int32_t>(fxp);
                const int32_t x1 = std::min(x0 + 1, sw - 1);
                const float fx = fxp - static_cast<float>(x0);
                const struct {
                    int32_t x, y;
                    float w;
                } taps[4] = {{x0, y0, (1 - fx) * (1 - fy)},
                             {x1, y0, fx * (1 - fy)},
                             {x0, y1, (1 - fx) * fy},
                             {x1, y1, fx * fy}};
                float r = 0, g = 0, b = 0, a = 0;
                for (const auto& t : taps) {
                    const uint8_t* p = src.data() + (static_cast<size_t>(t.y) * sw + t.x) * 4;
                    const float u = p[3] * t.w;
                    r += p[0] * u;
                    g += p[1] * u;
                    b += p[2] * u;
                    a += u;
                }
                auto byte = [](float v) {
                    return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
                };
                if (a > 0.001f) {
                    d[0] = byte(r / a);
                    d[1] = byte(g / a);
                    d[2] = byte(b / a);
                }
                d[3] = byte(a / 255.0f * 255.0f);
            }
        }
    });
    return out;
}

}  // namespace lumora
