// Orientation (EXIF values 1-8) and area-average reduction of RGBA8 pictures.
//
// The reduction weights every source pixel by the area it shares with the target pixel and by
// its alpha, so fully transparent pixels lend no colour to their neighbours. It only reduces:
// the decoders get within about 2x of the target with their own scaled decoding first.
#include "common/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/common.h"

namespace lm {

FitSize fit_into_box(int32_t srcW, int32_t srcH, int32_t maxW, int32_t maxH) {
    double s = 1.0;
    if (maxW > 0) s = std::min(s, static_cast<double>(maxW) / srcW);
    if (maxH > 0) s = std::min(s, static_cast<double>(maxH) / srcH);
    if (s >= 1.0) return {srcW, srcH};
    auto side = [s](int32_t n) {
        long v = std::lround(n * s);
        if (v < 1) v = 1;
        if (v > n) v = n;
        return static_cast<int32_t>(v);
    };
    return {side(srcW), side(srcH)};
}

AreaWeights area_weights(int32_t n, int32_t m) {
    AreaWeights w;
    const double scale = static_cast<double>(n) / m;
    w.taps = static_cast<int32_t>(std::ceil(scale)) + 2;
    w.first.assign(static_cast<size_t>(m), 0);
    w.count.assign(static_cast<size_t>(m), 0);
    w.weights.assign(static_cast<size_t>(m) * static_cast<size_t>(w.taps), 0.0f);
    for (int32_t j = 0; j < m; ++j) {
        const double c = j * scale;
        const double e = (j + 1) * scale;
        const int64_t last = std::min<int64_t>(static_cast<int64_t>(std::ceil(e)), n) - 1;
        int32_t taken = 0;
        float* wj = &w.weights[static_cast<size_t>(j) * static_cast<size_t>(w.taps)];
        for (int64_t k = static_cast<int64_t>(std::floor(c)); k <= last && taken < w.taps; ++k) {
            const double overlap =
                std::min(e, static_cast<double>(k + 1)) - std::max(c, static_cast<double>(k));
            if (overlap > 0) {
                if (taken == 0) w.first[j] = static_cast<int32_t>(k);
                wj[taken++] = static_cast<float>(overlap / scale);
            }
        }
        if (taken == 0) {
            w.first[j] = std::min<int32_t>(n - 1, static_cast<int32_t>(std::floor(c)));
            wj[0] = 1.0f;
            taken = 1;
        }
        w.count[j] = taken;
    }
    return w;
}

namespace {

constexpr int32_t kBandRows = 16;

int32_t resample_band(const uint8_t* src, size_t srcStride, uint8_t* dst, int32_t dstW,
                      int32_t dstH, const AreaWeights& cols, const AreaWeights& rows,
                      int32_t band) {
    std::vector<float> hrow(static_cast<size_t>(dstW) * 4);
    std::vector<float> acc(static_cast<size_t>(dstW) * 4);
    const int32_t y0 = band * kBandRows;
    const int32_t y1 = std::min(y0 + kBandRows, dstH);
    for (int32_t y = y0; y < y1; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* wyRow = &rows.weights[static_cast<size_t>(y) * rows.taps];
        for (int32_t t = 0; t < rows.count[y]; ++t) {
            const uint8_t* s = src + static_cast<size_t>(rows.first[y] + t) * srcStride;
            const float wy = wyRow[t];
            for (int32_t x = 0; x < dstW; ++x) {
                const float* wx = &cols.weights[static_cast<size_t>(x) * cols.taps];
                const uint8_t* p = s + static_cast<size_t>(cols.first[x]) * 4;
                float r = 0, g = 0, b = 0, a = 0;
                for (int32_t u = 0; u < cols.count[x]; ++u, p += 4) {
                    const float aw = p[3] * wx[u];
                    a += aw;
                    r += p[0] * aw;
                    g += p[1] * aw;
                    b += p[2] * aw;
                }
                float* h = &hrow[static_cast<size_t>(x) * 4];
                h[0] = r;
                h[1] = g;
                h[2] = b;
                h[3] = a;
            }
            for (size_t i = 0; i < acc.size(); ++i)
                acc[i] += wy * hrow[i];
        }
        uint8_t* d = dst + static_cast<size_t>(y) * dstW * 4;
        for (int32_t x = 0; x < dstW; ++x, d += 4) {
            const float* s = &acc[static_cast<size_t>(x) * 4];
            const float a = s[3];
            auto clampByte = [](float v) {
                v = v < 0 ? 0 : (v > 255 ? 255 : v);
                return static_cast<uint8_t>(v);
            };
            if (a > 0) {
                const float inv = 1.0f / a;
                d[0] = clampByte(s[0] * inv + 0.5f);
                d[1] = clampByte(s[1] * inv + 0.5f);
                d[2] = clampByte(s[2] * inv + 0.5f);
            } else {
                d[0] = d[1] = d[2] = 0;
            }
            d[3] = clampByte(a + 0.5f);
        }
    }
    return LM_OK;
}

}  // namespace

int32_t resample_rgba8_into(const uint8_t* src, int32_t srcW, int32_t srcH, size_t srcStride,
                            uint8_t* dst, int32_t dstW, int32_t dstH) {
    if (srcW == dstW && srcH == dstH) {
        const size_t row = static_cast<size_t>(dstW) * 4;
        for (int32_t y = 0; y < dstH; ++y)
            std::memcpy(dst + y * row, src + static_cast<size_t>(y) * srcStride, row);
        return LM_OK;
    }
    const AreaWeights cols = area_weights(srcW, dstW);
    const AreaWeights rows = area_weights(srcH, dstH);
    const int32_t bands = (dstH + kBandRows - 1) / kBandRows;
    return parallel_for_bands(bands, [&](int32_t b) {
        return resample_band(src, srcStride, dst, dstW, dstH, cols, rows, b);
    });
}

int32_t resample_rgba8_into(const uint8_t* src, int32_t srcW, int32_t srcH, uint8_t* dst,
                            int32_t dstW, int32_t dstH) {
    return resample_rgba8_into(src, srcW, srcH, static_cast<size_t>(srcW) * 4, dst, dstW, dstH);
}

namespace {

// Output pixel (x, y) of orientation o reads source pixel base + x * dx + y * dy (in pixels).
struct OrientMap {
    int64_t base, dx, dy;
};

OrientMap orient_map(int32_t o, int64_t W, int64_t H) {
    switch (o) {
        case 2:
            return {W - 1, -1, W};
        case 3:
            return {(H - 1) * W + W - 1, -1, -W};
        case 4:
            return {(H - 1) * W, 1, -W};
        case 5:
            return {0, W, 1};
        case 6:
            return {(H - 1) * W, -W, 1};
        case 7:
            return {(H - 1) * W + W - 1, -W, -1};
        case 8:
            return {W - 1, W, -1};
        default:
            return {0, 1, W};
    }
}

// Writes the w x h picture turned to orientation 1 into dst (sides exchanged for 5 to 8). Bands
// of output rows run on the worker pool and each walks 64 x 64 tiles, so the column reads of a
// quarter turn stay within cache instead of touching a new line for every pixel.
int32_t orient_into(const uint8_t* rgba, int32_t w, int32_t h, int32_t o, uint8_t* dst) {
    const int64_t W = w, H = h;
    if (o == 1) {
        std::memcpy(dst, rgba, static_cast<size_t>(W * H * 4));
        return LM_OK;
    }
    const bool swap = o >= 5;
    const int64_t ow = swap ? H : W, oh = swap ? W : H;
    const OrientMap m = orient_map(o, W, H);
    constexpr int64_t kTile = 64;
    const int32_t bands = static_cast<int32_t>((oh + kTile - 1) / kTile);
    const auto* src = reinterpret_cast<const uint32_t*>(rgba);
    auto* out = reinterpret_cast<uint32_t*>(dst);
    return parallel_for_bands(bands, [&](int32_t band) -> int32_t {
        const int64_t y0 = band * kTile, y1 = std::min(oh, y0 + kTile);
        for (int64_t x0 = 0; x0 < ow; x0 += kTile) {
            const int64_t x1 = std::min(ow, x0 + kTile);
            for (int64_t y = y0; y < y1; ++y) {
                uint32_t* row = out + y * ow;
                const uint32_t* s = src + m.base + y * m.dy + x0 * m.dx;
                for (int64_t x = x0; x < x1; ++x, s += m.dx)
                    std::memcpy(row + x, s, 4);
            }
        }
        return LM_OK;
    });
}

bool source_ok(int32_t w, int32_t h) {
    return w > 0 && h > 0 && image_size_ok(w, h, 4);
}

}  // namespace

}  // namespace lm

using namespace lm;

extern "C" {

LM_API int32_t lm_rgba8_orient(const uint8_t* rgba, int32_t w, int32_t h, int32_t orientation,
                               uint8_t** out, int32_t* outW, int32_t* outH) {
    if (out) *out = nullptr;
    if (outW) *outW = 0;
    if (outH) *outH = 0;
    return call_guarded([&]() -> int32_t {
        if (!rgba || !out || !outW || !outH) return LM_ERR_ARGUMENT;
        if (!source_ok(w, h)) return LM_ERR_ARGUMENT;
        const int32_t o = (orientation < 1 || orientation > 8) ? 1 : orientation;
        const bool swap = o >= 5;
        const int32_t ow = swap ? h : w;
        const int32_t oh = swap ? w : h;
        // The output comes from the picture pool: turning the photo just decoded takes the
        // buffer the previous picture gave back, with its pages already mapped.
        MallocBuffer buf(static_cast<size_t>(w) * h * 4);
        if (!buf.p) return LM_ERR_NO_MEMORY;
        const int32_t st = orient_into(rgba, w, h, o, buf.as<uint8_t>());
        if (st != LM_OK) return st;
        *out = static_cast<uint8_t*>(buf.release());
        *outW = ow;
        *outH = oh;
        return LM_OK;
    });
}

LM_API int32_t lm_rgba8_resize(const uint8_t* rgba, int32_t srcW, int32_t srcH, int32_t dstW,
                               int32_t dstH, uint8_t** out) {
    if (out) *out = nullptr;
    return call_guarded([&]() -> int32_t {
        if (!rgba || !out) return LM_ERR_ARGUMENT;
        if (!source_ok(srcW, srcH)) return LM_ERR_ARGUMENT;
        if (dstW <= 0 || dstH <= 0 || dstW > srcW || dstH > srcH) return LM_ERR_ARGUMENT;
        MallocBuffer buf(static_cast<size_t>(dstW) * dstH * 4);
        if (!buf.p) return LM_ERR_NO_MEMORY;
        const int32_t st = resample_rgba8_into(rgba, srcW, srcH, buf.as<uint8_t>(), dstW, dstH);
        if (st != LM_OK) return st;
        *out = static_cast<uint8_t*>(buf.release());
        return LM_OK;
    });
}

}  // extern "C"
