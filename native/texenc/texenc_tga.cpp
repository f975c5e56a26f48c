// TGA writer: lm_encode_tga.
//
// Supports: 32-bit true colour (B, G, R, A), uncompressed (image type 2) or run-length coded
// (type 10), top-left origin (descriptor 0x28), with the TGA 2.0 footer. Limits: sides 1 to
// 16,384. The buffer reserves the uncompressed size once; run-length output of noisy rows can
// be larger than that (a lone pixel costs 5 bytes), so it grows as the packets need.
#include <cstring>

#include "common/common.h"
#include "texenc/texenc_buffer.h"
#include "texenc/texenc_dds.h"

namespace lm::texenc {
namespace {

inline void put_pixel(GrowBuffer& o, const uint8_t* p) {
    const uint8_t bgra[4] = {p[2], p[1], p[0], p[3]};
    o.put(bgra, 4);
}

inline bool same(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, 4) == 0;
}

// Packets never span rows. A run packet takes 2 to 128 equal pixels; a raw packet gathers
// pixels up to the first one that equals its successor, which starts the next run.
void rle_row(GrowBuffer& o, const uint8_t* row, int32_t w) {
    int32_t x = 0;
    while (x < w) {
        const uint8_t* p = row + static_cast<size_t>(x) * 4;
        int32_t n = 1;
        if (x + 1 < w) {
            while (n < 128 && x + n < w && same(p, row + static_cast<size_t>(x + n) * 4))
                ++n;
        }
        if (n >= 2) {
            o.put(static_cast<uint8_t>(0x80 + (n - 1)));
            put_pixel(o, p);
            x += n;
            continue;
        }
        int32_t m = 0;
        while (m < 128 && x + m < w) {
            const int32_t i = x + m;
            if (i + 1 < w &&
                same(row + static_cast<size_t>(i) * 4, row + static_cast<size_t>(i + 1) * 4))
                break;
            ++m;
        }
        o.put(static_cast<uint8_t>(m - 1));
        for (int32_t i = 0; i < m; ++i)
            put_pixel(o, row + static_cast<size_t>(x + i) * 4);
        x += m;
    }
}

int32_t write_tga(const uint8_t* rgba, int32_t w, int32_t h, bool rle, uint8_t** out,
                  size_t* outSize) {
    GrowBuffer o(static_cast<size_t>(w) * h * 4 + 44);
    uint8_t head[18] = {};
    head[2] = rle ? 10 : 2;
    head[12] = static_cast<uint8_t>(w);
    head[13] = static_cast<uint8_t>(w >> 8);
    head[14] = static_cast<uint8_t>(h);
    head[15] = static_cast<uint8_t>(h >> 8);
    head[16] = 32;
    head[17] = 0x28;
    o.put(head, 18);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = rgba + static_cast<size_t>(y) * w * 4;
        if (rle) {
            rle_row(o, row, w);
        } else {
            for (int32_t x = 0; x < w; ++x)
                put_pixel(o, row + static_cast<size_t>(x) * 4);
        }
    }
    static const char kSignature[] = "TRUEVISION-XFILE.";  // 17 characters and its NUL
    const uint8_t offsets[8] = {};  // extension area and developer directory: none
    o.put(offsets, 8);
    o.put(kSignature, 18);
    return o.release(out, outSize);
}

}  // namespace
}  // namespace lm::texenc

extern "C" LM_API int32_t lm_encode_tga(const uint8_t* rgba, int32_t w, int32_t h, int32_t rle,
                                        uint8_t** out, size_t* outSize) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    return lm::call_guarded([&]() -> int32_t {
        if (!rgba || !out || !outSize || w <= 0 || h <= 0) return LM_ERR_ARGUMENT;
        if (w > lm::texenc::kMaxTextureSide || h > lm::texenc::kMaxTextureSide)
            return LM_ERR_TOO_LARGE;
        return lm::texenc::write_tga(rgba, w, h, rle != 0, out, outSize);
    });
}
