// DXGI texture formats: numbers, names and the predicates the texture reader and writers share.
//
// Covers every DXGI_FORMAT value 0..115 plus P208, V208, V408 (130..132) and A4B4G4R4_UNORM
// (191). The predicates follow the meanings graphics tools give them (bits per pixel of the
// stored layout, bits of the widest colour channel, block-compressed, sRGB, typeless, alpha,
// data type), so a texture's description reads the same as in other DDS tools. Numbers outside
// that set are "unknown": every predicate answers false/0 for them.
#pragma once

#include <cstdint>

namespace lm {

namespace dxgi {
// The DXGI_FORMAT enumerators without their prefix; 420_OPAQUE, which cannot start an
// identifier, is OPAQUE_420.
enum Format : int32_t {
    UNKNOWN = 0,
    R32G32B32A32_TYPELESS = 1,
    R32G32B32A32_FLOAT = 2,
    R32G32B32A32_UINT = 3,
    R32G32B32A32_SINT = 4,
    R32G32B32_TYPELESS = 5,
    R32G32B32_FLOAT = 6,
    R32G32B32_UINT = 7,
    R32G32B32_SINT = 8,
    R16G16B16A16_TYPELESS = 9,
    R16G16B16A16_FLOAT = 10,
    R16G16B16A16_UNORM = 11,
    R16G16B16A16_UINT = 12,
    R16G16B16A16_SNORM = 13,
    R16G16B16A16_SINT = 14,
    R32G32_TYPELESS = 15,
    R32G32_FLOAT = 16,
    R32G32_UINT = 17,
    R32G32_SINT = 18,
    R32G8X24_TYPELESS = 19,
    D32_FLOAT_S8X24_UINT = 20,
    R32_FLOAT_X8X24_TYPELESS = 21,
    X32_TYPELESS_G8X24_UINT = 22,
    R10G10B10A2_TYPELESS = 23,
    R10G10B10A2_UNORM = 24,
    R10G10B10A2_UINT = 25,
    R11G11B10_FLOAT = 26,
    R8G8B8A8_TYPELESS = 27,
    R8G8B8A8_UNORM = 28,
    R8G8B8A8_UNORM_SRGB = 29,
    R8G8B8A8_UINT = 30,
    R8G8B8A8_SNORM = 31,
    R8G8B8A8_SINT = 32,
    R16G16_TYPELESS = 33,
    R16G16_FLOAT = 34,
    R16G16_UNORM = 35,
    R16G16_UINT = 36,
    R16G16_SNORM = 37,
    R16G16_SINT = 38,
    R32_TYPELESS = 39,
    D32_FLOAT = 40,
    R32_FLOAT = 41,
    R32_UINT = 42,
    R32_SINT = 43,
    R24G8_TYPELESS = 44,
    D24_UNORM_S8_UINT = 45,
    R24_UNORM_X8_TYPELESS = 46,
    X24_TYPELESS_G8_UINT = 47,
    R8G8_TYPELESS = 48,
    R8G8_UNORM = 49,
    R8G8_UINT = 50,
    R8G8_SNORM = 51,
    R8G8_SINT = 52,
    R16_TYPELESS = 53,
    R16_FLOAT = 54,
    D16_UNORM = 55,
    R16_UNORM = 56,
    R16_UINT = 57,
    R16_SNORM = 58,
    R16_SINT = 59,
    R8_TYPELESS = 60,
    R8_UNORM = 61,
    R8_UINT = 62,
    R8_SNORM = 63,
    R8_SINT = 64,
    A8_UNORM = 65,
    R1_UNORM = 66,
    R9G9B9E5_SHAREDEXP = 67,
    R8G8_B8G8_UNORM = 68,
    G8R8_G8B8_UNORM = 69,
    BC1_TYPELESS = 70,
    BC1_UNORM = 71,
    BC1_UNORM_SRGB = 72,
    BC2_TYPELESS = 73,
    BC2_UNORM = 74,
    BC2_UNORM_SRGB = 75,
    BC3_TYPELESS = 76,
    BC3_UNORM = 77,
    BC3_UNORM_SRGB = 78,
    BC4_TYPELESS = 79,
    BC4_UNORM = 80,
    BC4_SNORM = 81,
    BC5_TYPELESS = 82,
    BC5_UNORM = 83,
    BC5_SNORM = 84,
    B5G6R5_UNORM = 85,
    B5G5R5A1_UNORM = 86,
    B8G8R8A8_UNORM = 87,
    B8G8R8X8_UNORM = 88,
    R10G10B10_XR_BIAS_A2_UNORM = 89,
    B8G8R8A8_TYPELESS = 90,
    B8G8R8A8_UNORM_SRGB = 91,
    B8G8R8X8_TYPELESS = 92,
    B8G8R8X8_UNORM_SRGB = 93,
    BC6H_TYPELESS = 94,
    BC6H_UF16 = 95,
    BC6H_SF16 = 96,
    BC7_TYPELESS = 97,
    BC7_UNORM = 98,
    BC7_UNORM_SRGB = 99,
    AYUV = 100,
    Y410 = 101,
    Y416 = 102,
    NV12 = 103,
    P010 = 104,
    P016 = 105,
    OPAQUE_420 = 106,
    YUY2 = 107,
    Y210 = 108,
    Y216 = 109,
    NV11 = 110,
    AI44 = 111,
    IA44 = 112,
    P8 = 113,
    A8P8 = 114,
    B4G4R4A4_UNORM = 115,
    P208 = 130,
    V208 = 131,
    V408 = 132,
    A4B4G4R4_UNORM = 191,
};
}  // namespace dxgi

// How a format's channels are stored: float (half, float, shared-exponent, packed float, BC6H),
// unsigned/signed normalised, unsigned/signed integer. Unknown for typeless and unknown formats.
enum class TexDataType { Unknown, Float, Unorm, Snorm, Uint, Sint };

// The DXGI name without its "DXGI_FORMAT_" prefix; "UNKNOWN" for anything not listed above.
// Static string, never null.
const char* dxgi_format_name(int32_t format);

bool tex_format_known(int32_t format);       // a format of the table above, other than UNKNOWN
int32_t tex_bits_per_pixel(int32_t format);  // stored bits per pixel (BC1 4, BC7 8, NV12 12...)
int32_t tex_bits_per_color(int32_t format);  // bits of the widest colour channel (BC7 7, BC1 6)
bool tex_is_compressed(int32_t format);      // BC1..BC7, typeless and sRGB variants included
bool tex_is_srgb(int32_t format);
// partial = true also counts the depth-stencil views that are typeless in one part only
// (R32_FLOAT_X8X24_TYPELESS, X32_TYPELESS_G8X24_UINT, R24_UNORM_X8_TYPELESS,
// X24_TYPELESS_G8_UINT).
bool tex_is_typeless(int32_t format, bool partial = true);
bool tex_has_alpha(int32_t format);
bool tex_is_palettized(int32_t format);  // AI44, IA44, P8, A8P8
bool tex_is_planar(int32_t format);      // NV12, P010, P016, 420_OPAQUE, NV11, P208, V208, V408
bool tex_is_video(int32_t format);       // YUV layouts (planar or packed) and the palette formats
TexDataType tex_data_type(int32_t format);

// Typeless formats made concrete; any other format comes back unchanged.
int32_t tex_make_typeless_unorm(int32_t format);  // R8G8B8A8_TYPELESS -> R8G8B8A8_UNORM, BCn
int32_t tex_make_typeless_float(int32_t format);  // R32_TYPELESS -> R32_FLOAT, R16G16 ...
int32_t tex_make_linear(int32_t format);          // _SRGB -> its non-sRGB twin
int32_t tex_make_srgb(int32_t format);            // the sRGB twin where one exists

// Bytes of one row and of one 2-D slice of `format` at width x height (block formats round up
// to whole 4x4 blocks; packed 4:2:2 and planar layouts as their planes need). False for an
// unknown format, a side below 1, or a size beyond 2^62.
bool tex_compute_pitch(int32_t format, int64_t width, int64_t height, uint64_t* rowPitch,
                       uint64_t* slicePitch);

}  // namespace lm
