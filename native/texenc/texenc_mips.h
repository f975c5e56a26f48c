// Mip levels and sample conversions of the texture writers.
//
// Supports: RGBA8 levels filtered in linear light (bytes taken as sRGB-encoded) or as plain
// unorm bytes, and RGBA32F levels. Each level is the area average of the level above it
// (a 2x2 box for even sides, fractional weights for odd ones), which is what keeps the smallest
// level equal to the mean of the picture. Alpha is always filtered as a plain linear value.
// Limits: sizes are the caller's (at most 16,384 a side); the levels are written into
// caller-provided memory, nothing is allocated per level beyond a few rows per band.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lm::texenc {

// Levels of a full chain down to 1x1: 1 + floor(log2(max(w, h))).
int32_t full_mip_count(int32_t w, int32_t h);

// Side of level `level` of a chain starting at `side`: max(1, side >> level).
inline int32_t mip_side(int32_t side, int32_t level) {
    const int32_t s = side >> level;
    return s < 1 ? 1 : s;
}

// dst (dw x dh, tightly packed) = the area average of src (sw x sh, tightly packed). With
// `srgb` the colour bytes are decoded to linear light before averaging and encoded again after;
// alpha never is. Runs in row bands on the per-call worker pool; returns a status.
int32_t downsample_rgba8(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw,
                         int32_t dh, bool srgb);

// The same for RGBA32F. With `clean`, source samples that are NaN or infinite count as 0 (the
// caller's float picture is read as it is, without a cleaned copy).
int32_t downsample_rgba32f(const float* src, int32_t sw, int32_t sh, float* dst, int32_t dw,
                           int32_t dh, bool clean);

// NaN and infinities become 0; everything else stays (negative values included).
inline float finite_or_zero(float v) {
    // An exponent of all ones marks NaN and infinity; comparing bits keeps -ffast-math safe.
    uint32_t b;
    __builtin_memcpy(&b, &v, 4);
    return (b & 0x7F800000u) == 0x7F800000u ? 0.0f : v;
}

// IEEE half of a finite float, rounded to nearest even. Magnitudes beyond the largest half
// (65,504) saturate to it: a texture value is better clipped than turned into infinity.
uint16_t float_to_half(float v);
float half_to_float(uint16_t h);

// sRGB-encoded byte -> linear value (exact table of the sRGB curve).
float srgb8_to_linear(uint8_t v);

}  // namespace lm::texenc
