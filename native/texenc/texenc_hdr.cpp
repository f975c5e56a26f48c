// Radiance HDR writer: lm_encode_hdr.
//
// Supports: RGBE pixels ("32-bit_rle_rgbe"), top row first ("-Y h +X w"); rows of 8 to 32,767
// pixels use the adaptive run-length scanlines every Radiance reader takes, other widths are
// written flat. Alpha is not stored. NaN, infinities and negative samples are written as 0.
// Limits: sides 1 to 16,384 and width x height x 16 at most 2^30.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/common.h"
#include "texenc/texenc_buffer.h"
#include "texenc/texenc_dds.h"
#include "texenc/texenc_mips.h"

namespace lm::texenc {
namespace {

inline float hdr_sample(float v) {
    v = finite_or_zero(v);
    return v > 0.0f ? v : 0.0f;
}

// The shared exponent is that of the largest channel; mantissas are truncated, so a decoder
// that adds half a step (as Radiance's own does) lands in the middle of each step.
void to_rgbe(const float* p, uint8_t e[4]) {
    const float r = hdr_sample(p[0]), g = hdr_sample(p[1]), b = hdr_sample(p[2]);
    const float v = std::max(r, std::max(g, b));
    if (v < 1e-32f) {
        e[0] = e[1] = e[2] = e[3] = 0;
        return;
    }
    int ex;
    const float scale = std::frexp(v, &ex) * 256.0f / v;
    e[0] = static_cast<uint8_t>(std::min(255.0f, r * scale));
    e[1] = static_cast<uint8_t>(std::min(255.0f, g * scale));
    e[2] = static_cast<uint8_t>(std::min(255.0f, b * scale));
    e[3] = static_cast<uint8_t>(ex + 128);
}

// One component plane of a scanline: runs of 3 or more equal bytes (up to 127) become run
// packets (128 + n, byte); the rest goes into literal packets of up to 128 bytes.
void rle_plane(GrowBuffer& o, const uint8_t* v, int32_t n) {
    int32_t x = 0;
    while (x < n) {
        int32_t run = 1;
        while (run < 127 && x + run < n && v[x + run] == v[x])
            ++run;
        if (run >= 3) {
            o.put(static_cast<uint8_t>(128 + run));
            o.put(v[x]);
            x += run;
            continue;
        }
        // Literal bytes up to the start of the next run of 3.
        int32_t m = 0;
        while (m < 128 && x + m < n) {
            const int32_t i = x + m;
            if (i + 2 < n && v[i] == v[i + 1] && v[i] == v[i + 2]) break;
            ++m;
        }
        o.put(static_cast<uint8_t>(m));
        o.put(v + x, static_cast<size_t>(m));
        x += m;
    }
}

int32_t write_hdr(const float* rgba, int32_t w, int32_t h, uint8_t** out, size_t* outSize) {
    GrowBuffer o(static_cast<size_t>(w) * h * 4 + 128);
    char head[96];
    const int n = std::snprintf(head, sizeof head,
                                "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n", h, w);
    o.put(head, static_cast<size_t>(n));
    const bool rle = w >= 8 && w <= 32767;
    std::vector<uint8_t> planes(static_cast<size_t>(w) * 4);
    for (int32_t y = 0; y < h; ++y) {
        const float* row = rgba + static_cast<size_t>(y) * w * 4;
        if (!rle) {
            for (int32_t x = 0; x < w; ++x) {
                uint8_t e[4];
                to_rgbe(row + static_cast<size_t>(x) * 4, e);
                o.put(e, 4);
            }
            continue;
        }
        for (int32_t x = 0; x < w; ++x) {
            uint8_t e[4];
            to_rgbe(row + static_cast<size_t>(x) * 4, e);
            for (int c = 0; c < 4; ++c)
                planes[static_cast<size_t>(c) * w + x] = e[c];
        }
        const uint8_t start[4] = {2, 2, static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
        o.put(start, 4);
        for (int c = 0; c < 4; ++c)
            rle_plane(o, planes.data() + static_cast<size_t>(c) * w, w);
    }
    return o.release(out, outSize);
}

}  // namespace
}  // namespace lm::texenc

extern "C" LM_API int32_t lm_encode_hdr(const float* rgba, int32_t w, int32_t h, uint8_t** out,
                                        size_t* outSize) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    return lm::call_guarded([&]() -> int32_t {
        if (!rgba || !out || !outSize || w <= 0 || h <= 0) return LM_ERR_ARGUMENT;
        if (w > lm::texenc::kMaxTextureSide || h > lm::texenc::kMaxTextureSide ||
            static_cast<int64_t>(w) * h * 16 > lm::kMaxImageBytes)
            return LM_ERR_TOO_LARGE;
        return lm::texenc::write_hdr(rgba, w, h, out, outSize);
    });
}
