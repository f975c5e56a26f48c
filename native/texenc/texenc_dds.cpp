// DDS writer: accepted targets, level layout, mip chain, block-compression bands, header.
//
// Index:
//   [SECTION] Header and layout
//   [SECTION] Level encoders
//   [SECTION] Body
//   [SECTION] Exports
#include "texenc/texenc_dds.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/common.h"
#include "texenc/texenc_bc15.h"
#include "texenc/texenc_bc6h.h"
#include "texenc/texenc_bc7.h"
#include "texenc/texenc_mips.h"

namespace lm::texenc {

// [SECTION] Header and layout

bool is_block_compressed(int32_t f) {
    switch (f) {
        case kBc1:
        case kBc1Srgb:
        case kBc3:
        case kBc3Srgb:
        case kBc4:
        case kBc5:
        case kBc6hUf16:
        case kBc6hSf16:
        case kBc7:
        case kBc7Srgb:
            return true;
        default:
            return false;
    }
}

namespace {

int32_t block_bytes(int32_t f) {
    if (f == kBc6hUf16 || f == kBc6hSf16 || f == kBc7 || f == kBc7Srgb) return 16;
    return bc15_block_bytes(f);
}

int32_t pixel_bytes(int32_t f) {
    return f == kRgba32Float ? 16 : (f == kRgba16Float ? 8 : 4);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint64_t level_bytes(int32_t f, int32_t w, int32_t h) {
    if (is_block_compressed(f))
        return static_cast<uint64_t>((w + 3) / 4) * static_cast<uint64_t>((h + 3) / 4) *
               static_cast<uint64_t>(block_bytes(f));
    return static_cast<uint64_t>(w) * static_cast<uint64_t>(h) *
           static_cast<uint64_t>(pixel_bytes(f));
}

namespace {

// The pixel format a legacy reader understands, for the targets that have one: masks for
// R8G8B8A8, the four-character codes of the block formats, and the D3DFMT numbers that stand
// in a code's place for the two float formats. The sRGB variants, BC6H and BC7 have no legacy
// form and keep the DX10 extension. Older tools (ImageMagick 6, many engines' importers)
// refuse the extension, so it is written only where nothing else can say the format.
struct LegacyFormat {
    uint32_t flags, fourCC, bits, r, g, b, a;
};

bool legacy_format(int32_t f, LegacyFormat* out) {
    constexpr uint32_t kFourCC = 0x4u, kRgba = 0x41u;  // DDPF_FOURCC; DDPF_RGB | ALPHAPIXELS
    switch (f) {
        case kRgba8:
            *out = {kRgba, 0, 32, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u};
            return true;
        case kBc1:
            *out = {kFourCC, 0x31545844u, 0, 0, 0, 0, 0};
            return true;  // "DXT1"
        case kBc3:
            *out = {kFourCC, 0x35545844u, 0, 0, 0, 0, 0};
            return true;  // "DXT5"
        case kBc4:
            *out = {kFourCC, 0x55344342u, 0, 0, 0, 0, 0};
            return true;  // "BC4U"
        case kBc5:
            *out = {kFourCC, 0x55354342u, 0, 0, 0, 0, 0};
            return true;  // "BC5U"
        case kRgba16Float:
            *out = {kFourCC, 113, 0, 0, 0, 0, 0};
            return true;  // A16B16G16R16F
        case kRgba32Float:
            *out = {kFourCC, 116, 0, 0, 0, 0, 0};
            return true;  // A32B32G32R32F
        default:
            return false;
    }
}

}  // namespace

size_t dds_header_bytes(int32_t f) {
    LegacyFormat lf;
    return legacy_format(f, &lf) ? kDdsLegacyHeaderBytes : kDdsDx10HeaderBytes;
}

void write_dds_header(uint8_t* p, int32_t f, int32_t w, int32_t h, int32_t levels) {
    std::memset(p, 0, dds_header_bytes(f));
    const bool bc = is_block_compressed(f);
    put32(p + 0, 0x20534444u);  // "DDS "
    put32(p + 4, 124);
    // caps, height, width, pixel format, mip count; then linear size or pitch.
    put32(p + 8, 0x1007u | 0x20000u | (bc ? 0x80000u : 0x8u));
    put32(p + 12, static_cast<uint32_t>(h));
    put32(p + 16, static_cast<uint32_t>(w));
    put32(p + 20, bc ? static_cast<uint32_t>(level_bytes(f, w, h))
                     : static_cast<uint32_t>(w) * static_cast<uint32_t>(pixel_bytes(f)));
    put32(p + 24, 1);  // depth: a 2-D texture is one slice deep
    put32(p + 28, static_cast<uint32_t>(levels));
    put32(p + 76, 32);                                        // pixel format size
    put32(p + 108, 0x1000u | (levels > 1 ? 0x400008u : 0u));  // texture (+ complex, mipmap)
    LegacyFormat lf;
    if (legacy_format(f, &lf)) {
        put32(p + 80, lf.flags);
        put32(p + 84, lf.fourCC);
        put32(p + 88, lf.bits);
        put32(p + 92, lf.r);
        put32(p + 96, lf.g);
        put32(p + 100, lf.b);
        put32(p + 104, lf.a);
        return;
    }
    put32(p + 80, 0x4u);         // four-character code present
    put32(p + 84, 0x30315844u);  // "DX10"
    put32(p + 128, static_cast<uint32_t>(f));
    put32(p + 132, 3);  // 2-D
    put32(p + 140, 1);  // array size
}

// [SECTION] Level encoders

namespace {

// Pixels of one level: 8-bit or float rows, tightly packed. `clean` marks the caller's own
// float picture, whose NaN and infinities are read as 0.
struct Level {
    const uint8_t* rgba8 = nullptr;
    const float* rgbaf = nullptr;
    int32_t w = 0, h = 0;
    bool clean = false;
};

// A band of `rowsPerTask` block rows per task; each task writes only its own blocks.
template <class EncodeBlock>
int32_t encode_blocks(const Level& lv, int32_t f, uint8_t* out, int32_t rowsPerTask,
                      EncodeBlock encode) {
    const int32_t bw = (lv.w + 3) / 4, bh = (lv.h + 3) / 4;
    const size_t bb = static_cast<size_t>(block_bytes(f));
    const int32_t tasks = (bh + rowsPerTask - 1) / rowsPerTask;
    return parallel_for_bands(tasks, [&](int32_t t) -> int32_t {
        const int32_t by1 = std::min(bh, (t + 1) * rowsPerTask);
        for (int32_t by = t * rowsPerTask; by < by1; ++by) {
            for (int32_t bx = 0; bx < bw; ++bx) {
                encode(bx, by, out + (static_cast<size_t>(by) * bw + bx) * bb);
            }
        }
        return LM_OK;
    });
}

// Edge blocks repeat the last column and row: repeated texels leave the fit unchanged.
void gather8(const Level& lv, int32_t bx, int32_t by, uint8_t px[64]) {
    for (int32_t y = 0; y < 4; ++y) {
        const int32_t sy = std::min(by * 4 + y, lv.h - 1);
        const uint8_t* row = lv.rgba8 + static_cast<size_t>(sy) * lv.w * 4;
        for (int32_t x = 0; x < 4; ++x) {
            const int32_t sx = std::min(bx * 4 + x, lv.w - 1);
            std::memcpy(px + (y * 4 + x) * 4, row + static_cast<size_t>(sx) * 4, 4);
        }
    }
}

void gatherf(const Level& lv, int32_t bx, int32_t by, float px[64]) {
    for (int32_t y = 0; y < 4; ++y) {
        const int32_t sy = std::min(by * 4 + y, lv.h - 1);
        const float* row = lv.rgbaf + static_cast<size_t>(sy) * lv.w * 4;
        for (int32_t x = 0; x < 4; ++x) {
            const int32_t sx = std::min(bx * 4 + x, lv.w - 1);
            const float* s = row + static_cast<size_t>(sx) * 4;
            float* d = px + (y * 4 + x) * 4;
            for (int c = 0; c < 4; ++c)
                d[c] = lv.clean ? finite_or_zero(s[c]) : s[c];
        }
    }
}

int32_t encode_level(const Level& lv, int32_t f, int32_t quality, uint8_t* out) {
    switch (f) {
        case kRgba8:
        case kRgba8Srgb:
            if (lv.rgba8 != out) std::memcpy(out, lv.rgba8, static_cast<size_t>(lv.w) * lv.h * 4);
            return LM_OK;
        case kRgba32Float:
        case kRgba16Float: {
            constexpr int32_t kRows = 64;
            const size_t n = static_cast<size_t>(lv.w) * 4;
            return parallel_for_bands((lv.h + kRows - 1) / kRows, [&](int32_t b) -> int32_t {
                const int32_t y1 = std::min(lv.h, (b + 1) * kRows);
                for (int32_t y = b * kRows; y < y1; ++y) {
                    const float* s = lv.rgbaf + static_cast<size_t>(y) * n;
                    if (f == kRgba32Float) {
                        float* d = reinterpret_cast<float*>(out) + static_cast<size_t>(y) * n;
                        if (s == d) continue;  // a mip level built in place
                        for (size_t i = 0; i < n; ++i)
                            d[i] = lv.clean ? finite_or_zero(s[i]) : s[i];
                    } else {
                        uint8_t* d = out + static_cast<size_t>(y) * n * 2;
                        for (size_t i = 0; i < n; ++i) {
                            const uint16_t hv =
                                float_to_half(lv.clean ? finite_or_zero(s[i]) : s[i]);
                            d[2 * i] = static_cast<uint8_t>(hv);
                            d[2 * i + 1] = static_cast<uint8_t>(hv >> 8);
                        }
                    }
                }
                return LM_OK;
            });
        }
        case kBc6hUf16:
        case kBc6hSf16:
            return encode_blocks(lv, f, out, 2, [&](int32_t bx, int32_t by, uint8_t* blk) {
                float px[64];
                gatherf(lv, bx, by, px);
                bc6h_encode_block(px, f == kBc6hSf16, quality, blk);
            });
        case kBc7:
        case kBc7Srgb:
            return encode_blocks(lv, f, out, 2, [&](int32_t bx, int32_t by, uint8_t* blk) {
                uint8_t px[64];
                gather8(lv, bx, by, px);
                bc7_encode_block(px, quality, blk);
            });
        default:
            return encode_blocks(lv, f, out, 16, [&](int32_t bx, int32_t by, uint8_t* blk) {
                uint8_t px[64];
                gather8(lv, bx, by, px);
                bc15_encode_block(px, f, blk);
            });
    }
}

// [SECTION] Body

// Builds the whole file in its final buffer. Level 0 is read from the caller's picture;
// smaller levels are filtered from the level above. When the target stores the pixels as they
// are (28, 29, 2) each level is built straight in the output; otherwise two scratch levels
// are reused in turn.
int32_t encode_dds_body(const uint8_t* rgba8, const float* rgbaf, int32_t w, int32_t h, int32_t f,
                        bool mips, int32_t quality, uint8_t** out, size_t* outSize) {
    const int32_t levels = mips ? full_mip_count(w, h) : 1;
    std::vector<size_t> offsets(static_cast<size_t>(levels));
    uint64_t total = dds_header_bytes(f);
    for (int32_t l = 0; l < levels; ++l) {
        offsets[static_cast<size_t>(l)] = static_cast<size_t>(total);
        total += level_bytes(f, mip_side(w, l), mip_side(h, l));
    }
    if (total > (uint64_t{1} << 34)) return LM_ERR_TOO_LARGE;  // not reachable within limits
    MallocBuffer file(static_cast<size_t>(total));
    if (!file.p) return LM_ERR_NO_MEMORY;
    uint8_t* base = file.as<uint8_t>();
    write_dds_header(base, f, w, h, levels);

    const bool isFloat = rgbaf != nullptr;
    const bool inPlace = f == kRgba8 || f == kRgba8Srgb || f == kRgba32Float;
    // Colour targets filter in linear light; BC4/BC5 channels are data (normals, masks).
    const bool srgbFilter = !(f == kBc4 || f == kBc5);
    const size_t px = isFloat ? 16 : 4;
    std::vector<uint8_t> scratch[2];
    if (!inPlace && levels > 1) {
        scratch[0].resize(static_cast<size_t>(mip_side(w, 1)) * mip_side(h, 1) * px);
        if (levels > 2)
            scratch[1].resize(static_cast<size_t>(mip_side(w, 2)) * mip_side(h, 2) * px);
    }

    Level prev{rgba8, rgbaf, w, h, isFloat};
    for (int32_t l = 0; l < levels; ++l) {
        uint8_t* dst = base + offsets[static_cast<size_t>(l)];
        Level lv = prev;
        if (l > 0) {
            lv.w = mip_side(w, l);
            lv.h = mip_side(h, l);
            lv.clean = false;  // built from cleaned values
            uint8_t* mem = inPlace ? dst : scratch[(l - 1) & 1].data();
            int32_t st;
            if (isFloat) {
                lv.rgba8 = nullptr;
                lv.rgbaf = reinterpret_cast<float*>(mem);
                st = downsample_rgba32f(prev.rgbaf, prev.w, prev.h, reinterpret_cast<float*>(mem),
                                        lv.w, lv.h, prev.clean);
            } else {
                lv.rgba8 = mem;
                st = downsample_rgba8(prev.rgba8, prev.w, prev.h, mem, lv.w, lv.h, srgbFilter);
            }
            if (st != LM_OK) return st;
        }
        const int32_t st = encode_level(lv, f, quality, dst);
        if (st != LM_OK) return st;
        prev = lv;
    }
    *out = static_cast<uint8_t*>(file.release());
    *outSize = static_cast<size_t>(total);
    return LM_OK;
}

bool accepts_rgba8(int32_t f) {
    switch (f) {
        case kRgba8:
        case kRgba8Srgb:
        case kBc1:
        case kBc1Srgb:
        case kBc3:
        case kBc3Srgb:
        case kBc4:
        case kBc5:
        case kBc7:
        case kBc7Srgb:
            return true;
        default:
            return false;
    }
}

bool accepts_rgba32f(int32_t f) {
    return f == kRgba32Float || f == kRgba16Float || f == kBc6hUf16 || f == kBc6hSf16;
}

}  // namespace
}  // namespace lm::texenc

// [SECTION] Exports

using namespace lm::texenc;

extern "C" {

LM_API int32_t lm_encode_dds(const uint8_t* rgba, int32_t w, int32_t h, int32_t dxgiFormat,
                             int32_t mips, int32_t quality, uint8_t** out, size_t* outSize) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    return lm::call_guarded([&]() -> int32_t {
        if (!rgba || !out || !outSize || w <= 0 || h <= 0) return LM_ERR_ARGUMENT;
        if (w > kMaxTextureSide || h > kMaxTextureSide) return LM_ERR_TOO_LARGE;
        if (!accepts_rgba8(dxgiFormat)) return LM_ERR_UNSUPPORTED;
        return encode_dds_body(rgba, nullptr, w, h, dxgiFormat, mips != 0,
                               std::clamp(quality, 0, 100), out, outSize);
    });
}

LM_API int32_t lm_encode_dds_f32(const float* rgba, int32_t w, int32_t h, int32_t dxgiFormat,
                                 int32_t mips, int32_t quality, uint8_t** out, size_t* outSize) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    return lm::call_guarded([&]() -> int32_t {
        if (!rgba || !out || !outSize || w <= 0 || h <= 0) return LM_ERR_ARGUMENT;
        if (w > kMaxTextureSide || h > kMaxTextureSide ||
            static_cast<int64_t>(w) * h * 16 > lm::kMaxImageBytes)
            return LM_ERR_TOO_LARGE;
        if (!accepts_rgba32f(dxgiFormat)) return LM_ERR_UNSUPPORTED;
        return encode_dds_body(nullptr, rgba, w, h, dxgiFormat, mips != 0,
                               std::clamp(quality, 0, 100), out, outSize);
    });
}

}  // extern "C"
