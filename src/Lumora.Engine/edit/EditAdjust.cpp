// The adjustment half of EditEngine: tone tables, colour matrix and inversion (per pixel),
// Gaussian blur from three running-sum box passes, unsharp mask, and automatic levels.
//
// Every setting is accepted: a value that is not a real number counts as neutral and a wild one
// is held where the formulas stay defined (see Sanitized), so no slider position can turn into
// undefined arithmetic, a NaN byte or an unbounded blur.
//
// Index
//   [SECTION] Helpers
//   [SECTION] Entry
//   [SECTION] Tables and matrix
//   [SECTION] Colour pass
//   [SECTION] Blur and sharpen
//   [SECTION] Automatic levels
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/BufferPool.h"
#include "common/Parallel.h"
#include "edit/EditEngine.h"

namespace lumora {

namespace {

// [SECTION] Helpers

constexpr int64_t kRowGrain = 8;
constexpr int32_t kStripColumns = 64;

uint8_t ToByte(float v) {
    v += 0.5f;
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v);
}

// A value that is no number has no direction: it counts as neutral. Infinities are kept and
// held by the clamps below like any other far-off value.
float Real(float v, float neutral) {
    return std::isnan(v) ? neutral : v;
}

// The settings the formulas can take: values far past anything useful are held where
// single-precision arithmetic stays finite (2^64 light, 2^50 colour gain, 1000 x sharpening).
Adjustments Sanitized(const Adjustments& a) {
    Adjustments s = a;
    s.Exposure = std::clamp(Real(a.Exposure, 0), -64.0f, 64.0f);
    s.Contrast = Real(a.Contrast, 0);
    s.Saturation = Real(a.Saturation, 0);
    s.Temperature = std::clamp(Real(a.Temperature, 0), -10000.0f, 10000.0f);
    s.Tint = std::clamp(Real(a.Tint, 0), -10000.0f, 10000.0f);
    // An endless turn has no angle; a finite one, however large, is still a turn.
    s.Hue = std::isfinite(a.Hue) ? a.Hue : 0.0f;
    s.Gamma = Real(a.Gamma, 1);
    s.Sharpen = std::min(Real(a.Sharpen, 0), 100000.0f);
    // Infinite radii are held to the picture's size by Blur.
    s.SharpenRadius = Real(a.SharpenRadius, 1);
    s.Blur = Real(a.Blur, 0);
    return s;
}

// Largest blur sigma: far past any useful blur, and it keeps every running sum of a box pass
// (window x 255 plus half a window) below 2^29.
constexpr double kMaxSigma = 1 << 20;

// Radii up to this are blurred in place with a ring of the strip's original rows; larger ones
// use one picture-sized scratch buffer (a ring would be that large anyway).
constexpr int32_t kRingRadius = 1024;

// Exact n / d for every n below 2^29 by one 64-bit multiply and a shift: the box passes divide
// every byte of every pass by the same window, and a hardware divide there costs more than the
// rest of the pass. Used for windows too wide for FloatDivider.
struct IntDivider {
    uint64_t m;
    int shift;
    explicit IntDivider(uint32_t d) {
        int l = 0;
        while ((uint64_t{1} << l) < d)
            ++l;
        shift = 32 + l;
        // m = ceil(2^shift / d) < 2^33. The error m*d - 2^shift is below d <= 2^l, so for
        // n < 2^32 the quotient never reaches the next integer; n < 2^29 keeps n*m in 64 bits.
        m = ((uint64_t{1} << shift) + d - 1) / d;
    }
    uint8_t operator()(int32_t n) const {
        return static_cast<uint8_t>((static_cast<uint64_t>(n) * m) >> shift);
    }
};

// floor(n / d) in single precision, which vectorises. n / d is k + j/d for whole k and j, so
// adding half of 1/d moves every quotient into the middle of its step; the rounding error of
// the float product (below 2^-15 for quotients up to 256) stays far below that half step
// while d is at most kMaxFloatWindow, and truncation then gives exactly k.
struct FloatDivider {
    float inverse;
    float nudge;
    explicit FloatDivider(uint32_t d)
        : inverse(1.0f / static_cast<float>(d)), nudge(0.5f / static_cast<float>(d)) {}
    uint8_t operator()(int32_t n) const {
        return static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(n) * inverse + nudge));
    }
};
constexpr int32_t kMaxFloatWindow = 2 * kRingRadius + 1;

// The two steps of a running-sum box pass over the interleaved bytes of one element, kept apart
// from the walking logic so that the compiler sees plain loops over unaliased arrays. Lanes is
// the byte count when it is known at compile time (a full strip, a pixel), else 0 and `n`
// counts: a fixed count lets the loops be vectorised without a scalar tail.
template <size_t Lanes, class Divide>
void EmitBoxBytes(const int32_t* __restrict sum, uint8_t* __restrict target, size_t n, int32_t half,
                  Divide divide) {
    if constexpr (Lanes != 0) n = Lanes;
    for (size_t k = 0; k < n; ++k)
        target[k] = divide(sum[k] + half);
}

template <size_t Lanes>
void SlideBoxSums(int32_t* __restrict sum, const uint8_t* add, const uint8_t* sub, size_t n) {
    if constexpr (Lanes != 0) n = Lanes;
    for (size_t k = 0; k < n; ++k)
        sum[k] += static_cast<int32_t>(add[k]) - sub[k];
}

// One box pass along a line of `count` elements, each `lanes` interleaved bytes: the running
// sum starts over elements -r..r held within the line; element i gets (sum + window/2) /
// window; then the sum gains element min(i + r + 1, last) and loses element max(i - r, 0).
// `original(i)` gives the bytes of element i as they were before the pass, `target(i)` where
// element i goes; the two may be the same memory as long as original() still answers for
// elements already written (`keep(i)` is called just before element i is overwritten).
template <size_t Lanes, class Original, class Target, class Keep, class Divide>
void BoxLineWith(int32_t radius, int64_t count, size_t lanes, int32_t* sum, Original original,
                 Target target, Keep keep, Divide divide) {
    const int32_t half = radius;  // window / 2 for the odd window 2r + 1
    const int64_t last = count - 1;
    const int32_t before = radius;
    const int32_t after = static_cast<int32_t>(std::max<int64_t>(0, radius - last));
    const int64_t inside = std::min<int64_t>(radius, last);
    const uint8_t* first = original(0);
    const uint8_t* end = original(last);
    for (size_t k = 0; k < lanes; ++k)
        sum[k] = before * first[k] + after * end[k];
    for (int64_t i = 0; i <= inside; ++i) {
        const uint8_t* e = original(i);
        for (size_t k = 0; k < lanes; ++k)
            sum[k] += e[k];
    }
    for (int64_t i = 0; i < count; ++i) {
        keep(i);
        EmitBoxBytes<Lanes>(sum, target(i), lanes, half, divide);
        if (i == last) break;
        SlideBoxSums<Lanes>(sum, original(std::min<int64_t>(i + radius + 1, last)),
                            original(std::max<int64_t>(i - radius, 0)), lanes);
    }
}

template <size_t Lanes, class Original, class Target, class Keep>
void BoxLine(int32_t radius, int64_t count, size_t lanes, int32_t* sum, Original original,
             Target target, Keep keep) {
    const uint32_t window = 2 * static_cast<uint32_t>(radius) + 1;
    if (window <= static_cast<uint32_t>(kMaxFloatWindow))
        BoxLineWith<Lanes>(radius, count, lanes, sum, original, target, keep, FloatDivider(window));
    else
        BoxLineWith<Lanes>(radius, count, lanes, sum, original, target, keep, IntDivider(window));
}

#if defined(__SSE2__)
// One row of the horizontal pass for windows the float divider serves, with the four channels
// of a pixel as the four lanes of one register: a pixel costs a handful of instructions
// instead of four scalar sums and divisions. Same arithmetic as BoxLine, so the same bytes.
void BoxRowSse2(const uint8_t* source, uint8_t* target, int64_t width, int32_t radius) {
    const uint32_t window = 2 * static_cast<uint32_t>(radius) + 1;
    const FloatDivider divide(window);
    const __m128i zero = _mm_setzero_si128();
    auto load = [&](int64_t x) {
        int32_t v;
        std::memcpy(&v, source + x * 4, 4);
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
    };
    const int64_t last = width - 1;
    const int32_t after = static_cast<int32_t>(std::max<int64_t>(0, radius - last));
    // The repeated border pixels, counted in scalar (SSE2 has no 32-bit lane multiply).
    int32_t lanes[4];
    for (int c = 0; c < 4; ++c)
        lanes[c] = radius * source[c] + after * source[last * 4 + c];
    __m128i sum = _mm_setr_epi32(lanes[0], lanes[1], lanes[2], lanes[3]);
    const int64_t inside = std::min<int64_t>(radius, last);
    for (int64_t x = 0; x <= inside; ++x)
        sum = _mm_add_epi32(sum, load(x));
    const __m128i half = _mm_set1_epi32(radius);
    const __m128 inverse = _mm_set1_ps(divide.inverse);
    const __m128 nudge = _mm_set1_ps(divide.nudge);
    for (int64_t x = 0; x < width; ++x) {
        __m128 q =
            _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(sum, half)), inverse), nudge);
        __m128i bytes = _mm_cvttps_epi32(q);
        bytes = _mm_packs_epi32(bytes, bytes);
        bytes = _mm_packus_epi16(bytes, bytes);
        const int32_t out = _mm_cvtsi128_si32(bytes);
        std::memcpy(target + x * 4, &out, 4);
        sum = _mm_add_epi32(sum, _mm_sub_epi32(load(std::min<int64_t>(x + radius + 1, last)),
                                               load(std::max<int64_t>(x - radius, 0))));
    }
}
#endif

// The colour work of one set of settings, built once per call: tables, matrix, inversion.
struct ColorPlan {
    EditEngine::ToneTables tables;
    std::optional<EditEngine::ColorMatrix> matrix;
    bool invert;
    bool copyOnly;  // only blur or sharpen asked for: colour is a plain copy

    explicit ColorPlan(const Adjustments& a)  // a must already be sanitized
        : tables(EditEngine::BuildTables(a)), matrix(EditEngine::BuildMatrix(a)), invert(a.Invert) {
        bool tonesNeutral = true;
        for (int v = 0; v < 256; ++v)
            tonesNeutral =
                tonesNeutral && tables.Red[v] == v && tables.Green[v] == v && tables.Blue[v] == v;
        copyOnly = tonesNeutral && !matrix && !invert;
    }

    // One row from source into target (the same row for in-place work); alpha is copied.
    void Row(const uint8_t* s, uint8_t* d, int32_t width) const {
        if (copyOnly) {
            if (s != d) std::memcpy(d, s, static_cast<size_t>(width) * 4);
            return;
        }
        for (int32_t x = 0; x < width; ++x, s += 4, d += 4) {
            uint8_t r = tables.Red[s[0]], g = tables.Green[s[1]], b = tables.Blue[s[2]];
            if (matrix) {
                const EditEngine::ColorMatrix& m = *matrix;
                float fr = r, fg = g, fb = b;
                r = ToByte(m[0] * fr + m[1] * fg + m[2] * fb);
                g = ToByte(m[3] * fr + m[4] * fg + m[5] * fb);
                b = ToByte(m[6] * fr + m[7] * fg + m[8] * fb);
            }
            if (invert) {
                r = static_cast<uint8_t>(255 - r);
                g = static_cast<uint8_t>(255 - g);
                b = static_cast<uint8_t>(255 - b);
            }
            d[0] = r;
            d[1] = g;
            d[2] = b;
            d[3] = s[3];
        }
    }
};

void ColorInto(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
               const ColorPlan& plan) {
    const size_t stride = static_cast<size_t>(width) * 4;
    ParallelFor(
        height,
        [&](int64_t begin, int64_t end) {
            for (int64_t y = begin; y < end; ++y)
                plan.Row(source + static_cast<size_t>(y) * stride,
                         target + static_cast<size_t>(y) * stride, width);
        },
        kRowGrain);
}

// The unsharp mask of one row: target = c + amount x (c - blurred) on red, green and blue, and
// c's alpha. target may be the same memory as c or as blurred.
void SharpenRow(const uint8_t* c, const uint8_t* blurred, uint8_t* target, int32_t width,
                float amount) {
    int32_t x = 0;
#if defined(__SSE2__)
    // Four pixels at a time: the same float expression per byte, held within 0..255 and
    // truncated as ToByte does, with c's alpha bytes put back.
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    const __m128 k = _mm_set1_ps(amount);
    auto quarter = [&](__m128i v8, __m128i b8, bool high16, bool high32) {
        __m128i v16 = high16 ? _mm_unpackhi_epi8(v8, zero) : _mm_unpacklo_epi8(v8, zero);
        __m128i b16 = high16 ? _mm_unpackhi_epi8(b8, zero) : _mm_unpacklo_epi8(b8, zero);
        __m128 v =
            _mm_cvtepi32_ps(high32 ? _mm_unpackhi_epi16(v16, zero) : _mm_unpacklo_epi16(v16, zero));
        __m128 bl =
            _mm_cvtepi32_ps(high32 ? _mm_unpackhi_epi16(b16, zero) : _mm_unpacklo_epi16(b16, zero));
        __m128 r = _mm_add_ps(_mm_add_ps(v, _mm_mul_ps(k, _mm_sub_ps(v, bl))), _mm_set1_ps(0.5f));
        r = _mm_min_ps(_mm_max_ps(r, _mm_setzero_ps()), _mm_set1_ps(255.0f));
        return _mm_cvttps_epi32(r);
    };
    for (; x + 4 <= width; x += 4) {
        const size_t at = static_cast<size_t>(x) * 4;
        const __m128i v8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + at));
        const __m128i b8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blurred + at));
        __m128i lo = _mm_packs_epi32(quarter(v8, b8, false, false), quarter(v8, b8, false, true));
        __m128i hi = _mm_packs_epi32(quarter(v8, b8, true, false), quarter(v8, b8, true, true));
        __m128i out = _mm_packus_epi16(lo, hi);
        out = _mm_or_si128(_mm_andnot_si128(alpha, out), _mm_and_si128(alpha, v8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + at), out);
    }
#endif
    for (; x < width; ++x) {
        const size_t at = static_cast<size_t>(x) * 4;
        for (int k = 0; k < 3; ++k) {
            float v = c[at + k];
            target[at + k] = ToByte(v + amount * (v - static_cast<float>(blurred[at + k])));
        }
        target[at + 3] = c[at + 3];
    }
}

}  // namespace

// [SECTION] Entry

Raster EditEngine::ApplyAdjustments(const Raster& raster, const Adjustments& adjustments,
                                    float scale) {
    if (adjustments.IsIdentity()) return raster;
    const Adjustments a = Sanitized(adjustments);
    const int32_t w = raster.Width();
    const int32_t h = raster.Height();

    // Copy and colour in one pass: the colour pass reads the input and writes the copy.
    const ColorPlan plan(a);
    RasterBuffer out(w, h);
    ColorInto(raster.Data(), out.Data(), w, h, plan);

    if (a.Blur > 0) Blur(out.Data(), w, h, static_cast<double>(a.Blur * scale));
    if (a.Sharpen > 0) {
        float radius = a.SharpenRadius * scale;
        radius = radius >= 0.3f ? radius : 0.3f;
        const float amount = a.Sharpen / 100.0f;
        if (a.Blur > 0) {
            Sharpen(out.Data(), w, h, amount, radius);
        } else {
            // Without a blur the coloured pixel is the input's pixel through the plan, so it is
            // worked out again per row instead of kept in a second picture-sized buffer: the
            // output is blurred in place and then sharpened against the recomputed colours.
            Blur(out.Data(), w, h, static_cast<double>(radius));
            const size_t stride = raster.Stride();
            ParallelFor(
                h,
                [&](int64_t begin, int64_t end) {
                    std::vector<uint8_t> colour(stride);
                    for (int64_t y = begin; y < end; ++y) {
                        plan.Row(raster.Data() + static_cast<size_t>(y) * stride, colour.data(), w);
                        uint8_t* row = out.Data() + static_cast<size_t>(y) * stride;
                        SharpenRow(colour.data(), row, row, w, amount);
                    }
                },
                kRowGrain);
        }
    }
    return out.Finish();
}

// [SECTION] Tables and matrix

EditEngine::ToneTables EditEngine::BuildTables(const Adjustments& adjustments) {
    const Adjustments a = Sanitized(adjustments);
    const float e = std::pow(2.0f, a.Exposure);
    const float gains[3] = {std::pow(2.0f, a.Temperature / 100.0f * 0.5f) * e,
                            std::pow(2.0f, a.Tint / 100.0f * -0.4f) * e,
                            std::pow(2.0f, a.Temperature / 100.0f * -0.5f) * e};
    const float k = std::clamp(a.Contrast / 100.0f, -0.99f, 0.99f);
    const float slope = std::tan((k + 1.0f) * 3.1415927f * 0.25f);
    const float g = std::clamp(a.Gamma, 0.2f, 5.0f);
    const float p = 1.0f / g;
    const int32_t lo = std::clamp(a.BlackPoint, 0, 254);
    int32_t hi = std::clamp(a.WhitePoint, 1, 255);
    if (lo >= hi) hi = lo + 1;
    const float range = static_cast<float>(hi - lo);

    ToneTables t;
    std::array<uint8_t, 256>* out[3] = {&t.Red, &t.Green, &t.Blue};
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v) {
            float x = std::clamp(static_cast<float>(v - lo) / range, 0.0f, 1.0f);
            x = x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
            x = std::clamp(x * gains[c], 0.0f, 1.0f);
            x = x <= 0.0031308f ? x * 12.92f : 1.055f * std::pow(x, 0.41666666f) - 0.055f;
            if (p != 1.0f) x = std::pow(x, p);
            if (k != 0.0f) x = std::clamp((x - 0.5f) * slope + 0.5f, 0.0f, 1.0f);
            (*out[c])[v] = ToByte(x * 255.0f);
        }
    }
    return t;
}

std::optional<EditEngine::ColorMatrix> EditEngine::BuildMatrix(const Adjustments& adjustments) {
    const Adjustments a = Sanitized(adjustments);
    float s = 0, h = 0;
    if (!a.Grayscale) {
        s = std::clamp(1.0f + a.Saturation / 100.0f, 0.0f, 2.0f);
        h = a.Hue;
    }
    if (s == 1.0f && h == 0.0f) return std::nullopt;
    // The saturate and hueRotate matrices of the SVG / CSS filter primitives.
    const ColorMatrix sat = {0.213f + 0.787f * s, 0.715f - 0.715f * s, 0.072f - 0.072f * s,
                             0.213f - 0.213f * s, 0.715f + 0.285f * s, 0.072f - 0.072f * s,
                             0.213f - 0.213f * s, 0.715f - 0.715f * s, 0.072f + 0.928f * s};
    if (h == 0.0f) return sat;
    const float rad = h * 3.1415927f / 180.0f;
    const float c = std::cos(rad);
    const float n = std::sin(rad);
    const ColorMatrix rot = {0.213f + 0.787f * c - 0.213f * n, 0.715f - 0.715f * c - 0.715f * n,
                             0.072f - 0.072f * c + 0.928f * n, 0.213f - 0.213f * c + 0.143f * n,
                             0.715f + 0.285f * c + 0.140f * n, 0.072f - 0.072f * c - 0.283f * n,
                             0.213f - 0.213f * c - 0.787f * n, 0.715f - 0.715f * c + 0.715f * n,
                             0.072f + 0.928f * c + 0.072f * n};
    ColorMatrix m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i * 3 + j] = rot[i * 3 + 0] * sat[0 * 3 + j] + rot[i * 3 + 1] * sat[1 * 3 + j] +
                           rot[i * 3 + 2] * sat[2 * 3 + j];
    return m;
}

// [SECTION] Colour pass

void EditEngine::ApplyColor(uint8_t* pixels, int32_t width, int32_t height,
                            const Adjustments& adjustments) {
    ColorInto(pixels, pixels, width, height, ColorPlan(Sanitized(adjustments)));
}

// [SECTION] Blur and sharpen

std::array<int32_t, 3> EditEngine::BoxRadii(double sigma) {
    const double ss = 12.0 * sigma * sigma;
    int64_t w = static_cast<int64_t>(std::floor(std::sqrt(ss / 3.0 + 1.0)));
    if (w % 2 == 0) --w;
    const double wd = static_cast<double>(w);
    const double m = std::nearbyint((ss - 3.0 * wd * wd - 12.0 * wd - 9.0) / (-4.0 * wd - 4.0));
    std::array<int32_t, 3> radii{};
    for (int i = 0; i < 3; ++i)
        radii[i] = static_cast<int32_t>(i < m ? (w - 1) / 2 : (w + 1) / 2);
    return radii;
}

void EditEngine::BoxHorizontal(const uint8_t* source, uint8_t* target, int32_t width,
                               int32_t height, int32_t radius) {
    const size_t stride = static_cast<size_t>(width) * 4;
    const bool inPlace = source == target;
    ParallelFor(
        height,
        [&](int64_t begin, int64_t end) {
            // In place, each row is first copied aside: the pass reads pixels behind the one it
            // writes.
            std::vector<uint8_t> copy(inPlace ? stride : 0);
            for (int64_t y = begin; y < end; ++y) {
                const uint8_t* s = source + static_cast<size_t>(y) * stride;
                uint8_t* d = target + static_cast<size_t>(y) * stride;
                if (inPlace) {
                    std::memcpy(copy.data(), s, stride);
                    s = copy.data();
                }
#if defined(__SSE2__)
                if (2 * static_cast<int64_t>(radius) + 1 <= kMaxFloatWindow) {
                    BoxRowSse2(s, d, width, radius);
                    continue;
                }
#endif
                int32_t sum[4];
                BoxLine<4>(
                    radius, width, 4, sum, [&](int64_t x) { return s + x * 4; },
                    [&](int64_t x) { return d + x * 4; }, [](int64_t) {});
            }
        },
        kRowGrain);
}

void EditEngine::BoxVertical(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                             int32_t radius) {
    const size_t stride = static_cast<size_t>(width) * 4;
    const bool inPlace = source == target;
    if (inPlace && radius > kRingRadius)
        throw std::invalid_argument("in-place vertical box pass radius too large");
    const int64_t strips = (width + kStripColumns - 1) / kStripColumns;
    // One item per strip of 64 columns: each keeps a running sum per byte of its strip and walks
    // down the rows, so every row access is a short contiguous run.
    ParallelFor(strips, [&](int64_t begin, int64_t end) {
        int32_t sum[kStripColumns * 4];
        // In place: the strip's original rows y - r .. y, kept in a ring, since the pass
        // subtracts rows it has already overwritten.
        const int64_t ringRows = static_cast<int64_t>(radius) + 1;
        std::vector<uint8_t> ring(inPlace ? static_cast<size_t>(ringRows) * kStripColumns * 4 : 0);
        for (int64_t strip = begin; strip < end; ++strip) {
            const size_t offset = static_cast<size_t>(strip) * kStripColumns * 4;
            const size_t bytes = static_cast<size_t>(std::min<int64_t>(
                                     kStripColumns, width - strip * kStripColumns)) *
                                 4;
            auto at = [&](const uint8_t* base, int64_t y) {
                return base + static_cast<size_t>(y) * stride + offset;
            };
            auto into = [&](int64_t y) {
                return target + static_cast<size_t>(y) * stride + offset;
            };
            auto slot = [&](int64_t y) {
                return ring.data() + static_cast<size_t>(y % ringRows) * bytes;
            };
            int64_t kept = -1;  // rows 0..kept have been written; their originals are in the ring
            auto original = [&](int64_t y) { return y <= kept ? slot(y) : at(source, y); };
            auto keep = [&](int64_t y) {
                std::memcpy(slot(y), at(source, y), bytes);
                kept = y;
            };
            auto none = [](int64_t) {};
            auto fromSource = [&](int64_t y) { return at(source, y); };
            constexpr size_t kFull = kStripColumns * 4;
            if (!inPlace && bytes == kFull)
                BoxLine<kFull>(radius, height, bytes, sum, fromSource, into, none);
            else if (!inPlace)
                BoxLine<0>(radius, height, bytes, sum, fromSource, into, none);
            else if (bytes == kFull)
                BoxLine<kFull>(radius, height, bytes, sum, original, into, keep);
            else
                BoxLine<0>(radius, height, bytes, sum, original, into, keep);
        }
    });
}

void EditEngine::Blur(uint8_t* pixels, int32_t width, int32_t height, double sigma) {
    if (!(sigma >= 0.3)) return;  // also NaN
    // A radius beyond the picture's size only repeats border pixels: held there, so an absurd
    // slider value costs what the largest useful one costs and the sums stay within 32 bits.
    sigma = std::min({sigma, static_cast<double>(std::max(width, height)), kMaxSigma});
    const std::array<int32_t, 3> radii = BoxRadii(sigma);
    std::shared_ptr<std::vector<uint8_t>> temp;
    for (int32_t r : radii) {
        if (r <= 0) continue;
        if (r <= kRingRadius) {
            // In place: no picture-sized scratch buffer to allocate and fill.
            BoxHorizontal(pixels, pixels, width, height, r);
            BoxVertical(pixels, pixels, width, height, r);
            continue;
        }
        if (!temp) temp = BufferPool::Take(static_cast<size_t>(width) * height * 4);
        BoxHorizontal(pixels, temp->data(), width, height, r);
        BoxVertical(temp->data(), pixels, width, height, r);
    }
}

void EditEngine::Sharpen(uint8_t* pixels, int32_t width, int32_t height, float amount,
                         float radius) {
    const size_t stride = static_cast<size_t>(width) * 4;
    std::shared_ptr<std::vector<uint8_t>> blurred = BufferPool::Take(stride * height);
    uint8_t* b = blurred->data();
    ParallelFor(
        height,
        [&](int64_t begin, int64_t end) {
            std::memcpy(b + static_cast<size_t>(begin) * stride,
                        pixels + static_cast<size_t>(begin) * stride,
                        static_cast<size_t>(end - begin) * stride);
        },
        kRowGrain * 4);
    Blur(b, width, height, static_cast<double>(radius));
    ParallelFor(
        height,
        [&](int64_t begin, int64_t end) {
            for (int64_t y = begin; y < end; ++y) {
                uint8_t* d = pixels + static_cast<size_t>(y) * stride;
                SharpenRow(d, b + static_cast<size_t>(y) * stride, d, width, amount);
            }
        },
        kRowGrain);
}

// [SECTION] Automatic levels

Adjustments EditEngine::AutoLevels(const Raster& raster, const Adjustments& base, float clip) {
    std::array<int64_t, 256> histogram{};
    std::mutex merge;
    const uint8_t* px = raster.Data();
    const size_t stride = raster.Stride();
    const int32_t w = raster.Width();
    ParallelFor(
        raster.Height(),
        [&](int64_t begin, int64_t end) {
            std::array<int64_t, 256> local{};
            for (int64_t y = begin; y < end; ++y) {
                const uint8_t* p = px + static_cast<size_t>(y) * stride;
                for (int32_t x = 0; x < w; ++x, p += 4)
                    if (p[3] != 0) ++local[(54 * p[0] + 183 * p[1] + 19 * p[2]) >> 8];
            }
            std::lock_guard<std::mutex> guard(merge);
            for (int i = 0; i < 256; ++i)
                histogram[i] += local[i];
        },
        kRowGrain * 4);

    int64_t counted = 0;
    for (int64_t n : histogram)
        counted += n;
    if (counted == 0) return base;

    const float limitF = static_cast<float>(counted) * clip;
    int64_t limit;
    if (limitF != limitF)
        limit = 0;  // a clip that is no number clips nothing
    else if (limitF >= 9.2233720e18f)
        limit = std::numeric_limits<int64_t>::max();
    else if (limitF <= -9.2233720e18f)
        limit = std::numeric_limits<int64_t>::min();
    else
        limit = static_cast<int64_t>(limitF);

    int32_t low = 0;
    int64_t run = 0;
    for (int32_t v = 0; v < 256; ++v) {
        run += histogram[v];
        if (run > limit) {
            low = v;
            break;
        }
    }
    int32_t high = 255;
    run = 0;
    for (int32_t v = 255; v >= 0; --v) {
        run += histogram[v];
        if (run > limit) {
            high = v;
            break;
        }
    }

    Adjustments result = base;
    if (high - low < 8) {
        result.BlackPoint = 0;
        result.WhitePoint = 255;
    } else {
        result.BlackPoint = std::min(low, 254);
        result.WhitePoint = std::max(high, low + 1);
    }
    return result;
}

}  // namespace lumora
