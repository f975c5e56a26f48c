// Row unpackers for every uncompressed DXGI format except typeless, palette and video ones, and
// the block-row decoders of BC1..BC7. Index:
//   [SECTION] Scalar helpers
//   [SECTION] Float unpacking
//   [SECTION] RGBA8 unpacking (unorm formats)
//   [SECTION] Block rows
#include "tex/tex_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tex/tex_bc_decode.h"
#include "tex/tex_format.h"

namespace lm {

// [SECTION] Scalar helpers

namespace {

template <class T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

float Unorm(uint32_t v, int bits) {
    return static_cast<float>(v) / static_cast<float>((uint64_t{1} << bits) - 1);
}

// Two's-complement value of `bits` bits to -1..1; the most negative code is -1 as well.
float Snorm(int32_t v, int bits) {
    const float f = static_cast<float>(v) / static_cast<float>((1 << (bits - 1)) - 1);
    return f < -1.0f ? -1.0f : f;
}

// Small unsigned floats of R11G11B10_FLOAT: 5-bit exponent, 6- or 5-bit mantissa, no sign.
float SmallFloat(uint32_t v, int mantissaBits) {
    const uint32_t exp = v >> mantissaBits, mant = v & ((1u << mantissaBits) - 1);
    const float m = static_cast<float>(mant) / static_cast<float>(1u << mantissaBits);
    if (exp == 0) return std::ldexp(m, -14);
    if (exp == 31) return mant ? std::nanf("") : INFINITY;
    return std::ldexp(1.0f + m, static_cast<int>(exp) - 15);
}

uint8_t ToByte(float x) {
    if (!(x > 0.0f)) return 0;  // NaN too
    if (x >= 1.0f) return 255;
    return static_cast<uint8_t>(x * 255.0f + 0.5f);
}

void Set(float* d, float r, float g, float b, float a) {
    d[0] = r;
    d[1] = g;
    d[2] = b;
    d[3] = a;
}

}  // namespace

bool tex_can_unpack(int32_t f) {
    using namespace dxgi;
    if (!tex_format_known(f) || tex_is_compressed(f) || tex_is_video(f)) return false;
    if (tex_is_typeless(f, false)) return false;
    return f != UNKNOWN;
}

// [SECTION] Float unpacking

void tex_unpack_row_f32(int32_t f, const uint8_t* s, int32_t width, float* d) {
    using namespace dxgi;
    const int32_t w = width;
    switch (f) {
        case R32G32B32A32_FLOAT:
            std::memcpy(d, s, static_cast<size_t>(w) * 16);
            return;
        case R32G32B32A32_UINT:
            for (int32_t x = 0; x < w * 4; ++x)
                d[x] = static_cast<float>(Load<uint32_t>(s + x * 4));
            return;
        case R32G32B32A32_SINT:
            for (int32_t x = 0; x < w * 4; ++x)
                d[x] = static_cast<float>(Load<int32_t>(s + x * 4));
            return;
        default:
            break;
    }
    for (int32_t x = 0; x < w; ++x, d += 4) {
        switch (f) {
            case R32G32B32_FLOAT:
                Set(d, Load<float>(s + x * 12), Load<float>(s + x * 12 + 4),
                    Load<float>(s + x * 12 + 8), 1.0f);
                break;
            case R32G32B32_UINT:
                Set(d, static_cast<float>(Load<uint32_t>(s + x * 12)),
                    static_cast<float>(Load<uint32_t>(s + x * 12 + 4)),
                    static_cast<float>(Load<uint32_t>(s + x * 12 + 8)), 1.0f);
                break;
            case R32G32B32_SINT:
                Set(d, static_cast<float>(Load<int32_t>(s + x * 12)),
                    static_cast<float>(Load<int32_t>(s + x * 12 + 4)),
                    static_cast<float>(Load<int32_t>(s + x * 12 + 8)), 1.0f);
                break;
            case R16G16B16A16_FLOAT:
                for (int c = 0; c < 4; ++c)
                    d[c] = half_to_float(Load<uint16_t>(s + x * 8 + c * 2));
                break;
            case R16G16B16A16_UNORM:
                for (int c = 0; c < 4; ++c)
                    d[c] = Unorm(Load<uint16_t>(s + x * 8 + c * 2), 16);
                break;
            case R16G16B16A16_UINT:
                for (int c = 0; c < 4; ++c)
                    d[c] = Load<uint16_t>(s + x * 8 + c * 2);
                break;
            case R16G16B16A16_SNORM:
                for (int c = 0; c < 4; ++c)
                    d[c] = Snorm(Load<int16_t>(s + x * 8 + c * 2), 16);
                break;
            case R16G16B16A16_SINT:
                for (int c = 0; c < 4; ++c)
                    d[c] = Load<int16_t>(s + x * 8 + c * 2);
                break;
            case R32G32_FLOAT:
                Set(d, Load<float>(s + x * 8), Load<float>(s + x * 8 + 4), 0, 1);
                break;
            case R32G32_UINT:
                Set(d, static_cast<float>(Load<uint32_t>(s + x * 8)),
                    static_cast<float>(Load<uint32_t>(s + x * 8 + 4)), 0, 1);
                break;
            case R32G32_SINT:
                Set(d, static_cast<float>(Load<int32_t>(s + x * 8)),
                    static_cast<float>(Load<int32_t>(s + x * 8 + 4)), 0, 1);
                break;
            case D32_FLOAT_S8X24_UINT:
                Set(d, Load<float>(s + x * 8), s[x * 8 + 4], 0, 1);
                break;
            case R32_FLOAT_X8X24_TYPELESS:
                Set(d, Load<float>(s + x * 8), 0, 0, 1);
                break;
            case X32_TYPELESS_G8X24_UINT:
                Set(d, 0, s[x * 8 + 4], 0, 1);
                break;
            case R10G10B10A2_UNORM: {
                const uint32_t v = Load<uint32_t>(s + x * 4);
                Set(d, Unorm(v & 1023, 10), Unorm((v >> 10) & 1023, 10),
                    Unorm((v >> 20) & 1023, 10), Unorm(v >> 30, 2));
                break;
            }
            case R10G10B10A2_UINT: {
                const uint32_t v = Load<uint32_t>(s + x * 4);
                Set(d, v & 1023, (v >> 10) & 1023, (v >> 20) & 1023, v >> 30);
                break;
            }
            case R11G11B10_FLOAT: {
                const uint32_t v = Load<uint32_t>(s + x * 4);
                Set(d, SmallFloat(v & 0x7FF, 6), SmallFloat((v >> 11) & 0x7FF, 6),
                    SmallFloat(v >> 22, 5), 1.0f);
                break;
            }
            case R8G8B8A8_UNORM:
            case R8G8B8A8_UNORM_SRGB:
                for (int c = 0; c < 4; ++c)
                    d[c] = s[x * 4 + c] / 255.0f;
                break;
            case R8G8B8A8_UINT:
                for (int c = 0; c < 4; ++c)
                    d[c] = s[x * 4 + c];
                break;
            case R8G8B8A8_SNORM:
                for (int c = 0; c < 4; ++c)
                    d[c] = Snorm(static_cast<int8_t>(s[x * 4 + c]), 8);
                break;
            case R8G8B8A8_SINT:
                for (int c = 0; c < 4; ++c)
                    d[c] = static_cast<int8_t>(s[x * 4 + c]);
                break;
            case R16G16_FLOAT:
                Set(d, half_to_float(Load<uint16_t>(s + x * 4)),
                    half_to_float(Load<uint16_t>(s + x * 4 + 2)), 0, 1);
                break;
            case R16G16_UNORM:
                Set(d, Unorm(Load<uint16_t>(s + x * 4), 16),
                    Unorm(Load<uint16_t>(s + x * 4 + 2), 16), 0, 1);
                break;
            case R16G16_UINT:
                Set(d, Load<uint16_t>(s + x * 4), Load<uint16_t>(s + x * 4 + 2), 0, 1);
                break;
            case R16G16_SNORM:
                Set(d, Snorm(Load<int16_t>(s + x * 4), 16), Snorm(Load<int16_t>(s + x * 4 + 2), 16),
                    0, 1);
                break;
            case R16G16_SINT:
                Set(d, Load<int16_t>(s + x * 4), Load<int16_t>(s + x * 4 + 2), 0, 1);
                break;
            case D32_FLOAT:
            case R32_FLOAT:
                Set(d, Load<float>(s + x * 4), 0, 0, 1);
                break;
            case R32_UINT:
                Set(d, static_cast<float>(Load<uint32_t>(s + x * 4)), 0, 0, 1);
                break;
            case R32_SINT:
                Set(d, static_cast<float>(Load<int32_t>(s + x * 4)), 0, 0, 1);
                break;
            case D24_UNORM_S8_UINT: {
                const uint32_t v = Load<uint32_t>(s + x * 4);
                Set(d, Unorm(v & 0xFFFFFF, 24), static_cast<float>(v >> 24), 0, 1);
                break;
            }
            case R24_UNORM_X8_TYPELESS:
                Set(d, Unorm(Load<uint32_t>(s + x * 4) & 0xFFFFFF, 24), 0, 0, 1);
                break;
            case X24_TYPELESS_G8_UINT:
                Set(d, 0, static_cast<float>(s[x * 4 + 3]), 0, 1);
                break;
            case R8G8_UNORM:
                Set(d, s[x * 2] / 255.0f, s[x * 2 + 1] / 255.0f, 0, 1);
                break;
            case R8G8_UINT:
                Set(d, s[x * 2], s[x * 2 + 1], 0, 1);
                break;
            case R8G8_SNORM:
                Set(d, Snorm(static_cast<int8_t>(s[x * 2]), 8),
                    Snorm(static_cast<int8_t>(s[x * 2 + 1]), 8), 0, 1);
                break;
            case R8G8_SINT:
                Set(d, static_cast<int8_t>(s[x * 2]), static_cast<int8_t>(s[x * 2 + 1]), 0, 1);
                break;
            case R16_FLOAT:
                Set(d, half_to_float(Load<uint16_t>(s + x * 2)), 0, 0, 1);
                break;
            case D16_UNORM:
            case R16_UNORM:
                Set(d, Unorm(Load<uint16_t>(s + x * 2), 16), 0, 0, 1);
                break;
            case R16_UINT:
                Set(d, Load<uint16_t>(s + x * 2), 0, 0, 1);
                break;
            case R16_SNORM:
                Set(d, Snorm(Load<int16_t>(s + x * 2), 16), 0, 0, 1);
                break;
            case R16_SINT:
                Set(d, Load<int16_t>(s + x * 2), 0, 0, 1);
                break;
            case R8_UNORM:
                Set(d, s[x] / 255.0f, 0, 0, 1);
                break;
            case R8_UINT:
                Set(d, s[x], 0, 0, 1);
                break;
            case R8_SNORM:
                Set(d, Snorm(static_cast<int8_t>(s[x]), 8), 0, 0, 1);
                break;
            case R8_SINT:
                Set(d, static_cast<int8_t>(s[x]), 0, 0, 1);
                break;
            case A8_UNORM:
                Set(d, 0, 0, 0, s[x] / 255.0f);
                break;
            case R1_UNORM:
                // Eight pixels a byte, the leftmost in the highest bit.
                Set(d, (s[x >> 3] >> (7 - (x & 7))) & 1 ? 1.0f : 0.0f, 0, 0, 1);
                break;
            case R9G9B9E5_SHAREDEXP: {
                const uint32_t v = Load<uint32_t>(s + x * 4);
                const int e = static_cast<int>(v >> 27) - 15 - 9;
                Set(d, std::ldexp(static_cast<float>(v & 511), e),
                    std::ldexp(static_cast<float>((v >> 9) & 511), e),
                    std::ldexp(static_cast<float>((v >> 18) & 511), e), 1.0f);
                break;
            }
            case R8G8_B8G8_UNORM: {
                // Two pixels share red and blue: R G0 B G1.
                const uint8_t* p = s + (x / 2) * 4;
                Set(d, p[0] / 255.0f, p[(x & 1) ? 3 : 1] / 255.0f, p[2] / 255.0f, 1);
                break;
            }
            case G8R8_G8B8_UNORM: {
                // G0 R G1 B.
                const uint8_t* p = s + (x / 2) * 4;
                Set(d, p[1] / 255.0f, p[(x & 1) ? 2 : 0] / 255.0f, p[3] / 255.0f, 1);
                break;
            }
            case B5G6R5_UNORM: {
                const uint32_t v = Load<uint16_t>(s + x * 2);
                Set(d, Unorm(v >> 11, 5), Unorm((v >> 5) & 63, 6), Unorm(v & 31, 5), 1);
                break;
            }
            case B5G5R5A1_UNORM: {
                const uint32_t v = Load<uint16_t>(s + x * 2);
                Set(d, Unorm((v >> 10) & 31, 5), Unorm((v >> 5) & 31, 5), Unorm(v & 31, 5),
                    static_cast<float>(v >> 15));
                break;
            }
            case B8G8R8A8_UNORM:
            case B8G8R8A8_UNORM_SRGB:
                Set(d, s[x * 4 + 2] / 255.0f, s[x * 4 + 1] / 255.0f, s[x * 4] / 255.0f,
                    s[x * 4 + 3] / 255.0f);
                break;
            case B8G8R8X8_UNORM:
            case B8G8R8X8_UNORM_SRGB:
                Set(d, s[x * 4 + 2] / 255.0f, s[x * 4 + 1] / 255.0f, s[x * 4] / 255.0f, 1.0f);
                break;
            case R10G10B10_XR_BIAS_A2_UNORM: {
                // Extended range: code 0x180 is 0.0, 510 codes per unit.
                const uint32_t v = Load<uint32_t>(s + x * 4);
                auto xr = [](uint32_t c) { return (static_cast<float>(c) - 384.0f) / 510.0f; };
                Set(d, xr(v & 1023), xr((v >> 10) & 1023), xr((v >> 20) & 1023), Unorm(v >> 30, 2));
                break;
            }
            case B4G4R4A4_UNORM: {
                const uint32_t v = Load<uint16_t>(s + x * 2);
                Set(d, Unorm((v >> 8) & 15, 4), Unorm((v >> 4) & 15, 4), Unorm(v & 15, 4),
                    Unorm(v >> 12, 4));
                break;
            }
            case A4B4G4R4_UNORM: {
                const uint32_t v = Load<uint16_t>(s + x * 2);
                Set(d, Unorm(v >> 12, 4), Unorm((v >> 8) & 15, 4), Unorm((v >> 4) & 15, 4),
                    Unorm(v & 15, 4));
                break;
            }
            default:
                Set(d, 0, 0, 0, 1);
                break;
        }
    }
}

// [SECTION] RGBA8 unpacking (unorm formats)

void tex_unpack_row_rgba8(int32_t f, const uint8_t* s, int32_t width, uint8_t* d) {
    using namespace dxgi;
    const int32_t w = width;
    switch (f) {
        case R8G8B8A8_UNORM:
        case R8G8B8A8_UNORM_SRGB:
            std::memcpy(d, s, static_cast<size_t>(w) * 4);
            return;
        case B8G8R8A8_UNORM:
        case B8G8R8A8_UNORM_SRGB:
        case B8G8R8X8_UNORM:
        case B8G8R8X8_UNORM_SRGB: {
            const bool x8 = f == B8G8R8X8_UNORM || f == B8G8R8X8_UNORM_SRGB;
            for (int32_t x = 0; x < w; ++x) {
                d[x * 4] = s[x * 4 + 2];
                d[x * 4 + 1] = s[x * 4 + 1];
                d[x * 4 + 2] = s[x * 4];
                d[x * 4 + 3] = x8 ? 255 : s[x * 4 + 3];
            }
            return;
        }
        case R8_UNORM:
            for (int32_t x = 0; x < w; ++x) {
                d[x * 4] = s[x];
                d[x * 4 + 1] = d[x * 4 + 2] = 0;
                d[x * 4 + 3] = 255;
            }
            return;
        case R8G8_UNORM:
            for (int32_t x = 0; x < w; ++x) {
                d[x * 4] = s[x * 2];
                d[x * 4 + 1] = s[x * 2 + 1];
                d[x * 4 + 2] = 0;
                d[x * 4 + 3] = 255;
            }
            return;
        case A8_UNORM:
            for (int32_t x = 0; x < w; ++x) {
                d[x * 4] = d[x * 4 + 1] = d[x * 4 + 2] = 0;
                d[x * 4 + 3] = s[x];
            }
            return;
        default:
            break;
    }
    // Wider and packed unorm channels are rounded to bytes in integers; (v * 255 + max / 2) /
    // max gives the same bytes as rounding v / max * 255, since no n-bit code up to 16 bits
    // lands exactly halfway between two bytes.
    auto to8 = [](uint32_t v, int bits) {
        const uint32_t max = (1u << bits) - 1;
        return static_cast<uint8_t>((v * 255u + max / 2) / max);
    };
    auto put = [d](int32_t x, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        d[x * 4] = r;
        d[x * 4 + 1] = g;
        d[x * 4 + 2] = b;
        d[x * 4 + 3] = a;
    };
    switch (f) {
        case R16G16B16A16_UNORM:
            for (int32_t x = 0; x < w; ++x)
                put(x, to8(Load<uint16_t>(s + x * 8), 16), to8(Load<uint16_t>(s + x * 8 + 2), 16),
                    to8(Load<uint16_t>(s + x * 8 + 4), 16), to8(Load<uint16_t>(s + x * 8 + 6), 16));
            return;
        case R16G16_UNORM:
            for (int32_t x = 0; x < w; ++x)
                put(x, to8(Load<uint16_t>(s + x * 4), 16), to8(Load<uint16_t>(s + x * 4 + 2), 16),
                    0, 255);
            return;
        case R16_UNORM:
        case D16_UNORM:
            for (int32_t x = 0; x < w; ++x)
                put(x, to8(Load<uint16_t>(s + x * 2), 16), 0, 0, 255);
            return;
        case R10G10B10A2_UNORM:
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t v = Load<uint32_t>(s + x * 4);
                put(x, to8(v & 1023, 10), to8((v >> 10) & 1023, 10), to8((v >> 20) & 1023, 10),
                    to8(v >> 30, 2));
            }
            return;
        case B5G6R5_UNORM:
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t v = Load<uint16_t>(s + x * 2);
                put(x, to8(v >> 11, 5), to8((v >> 5) & 63, 6), to8(v & 31, 5), 255);
            }
            return;
        case B5G5R5A1_UNORM:
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t v = Load<uint16_t>(s + x * 2);
                put(x, to8((v >> 10) & 31, 5), to8((v >> 5) & 31, 5), to8(v & 31, 5),
                    (v >> 15) ? 255 : 0);
            }
            return;
        case B4G4R4A4_UNORM:
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t v = Load<uint16_t>(s + x * 2);
                put(x, to8((v >> 8) & 15, 4), to8((v >> 4) & 15, 4), to8(v & 15, 4),
                    to8(v >> 12, 4));
            }
            return;
        case A4B4G4R4_UNORM:
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t v = Load<uint16_t>(s + x * 2);
                put(x, to8(v >> 12, 4), to8((v >> 8) & 15, 4), to8((v >> 4) & 15, 4),
                    to8(v & 15, 4));
            }
            return;
        default:
            break;
    }
    // The rest (24-bit depth, extended-range, 1-bit and 4:2:2 layouts) goes through floats a
    // few pixels at a time; the 1-bit and 4:2:2 layouts are unpacked a whole unit (8 or 2
    // pixels) at a time so each unit starts at its own byte.
    const int32_t unit = f == R1_UNORM ? 8 : (f == R8G8_B8G8_UNORM || f == G8R8_G8B8_UNORM) ? 2 : 1;
    const int32_t bpp = tex_bits_per_pixel(f);
    float tmp[64 * 4];
    for (int32_t x0 = 0; x0 < w; x0 += 64) {
        const int32_t n = std::min<int32_t>(64, w - x0);
        if (unit == 1) {
            tex_unpack_row_f32(f, s + static_cast<size_t>(x0) * bpp / 8, n, tmp);
        } else {
            // x0 is a multiple of 64, so of the unit too; the last unit may stick out.
            const int32_t units = (n + unit - 1) / unit;
            float run[8 * 4];
            for (int32_t u = 0; u < units; ++u) {
                const size_t first = static_cast<size_t>(x0 + u * unit);
                const size_t offset = unit == 8 ? first / 8 : first / 2 * 4;
                const int32_t m = std::min(unit, n - u * unit);
                tex_unpack_row_f32(f, s + offset, unit, run);
                std::memcpy(tmp + u * unit * 4, run, static_cast<size_t>(m) * 16);
            }
        }
        for (int32_t i = 0; i < n * 4; ++i)
            d[x0 * 4 + i] = ToByte(tmp[i]);
    }
}

// [SECTION] Block rows

void tex_decode_block_row_rgba8(int32_t f, const uint8_t* blocks, int32_t width, int32_t rows,
                                uint8_t* dst, size_t stride) {
    using namespace dxgi;
    const size_t blockBytes = tex_bits_per_pixel(f) == 4 ? 8 : 16;
    uint8_t px[64];
    for (int32_t bx = 0; bx * 4 < width; ++bx) {
        const uint8_t* b = blocks + bx * blockBytes;
        switch (f) {
            case BC1_UNORM:
            case BC1_UNORM_SRGB:
                decode_bc1_block(b, px);
                break;
            case BC2_UNORM:
            case BC2_UNORM_SRGB:
                decode_bc2_block(b, px);
                break;
            case BC3_UNORM:
            case BC3_UNORM_SRGB:
                decode_bc3_block(b, px);
                break;
            case BC4_UNORM: {
                uint8_t r[16];
                decode_bc4_unorm_block(b, r);
                for (int i = 0; i < 16; ++i) {
                    px[i * 4] = r[i];
                    px[i * 4 + 1] = px[i * 4 + 2] = 0;
                    px[i * 4 + 3] = 255;
                }
                break;
            }
            case BC5_UNORM: {
                uint8_t rg[32];
                decode_bc5_unorm_block(b, rg);
                for (int i = 0; i < 16; ++i) {
                    px[i * 4] = rg[i * 2];
                    px[i * 4 + 1] = rg[i * 2 + 1];
                    px[i * 4 + 2] = 0;
                    px[i * 4 + 3] = 255;
                }
                break;
            }
            default:  // BC7
                decode_bc7_block(b, px);
                break;
        }
        const int32_t cols = std::min<int32_t>(4, width - bx * 4);
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(dst + y * stride + static_cast<size_t>(bx) * 16, px + y * 16,
                        static_cast<size_t>(cols) * 4);
    }
}

void tex_decode_block_row_f32(int32_t f, const uint8_t* blocks, int32_t width, int32_t rows,
                              float* dst, size_t stride) {
    using namespace dxgi;
    const size_t blockBytes = tex_bits_per_pixel(f) == 4 ? 8 : 16;
    float px[64];
    for (int32_t bx = 0; bx * 4 < width; ++bx) {
        const uint8_t* b = blocks + bx * blockBytes;
        switch (f) {
            case BC6H_UF16:
            case BC6H_SF16: {
                float rgb[48];
                decode_bc6h_block(b, f == BC6H_SF16, rgb);
                for (int i = 0; i < 16; ++i)
                    Set(px + i * 4, rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], 1);
                break;
            }
            case BC4_SNORM: {
                int8_t r[16];
                decode_bc4_snorm_block(b, r);
                for (int i = 0; i < 16; ++i)
                    Set(px + i * 4, r[i] / 127.0f, 0, 0, 1);
                break;
            }
            case BC5_SNORM: {
                int8_t rg[32];
                decode_bc5_snorm_block(b, rg);
                for (int i = 0; i < 16; ++i)
                    Set(px + i * 4, rg[i * 2] / 127.0f, rg[i * 2 + 1] / 127.0f, 0, 1);
                break;
            }
            default: {
                uint8_t bytes[64];
                tex_decode_block_row_rgba8(f, b, 4, 4, bytes, 16);
                for (int i = 0; i < 64; ++i)
                    px[i] = bytes[i] / 255.0f;
                break;
            }
        }
        const int32_t cols = std::min<int32_t>(4, width - bx * 4);
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(dst + y * stride + static_cast<size_t>(bx) * 16, px + y * 16,
                        static_cast<size_t>(cols) * 16);
    }
}

}  // namespace lm
