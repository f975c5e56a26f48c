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

float Real(float v, float neutral) { return std::isfinite(v) ? v : neutral; }

// The settings the formulas can take: non-real values become neutral; values far past anything
// useful are held where single-precision arithmetic stays finite (2^64 light, 2^50 colour gain).
Adjustments Sanitized(const Adjustments& a) {
    Adjustments s = a;
    s.Exposure = std::clamp(Real(a.Exposure, 0), -64.0f, 64.0f);
    s.Contrast = Real(a.Contrast, 0);
    s.Saturation = Real(a.Saturation, 0);
    s.Temperature = std::clamp(Real(a.Temperature, 0), -10000.0f, 10000.0f);
    s.Tint = std::clamp(Real(a.Tint, 0), -10000.0f, 10000.0f);
    s.Hue = Real(a.Hue, 0);
    s.Gamma = Real(a.Gamma, 1);
    s.Sharpen = std::min(Real(a.Sharpen, 0), 100000.0f);
    // Infinite radii are held to the picture's size by Blur; only NaN needs a value here.
    s.SharpenRadius = std::isnan(a.SharpenRadius) ? 1.0f : a.SharpenRadius;
    s.Blur = std::isnan(a.Blur) ? 0.0f : a.Blur;
    return s;
}

// Exact n / d for every 32-bit n by one 64 x 64 -> 128-bit multiply and a shift: the box
// passes divide every byte of every pass by the same window, and a hardware divide there costs
// more than the rest of the pass.
struct Divider {
    uint64_t m;
    int shift;
    explicit Divider(uint32_t d) {
        int l = 0;
        while ((uint64_t{1} << l) < d) ++l;
        shift = 32 + l;
        // m = ceil(2^shift / d): the error m*d - 2^shift is below d <= 2^l, so for n < 2^32 it
        // never reaches the next multiple.
        unsigned __int128 p = static_cast<unsigned __int128>(1) << shift;
        m = static_cast<uint64_t>((p + d - 1) / d);
    }
    uint32_t operator()(uint32_t n) const {
        return static_cast<uint32_t>((static_cast<unsigned __int128>(n) * m) >> shift);
    }
};

// Tables, matrix and inversion from source rows into target rows (the same rows for in-place
// work); alpha is copied unchanged. Settings must already be sanitized.
void ColorInto(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
               const Adjustments& a) {
    const EditEngine::ToneTables tables = EditEngine::BuildTables(a);
    const std::optional<EditEngine::ColorMatrix> matrix = EditEngine::BuildMatrix(a);
    bool tonesNeutral = true;
    for (int v = 0; v < 256; ++v)
        tonesNeutral = tonesNeutral && tables.Red[v] == v && tables.Green[v] == v &&
                       tables.Blue[v] == v;
    // Only blur or sharpen asked for: the colour pass is a plain copy.
    const bool copyOnly = tonesNeutral && !matrix && !a.Invert;
    const size_t stride = static_cast<size_t>(width) * 4;
    ParallelFor(height, [&](int64_t begin, int64_t end) {
        if (copyOnly) {
            if (source != target)
                std::memcpy(target + static_cast<size_t>(begin) * stride,
                            source + static_cast<size_t>(begin) * stride,
                            static_cast<size_t>(end - begin) * stride);
            return;
        }
        for (int64_t y = begin; y < end; ++y) {
            const uint8_t* s = source + static_cast<size_t>(y) * stride;
            uint8_t* d = target + static_cast<size_t>(y) * stride;
            for (int32_t x = 0; x < width; ++x, s += 4, d += 4) {
                uint8_t r = tables.Red[s[0]], g = tables.Green[s[1]], b = tables.Blue[s[2]];
                if (matrix) {
                    const EditEngine::ColorMatrix& m = *matrix;
                    float fr = r, fg = g, fb = b;
                    r = ToByte(m[0] * fr + m[1] * fg + m[2] * fb);
                    g = ToByte(m[3] * fr + m[4] * fg + m[5] * fb);
                    b = ToByte(m[6] * fr + m[7] * fg + m[8] * fb);
                }
                if (a.Invert) {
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
    }, kRowGrain);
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
    RasterBuffer out(w, h);
    ColorInto(raster.Data(), out.Data(), w, h, a);

    if (a.Blur > 0) Blur(out.Data(), w, h, static_cast<double>(a.Blur * scale));
    if (a.Sharpen > 0) {
        float radius = a.SharpenRadius * scale;
        Sharpen(out.Data(), w, h, a.Sharpen / 100.0f, radius >= 0.3f ? radius : 0.3f);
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
    const ColorMatrix rot = {0.213f + 0.787f * c - 0.213f * n,
                             0.715f - 0.715f * c - 0.715f * n,
                             0.072f - 0.072f * c + 0.928f * n,
                             0.213f - 0.213f * c + 0.143f * n,
                             0.715f + 0.285f * c + 0.140f * n,
                             0.072f - 0.072f * c - 0.283f * n,
                             0.213f - 0.213f * c - 0.787f * n,
                             0.715f - 0.715f * c + 0.715f * n,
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
    ColorInto(pixels, pixels, width, height, Sanitized(adjustments));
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
    const uint32_t window = 2 * static_cast<uint32_t>(radius) + 1;
    const uint32_t half = window / 2;
    const Divider divide(window);
    const size_t stride = static_cast<size_t>(width) * 4;
    const int64_t last = width - 1;
    // Columns -r..r held within the row: r copies of the first pixel, the row's own pixels up
    // to column r, and copies of the last pixel for whatever of the window lies past the end.
    const int64_t inside = std::min<int64_t>(radius, last);
    const uint32_t before = static_cast<uint32_t>(radius);
    const uint32_t after = static_cast<uint32_t>(std::max<int64_t>(0, radius - last));
    ParallelFor(height, [&](int64_t begin, int64_t end) {
        for (int64_t y = begin; y < end; ++y) {
            const uint8_t* s = source + static_cast<size_t>(y) * stride;
            uint8_t* d = target + static_cast<size_t>(y) * stride;
            uint32_t sum[4];
            for (int c = 0; c < 4; ++c) {
                uint32_t total = before * s[c] + after * s[last * 4 + c];
                for (int64_t x = 0; x <= inside; ++x) total += s[x * 4 + c];
                sum[c] = total;
            }
            for (int64_t x = 0; x < width; ++x) {
                const uint8_t* add = s + std::min<int64_t>(x + radius + 1, last) * 4;
                const uint8_t* sub = s + std::max<int64_t>(x - radius, 0) * 4;
                for (int c = 0; c < 4; ++c) {
                    d[x * 4 + c] = static_cast<uint8_t>(divide(sum[c] + half));
                    sum[c] += add[c];
                    sum[c] -= sub[c];
                }
            }
        }
    }, kRowGrain);
}

void EditEngine::BoxVertical(const uint8_t* source, uint8_t* target, int32_t width,
                             int32_t height, int32_t radius) {
    const uint32_t window = 2 * static_cast<uint32_t>(radius) + 1;
    const uint32_t half = window / 2;
    const Divider divide(window);
    const size_t stride = static_cast<size_t>(width) * 4;
    const int64_t last = height - 1;
    const int64_t inside = std::min<int64_t>(radius, last);
    const uint32_t before = static_cast<uint32_t>(radius);
    const uint32_t after = static_cast<uint32_t>(std::max<int64_t>(0, radius - last));
    const int64_t strips = (width + kStripColumns - 1) / kStripColumns;
    // One item per strip of 64 columns: each keeps a running sum per byte of its strip and walks
    // down the rows, so every row access is a short contiguous run.
    ParallelFor(strips, [&](int64_t begin, int64_t end) {
        uint32_t sum[kStripColumns * 4];
        for (int64_t strip = begin; strip < end; ++strip) {
            const size_t offset = static_cast<size_t>(strip) * kStripColumns * 4;
            const size_t bytes =
                static_cast<size_t>(std::min<int64_t>(kStripColumns,
                                                      width - strip * kStripColumns)) * 4;
            const uint8_t* first = source + offset;
            const uint8_t* lastRow = source + static_cast<size_t>(last) * stride + offset;
            for (size_t i = 0; i < bytes; ++i) sum[i] = before * first[i] + after * lastRow[i];
            for (int64_t y = 0; y <= inside; ++y) {
                const uint8_t* row = source + static_cast<size_t>(y) * stride + offset;
                for (size_t i = 0; i < bytes; ++i) sum[i] += row[i];
            }
            for (int64_t y = 0; y < height; ++y) {
                uint8_t* d = target + static_cast<size_t>(y) * stride + offset;
                const uint8_t* add =
                    source + static_cast<size_t>(std::min<int64_t>(y + radius + 1, last)) * stride +
                    offset;
                const uint8_t* sub =
                    source + static_cast<size_t>(std::max<int64_t>(y - radius, 0)) * stride +
                    offset;
                for (size_t i = 0; i < bytes; ++i) {
                    d[i] = static_cast<uint8_t>(divide(sum[i] + half));
                    sum[i] += add[i];
                    sum[i] -= sub[i];
                }
            }
        }
    });
}

void EditEngine::Blur(uint8_t* pixels, int32_t width, int32_t height, double sigma) {
    if (!(sigma >= 0.3)) return;  // also NaN
    // A radius beyond the picture's size only repeats border pixels: held there, so an absurd
    // slider value costs what the largest useful one costs and the sums stay within 32 bits.
    sigma = std::min(sigma, static_cast<double>(std::max(width, height)));
    const std::array<int32_t, 3> radii = BoxRadii(sigma);
    std::shared_ptr<std::vector<uint8_t>> temp;
    for (int32_t r : radii) {
        if (r <= 0) continue;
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
    ParallelFor(height, [&](int64_t begin, int64_t end) {
        std::memcpy(b + static_cast<size_t>(begin) * stride,
                    pixels + static_cast<size_t>(begin) * stride,
                    static_cast<size_t>(end - begin) * stride);
    }, kRowGrain * 4);
    Blur(b, width, height, static_cast<double>(radius));
    ParallelFor(height, [&](int64_t begin, int64_t end) {
        for (int64_t y = begin; y < end; ++y) {
            uint8_t* d = pixels + static_cast<size_t>(y) * stride;
            const uint8_t* s = b + static_cast<size_t>(y) * stride;
            for (int32_t x = 0; x < width; ++x, d += 4, s += 4)
                for (int c = 0; c < 3; ++c) {
                    float v = d[c];
                    d[c] = ToByte(v + amount * (v - static_cast<float>(s[c])));
                }
        }
    }, kRowGrain);
}

// [SECTION] Automatic levels

Adjustments EditEngine::AutoLevels(const Raster& raster, const Adjustments& base, float clip) {
    std::array<int64_t, 256> histogram{};
    std::mutex merge;
    const uint8_t* px = raster.Data();
    const size_t stride = raster.Stride();
    const int32_t w = raster.Width();
    ParallelFor(raster.Height(), [&](int64_t begin, int64_t end) {
        std::array<int64_t, 256> local{};
        for (int64_t y = begin; y < end; ++y) {
            const uint8_t* p = px + static_cast<size_t>(y) * stride;
            for (int32_t x = 0; x < w; ++x, p += 4)
                if (p[3] != 0) ++local[(54 * p[0] + 183 * p[1] + 19 * p[2]) >> 8];
        }
        std::lock_guard<std::mutex> guard(merge);
        for (int i = 0; i < 256; ++i) histogram[i] += local[i];
    }, kRowGrain * 4);

    int64_t counted = 0;
    for (int64_t n : histogram) counted += n;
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
