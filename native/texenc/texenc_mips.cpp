// Mip-level filtering and the float/half conversions of the texture writers.
#include "texenc/texenc_mips.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/common.h"
#include "common/resize.h"

namespace lm::texenc {

int32_t full_mip_count(int32_t w, int32_t h) {
    int32_t m = std::max(w, h), n = 1;
    while (m > 1) {
        m >>= 1;
        ++n;
    }
    return n;
}

namespace {

struct SrgbDecodeTable {
    float v[256];
    SrgbDecodeTable() {
        for (int i = 0; i < 256; ++i) {
            double s = i / 255.0;
            v[i] =
                static_cast<float>(s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
        }
    }
};

const SrgbDecodeTable& srgb_decode() {
    static const SrgbDecodeTable t;
    return t;
}

inline uint8_t unorm8(float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= 1.0f) return 255;
    return static_cast<uint8_t>(x * 255.0f + 0.5f);
}

constexpr int32_t kMipBandRows = 32;

// One source row converted to linear floats and filtered horizontally into `out` (dw x 4).
template <class Load>
void filter_row(Load load, int32_t sy, const AreaWeights& cols, int32_t dw, float* out) {
    for (int32_t x = 0; x < dw; ++x) {
        const float* w = &cols.weights[static_cast<size_t>(x) * cols.taps];
        float acc[4] = {0, 0, 0, 0};
        for (int32_t t = 0; t < cols.count[x]; ++t) {
            float px[4];
            load(sy, cols.first[x] + t, px);
            for (int c = 0; c < 4; ++c)
                acc[c] += w[t] * px[c];
        }
        std::memcpy(out + static_cast<size_t>(x) * 4, acc, sizeof acc);
    }
}

template <class Load, class Store>
int32_t downsample(int32_t sw, int32_t sh, int32_t dw, int32_t dh, Load load, Store store) {
    const AreaWeights cols = area_weights(sw, dw);
    const AreaWeights rows = area_weights(sh, dh);
    const int32_t bands = (dh + kMipBandRows - 1) / kMipBandRows;
    return parallel_for_bands(bands, [&](int32_t b) -> int32_t {
        std::vector<float> tmp(static_cast<size_t>(dw) * 4), acc(tmp.size());
        const int32_t y1 = std::min(dh, (b + 1) * kMipBandRows);
        for (int32_t y = b * kMipBandRows; y < y1; ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const float* wy = &rows.weights[static_cast<size_t>(y) * rows.taps];
            for (int32_t t = 0; t < rows.count[y]; ++t) {
                filter_row(load, rows.first[y] + t, cols, dw, tmp.data());
                for (size_t i = 0; i < acc.size(); ++i)
                    acc[i] += wy[t] * tmp[i];
            }
            store(y, acc.data());
        }
        return LM_OK;
    });
}

}  // namespace

float srgb8_to_linear(uint8_t v) {
    return srgb_decode().v[v];
}

int32_t downsample_rgba8(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw,
                         int32_t dh, bool srgb) {
    const float* lut = srgb_decode().v;
    auto load = [&](int32_t y, int32_t x, float* px) {
        const uint8_t* p = src + (static_cast<size_t>(y) * sw + x) * 4;
        if (srgb) {
            px[0] = lut[p[0]];
            px[1] = lut[p[1]];
            px[2] = lut[p[2]];
        } else {
            px[0] = p[0] * (1.0f / 255.0f);
            px[1] = p[1] * (1.0f / 255.0f);
            px[2] = p[2] * (1.0f / 255.0f);
        }
        px[3] = p[3] * (1.0f / 255.0f);
    };
    auto store = [&](int32_t y, const float* row) {
        uint8_t* d = dst + static_cast<size_t>(y) * dw * 4;
        for (int32_t x = 0; x < dw; ++x, row += 4, d += 4) {
            for (int c = 0; c < 3; ++c)
                d[c] = srgb ? linear_to_srgb8(row[c]) : unorm8(row[c]);
            d[3] = unorm8(row[3]);
        }
    };
    return downsample(sw, sh, dw, dh, load, store);
}

int32_t downsample_rgba32f(const float* src, int32_t sw, int32_t sh, float* dst, int32_t dw,
                           int32_t dh, bool clean) {
    auto load = [&](int32_t y, int32_t x, float* px) {
        const float* p = src + (static_cast<size_t>(y) * sw + x) * 4;
        for (int c = 0; c < 4; ++c)
            px[c] = clean ? finite_or_zero(p[c]) : p[c];
    };
    auto store = [&](int32_t y, const float* row) {
        std::memcpy(dst + static_cast<size_t>(y) * dw * 4, row, static_cast<size_t>(dw) * 16);
    };
    return downsample(sw, sh, dw, dh, load, store);
}

uint16_t float_to_half(float v) {
    uint32_t f;
    std::memcpy(&f, &v, 4);
    const uint16_t sign = static_cast<uint16_t>((f >> 16) & 0x8000u);
    f &= 0x7FFFFFFFu;
    if (f >= 0x477FF000u) return sign | 0x7BFF;  // rounds to 65,520 or more: saturate
    if (f < 0x38800000u) {
        // Subnormal half (or zero): shift the mantissa with its implicit bit, round to even.
        if (f < 0x33000000u) return sign;  // below half of the smallest subnormal
        const uint32_t e = f >> 23;
        const uint32_t m = (f & 0x7FFFFFu) | 0x800000u;
        const uint32_t shift = 126 - e;  // 14 + (113 - e) - 1 + 1
        uint32_t h = m >> shift;
        const uint32_t rem = m & ((1u << shift) - 1), half = 1u << (shift - 1);
        if (rem > half || (rem == half && (h & 1))) ++h;
        return static_cast<uint16_t>(sign | h);
    }
    uint32_t h = ((f - 0x38000000u) >> 13);
    const uint32_t rem = f & 0x1FFFu;
    if (rem > 0x1000u || (rem == 0x1000u && (h & 1))) ++h;
    return static_cast<uint16_t>(sign | h);
}

float half_to_float(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t e = (h >> 10) & 0x1F, m = h & 0x3FFu, f;
    if (e == 0) {
        if (m == 0) {
            f = sign;
        } else {
            e = 113;
            while (!(m & 0x400u)) {
                m <<= 1;
                --e;
            }
            f = sign | (e << 23) | ((m & 0x3FFu) << 13);
        }
    } else if (e == 31) {
        f = sign | 0x7F800000u | (m << 13);
    } else {
        f = sign | ((e + 112) << 23) | (m << 13);
    }
    float v;
    std::memcpy(&v, &f, 4);
    return v;
}

}  // namespace lm::texenc
