// The DXGI format table: one row per format with its name, stored bits per pixel, bits of the
// widest colour channel, properties and data type. Everything else in the texture code asks
// this table instead of switching on format numbers of its own.
#include "tex/tex_format.h"

#include <cstddef>

namespace lm {

namespace {

enum : uint16_t {
    kCompressed = 1 << 0,
    kSrgb = 1 << 1,
    kTypeless = 1 << 2,
    kPartTypeless = 1 << 3,  // depth-stencil views typeless in one part only
    kAlpha = 1 << 4,
    kPalette = 1 << 5,
    kPlanar = 1 << 6,
    kVideo = 1 << 7,
};

struct FormatRow {
    int32_t format;
    const char* name;
    uint8_t bitsPerPixel;
    uint8_t bitsPerColor;
    uint16_t flags;
    TexDataType type;
};

// One row per format, kept one line each so the table reads as a table.
// clang-format off
constexpr FormatRow kRows[] = {
    {dxgi::R32G32B32A32_TYPELESS, "R32G32B32A32_TYPELESS", 128, 32, kTypeless|kAlpha, TexDataType::Unknown},
    {dxgi::R32G32B32A32_FLOAT, "R32G32B32A32_FLOAT", 128, 32, kAlpha, TexDataType::Float},
    {dxgi::R32G32B32A32_UINT, "R32G32B32A32_UINT", 128, 32, kAlpha, TexDataType::Uint},
    {dxgi::R32G32B32A32_SINT, "R32G32B32A32_SINT", 128, 32, kAlpha, TexDataType::Sint},
    {dxgi::R32G32B32_TYPELESS, "R32G32B32_TYPELESS", 96, 32, kTypeless, TexDataType::Unknown},
    {dxgi::R32G32B32_FLOAT, "R32G32B32_FLOAT", 96, 32, 0, TexDataType::Float},
    {dxgi::R32G32B32_UINT, "R32G32B32_UINT", 96, 32, 0, TexDataType::Uint},
    {dxgi::R32G32B32_SINT, "R32G32B32_SINT", 96, 32, 0, TexDataType::Sint},
    {dxgi::R16G16B16A16_TYPELESS, "R16G16B16A16_TYPELESS", 64, 16, kTypeless|kAlpha, TexDataType::Unknown},
    {dxgi::R16G16B16A16_FLOAT, "R16G16B16A16_FLOAT", 64, 16, kAlpha, TexDataType::Float},
    {dxgi::R16G16B16A16_UNORM, "R16G16B16A16_UNORM", 64, 16, kAlpha, TexDataType::Unorm},
    {dxgi::R16G16B16A16_UINT, "R16G16B16A16_UINT", 64, 16, kAlpha, TexDataType::Uint},
    {dxgi::R16G16B16A16_SNORM, "R16G16B16A16_SNORM", 64, 16, kAlpha, TexDataType::Snorm},
    {dxgi::R16G16B16A16_SINT, "R16G16B16A16_SINT", 64, 16, kAlpha, TexDataType::Sint},
    {dxgi::R32G32_TYPELESS, "R32G32_TYPELESS", 64, 32, kTypeless, TexDataType::Unknown},
    {dxgi::R32G32_FLOAT, "R32G32_FLOAT", 64, 32, 0, TexDataType::Float},
    {dxgi::R32G32_UINT, "R32G32_UINT", 64, 32, 0, TexDataType::Uint},
    {dxgi::R32G32_SINT, "R32G32_SINT", 64, 32, 0, TexDataType::Sint},
    {dxgi::R32G8X24_TYPELESS, "R32G8X24_TYPELESS", 64, 32, kTypeless, TexDataType::Unknown},
    {dxgi::D32_FLOAT_S8X24_UINT, "D32_FLOAT_S8X24_UINT", 64, 32, 0, TexDataType::Float},
    {dxgi::R32_FLOAT_X8X24_TYPELESS, "R32_FLOAT_X8X24_TYPELESS", 64, 32, kPartTypeless, TexDataType::Float},
    {dxgi::X32_TYPELESS_G8X24_UINT, "X32_TYPELESS_G8X24_UINT", 64, 32, kPartTypeless, TexDataType::Uint},
    {dxgi::R10G10B10A2_TYPELESS, "R10G10B10A2_TYPELESS", 32, 10, kTypeless|kAlpha, TexDataType::Unknown},
    {dxgi::R10G10B10A2_UNORM, "R10G10B10A2_UNORM", 32, 10, kAlpha, TexDataType::Unorm},
    {dxgi::R10G10B10A2_UINT, "R10G10B10A2_UINT", 32, 10, kAlpha, TexDataType::Uint},
    {dxgi::R11G11B10_FLOAT, "R11G11B10_FLOAT", 32, 11, 0, TexDataType::Float},
    {dxgi::R8G8B8A8_TYPELESS, "R8G8B8A8_TYPELESS", 32, 8, kTypeless|kAlpha, TexDataType::Unknown},
    {dxgi::R8G8B8A8_UNORM, "R8G8B8A8_UNORM", 32, 8, kAlpha, TexDataType::Unorm},
    {dxgi::R8G8B8A8_UNORM_SRGB, "R8G8B8A8_UNORM_SRGB", 32, 8, kSrgb|kAlpha, TexDataType::Unorm},
    {dxgi::R8G8B8A8_UINT, "R8G8B8A8_UINT", 32, 8, kAlpha, TexDataType::Uint},
    {dxgi::R8G8B8A8_SNORM, "R8G8B8A8_SNORM", 32, 8, kAlpha, TexDataType::Snorm},
    {dxgi::R8G8B8A8_SINT, "R8G8B8A8_SINT", 32, 8, kAlpha, TexDataType::Sint},
    {dxgi::R16G16_TYPELESS, "R16G16_TYPELESS", 32, 16, kTypeless, TexDataType::Unknown},
    {dxgi::R16G16_FLOAT, "R16G16_FLOAT", 32, 16, 0, TexDataType::Float},
    {dxgi::R16G16_UNORM, "R16G16_UNORM", 32, 16, 0, TexDataType::Unorm},
    {dxgi::R16G16_UINT, "R16G16_UINT", 32, 16, 0, TexDataType::Uint},
    {dxgi::R16G16_SNORM, "R16G16_SNORM", 32, 16, 0, TexDataType::Snorm},
    {dxgi::R16G16_SINT, "R16G16_SINT", 32, 16, 0, TexDataType::Sint},
    {dxgi::R32_TYPELESS, "R32_TYPELESS", 32, 32, kTypeless, TexDataType::Unknown},
    {dxgi::D32_FLOAT, "D32_FLOAT", 32, 32, 0, TexDataType::Float},
    {dxgi::R32_FLOAT, "R32_FLOAT", 32, 32, 0, TexDataType::Float},
    {dxgi::R32_UINT, "R32_UINT", 32, 32, 0, TexDataType::Uint},
    {dxgi::R32_SINT, "R32_SINT", 32, 32, 0, TexDataType::Sint},
    {dxgi::R24G8_TYPELESS, "R24G8_TYPELESS", 32, 24, kTypeless, TexDataType::Unknown},
    {dxgi::D24_UNORM_S8_UINT, "D24_UNORM_S8_UINT", 32, 24, 0, TexDataType::Unorm},
    {dxgi::R24_UNORM_X8_TYPELESS, "R24_UNORM_X8_TYPELESS", 32, 24, kPartTypeless, TexDataType::Unorm},
    {dxgi::X24_TYPELESS_G8_UINT, "X24_TYPELESS_G8_UINT", 32, 24, kPartTypeless, TexDataType::Uint},
    {dxgi::R8G8_TYPELESS, "R8G8_TYPELESS", 16, 8, kTypeless, TexDataType::Unknown},
    {dxgi::R8G8_UNORM, "R8G8_UNORM", 16, 8, 0, TexDataType::Unorm},
    {dxgi::R8G8_UINT, "R8G8_UINT", 16, 8, 0, TexDataType::Uint},
    {dxgi::R8G8_SNORM, "R8G8_SNORM", 16, 8, 0, TexDataType::Snorm},
    {dxgi::R8G8_SINT, "R8G8_SINT", 16, 8, 0, TexDataType::Sint},
    {dxgi::R16_TYPELESS, "R16_TYPELESS", 16, 16, kTypeless, TexDataType::Unknown},
    {dxgi::R16_FLOAT, "R16_FLOAT", 16, 16, 0, TexDataType::Float},
    {dxgi::D16_UNORM, "D16_UNORM", 16, 16, 0, TexDataType::Unorm},
    {dxgi::R16_UNORM, "R16_UNORM", 16, 16, 0, TexDataType::Unorm},
    {dxgi::R16_UINT, "R16_UINT", 16, 16, 0, TexDataType::Uint},
    {dxgi::R16_SNORM, "R16_SNORM", 16, 16, 0, TexDataType::Snorm},
    {dxgi::R16_SINT, "R16_SINT", 16, 16, 0, TexDataType::Sint},
    {dxgi::R8_TYPELESS, "R8_TYPELESS", 8, 8, kTypeless, TexDataType::Unknown},
    {dxgi::R8_UNORM, "R8_UNORM", 8, 8, 0, TexDataType::Unorm},
    {dxgi::R8_UINT, "R8_UINT", 8, 8, 0, TexDataType::Uint},
    {dxgi::R8_SNORM, "R8_SNORM", 8, 8, 0, TexDataType::Snorm},
    {dxgi::R8_SINT, "R8_SINT", 8, 8, 0, TexDataType::Sint},
    {dxgi::A8_UNORM, "A8_UNORM", 8, 8, kAlpha, TexDataType::Unorm},
    {dxgi::R1_UNORM, "R1_UNORM", 1, 1, 0, TexDataType::Unorm},
    {dxgi::R9G9B9E5_SHAREDEXP, "R9G9B9E5_SHAREDEXP", 32, 14, 0, TexDataType::Float},
    {dxgi::R8G8_B8G8_UNORM, "R8G8_B8G8_UNORM", 32, 8, 0, TexDataType::Unorm},
    {dxgi::G8R8_G8B8_UNORM, "G8R8_G8B8_UNORM", 32, 8, 0, TexDataType::Unorm},
    {dxgi::BC1_TYPELESS, "BC1_TYPELESS", 4, 6, kCompressed|kTypeless|kAlpha, TexDataType::Unknown},
    {dxgi::BC1_UNORM, "BC1_UNORM", 4, 6, kCompressed|kAlpha, TexDataType::Unorm},
    {dxgi::BC1_UNORM_SRGB, "BC1_UNORM_SRGB", 4, 6, kCompressed|kSrgb|kAlpha, TexDataType::Unorm},
    {dxgi::BC2_TYPELESS, "BC2_TYPELESS", 8, 6, kCompressed|kTypeless|kAlpha, TexDataType::Unknown},
    {dxgi::BC2_UNORM, "BC2_UNORM", 8, 6, kCompressed|kAlpha, TexDataType::Unorm},
    {dxgi::BC2_UNORM_SRGB, "BC2_UNORM_SRGB", 8, 6, kCompressed|kSrgb|kAlpha, TexDataType::Unorm},
    {dxgi::BC3_TYPELESS, "BC3_TYPELESS", 8, 6, kCompressed|kTypeless|kAlpha, TexDataType::Unknown},
    {dxgi::BC3_UNORM, "BC3_UNORM", 8, 6, kCompressed|kAlpha, TexDataType::Unorm},
    {dxgi::BC3_UNORM_SRGB, "BC3_UNORM_SRGB", 8, 6, kCompressed|kSrgb|kAlpha, TexDataType::Unorm},
    {dxgi::BC4_TYPELESS, "BC4_TYPELESS", 4, 8, kCompressed|kTypeless, TexDataType::Unknown},
    {dxgi::BC4_UNORM, "BC4_UNORM", 4, 8, kCompressed, TexDataType::Unorm},
    {dxgi::BC4_SNORM, "BC4_SNORM", 4, 8, kCompressed, TexDataType::Snorm},
    {dxgi::BC5_TYPELESS, "BC5_TYPELESS", 8, 8, kCompressed|kTypeless, TexDataType::Unknown},
    {dxgi::BC5_UNORM, "BC5_UNORM", 8, 8, kCompressed, TexDataType::Unorm},
    {dxgi::BC5_SNORM, "BC5_SNORM", 8, 8, kCompressed, TexDataType::Snorm},
    {dxgi::B5G6R5_UNORM, "B5G6R5_UNORM", 16, 6, 0, TexDataType::Unorm},
    {dxgi::B5G5R5A1_UNORM, "B5G5R5A1_UNORM", 16, 5, kAlpha, TexDataType::Unorm},
    {dxgi::B8G8R8A8_UNORM, "B8G8R8A8_UNORM", 32, 8, kAlpha, TexDataType::Unorm},
    {dxgi::B8G8R8X8_UNORM, "B8G8R8X8_UNORM", 32, 8, 0, TexDataType::Unorm},
    {dxgi::R10G10B10_XR_BIAS_A2_UNORM, "R10G10B10_XR_BIAS_A2_UNORM", 32, 10, kAlpha, TexDataType::Unorm},
    {dxgi::B8G8R8A8_TYPELESS, "B8G8R8A8_TYPELESS", 32, 8, kTypeless|kAlpha, TexDataType::Unknown},
    {dxgi::B8G8R8A8_UNORM_SRGB, "B8G8R8A8_UNORM_SRGB", 32, 8, kSrgb|kAlpha, TexDataType::Unorm},
    {dxgi::B8G8R8X8_TYPELESS, "B8G8R8X8_TYPELESS", 32, 8, kTypeless, TexDataType::Unknown},
    {dxgi::B8G8R8X8_UNORM_SRGB, "B8G8R8X8_UNORM_SRGB", 32, 8, kSrgb, TexDataType::Unorm},
    {dxgi::BC6H_TYPELESS, "BC6H_TYPELESS", 8, 16, kCompressed|kTypeless, TexDataType::Unknown},
    {dxgi::BC6H_UF16, "BC6H_UF16", 8, 16, kCompressed, TexDataType::Float},
    {dxgi::BC6H_SF16, "BC6H_SF16", 8, 16, kCompressed, TexDataType::Float},
    {dxgi::BC7_TYPELESS, "BC7_TYPELESS", 8, 7, kCompressed|kTypeless|kAlpha, TexDataType::Unknown},
    {dxgi::BC7_UNORM, "BC7_UNORM", 8, 7, kCompressed|kAlpha, TexDataType::Unorm},
    {dxgi::BC7_UNORM_SRGB, "BC7_UNORM_SRGB", 8, 7, kCompressed|kSrgb|kAlpha, TexDataType::Unorm},
    {dxgi::AYUV, "AYUV", 32, 8, kAlpha|kVideo, TexDataType::Unorm},
    {dxgi::Y410, "Y410", 32, 10, kAlpha|kVideo, TexDataType::Unorm},
    {dxgi::Y416, "Y416", 64, 16, kAlpha|kVideo, TexDataType::Unorm},
    {dxgi::NV12, "NV12", 12, 8, kPlanar|kVideo, TexDataType::Unorm},
    {dxgi::P010, "P010", 24, 10, kPlanar|kVideo, TexDataType::Unorm},
    {dxgi::P016, "P016", 24, 16, kPlanar|kVideo, TexDataType::Unorm},
    {dxgi::OPAQUE_420, "420_OPAQUE", 12, 8, kPlanar|kVideo, TexDataType::Unorm},
    {dxgi::YUY2, "YUY2", 32, 8, kVideo, TexDataType::Unorm},
    {dxgi::Y210, "Y210", 64, 10, kVideo, TexDataType::Unorm},
    {dxgi::Y216, "Y216", 64, 16, kVideo, TexDataType::Unorm},
    {dxgi::NV11, "NV11", 12, 8, kPlanar|kVideo, TexDataType::Unorm},
    {dxgi::AI44, "AI44", 8, 0, kAlpha|kPalette|kVideo, TexDataType::Unorm},
    {dxgi::IA44, "IA44", 8, 0, kAlpha|kPalette|kVideo, TexDataType::Unorm},
    {dxgi::P8, "P8", 8, 0, kPalette|kVideo, TexDataType::Unorm},
    {dxgi::A8P8, "A8P8", 16, 0, kAlpha|kPalette|kVideo, TexDataType::Unorm},
    {dxgi::B4G4R4A4_UNORM, "B4G4R4A4_UNORM", 16, 4, kAlpha, TexDataType::Unorm},
    {dxgi::P208, "P208", 16, 0, kPlanar|kVideo, TexDataType::Unorm},
    {dxgi::V208, "V208", 16, 0, kPlanar|kVideo, TexDataType::Unorm},
    {dxgi::V408, "V408", 24, 0, kPlanar|kVideo, TexDataType::Unorm},
    {dxgi::A4B4G4R4_UNORM, "A4B4G4R4_UNORM", 16, 4, kAlpha, TexDataType::Unorm},
};
// clang-format on

const FormatRow* Row(int32_t format) {
    // Formats 1..115 sit at index format - 1; the four later ones follow.
    if (format >= 1 && format <= 115) return &kRows[format - 1];
    for (size_t i = 115; i < sizeof kRows / sizeof kRows[0]; ++i)
        if (kRows[i].format == format) return &kRows[i];
    return nullptr;
}

bool Has(int32_t format, uint16_t flag) {
    const FormatRow* r = Row(format);
    return r && (r->flags & flag);
}

}  // namespace

const char* dxgi_format_name(int32_t format) {
    const FormatRow* r = Row(format);
    return r ? r->name : "UNKNOWN";
}

bool tex_format_known(int32_t format) {
    return Row(format) != nullptr;
}

int32_t tex_bits_per_pixel(int32_t format) {
    const FormatRow* r = Row(format);
    return r ? r->bitsPerPixel : 0;
}

int32_t tex_bits_per_color(int32_t format) {
    const FormatRow* r = Row(format);
    return r ? r->bitsPerColor : 0;
}

bool tex_is_compressed(int32_t format) {
    return Has(format, kCompressed);
}
bool tex_is_srgb(int32_t format) {
    return Has(format, kSrgb);
}
bool tex_is_typeless(int32_t format, bool partial) {
    return Has(format, kTypeless) || (partial && Has(format, kPartTypeless));
}
bool tex_has_alpha(int32_t format) {
    return Has(format, kAlpha);
}
bool tex_is_palettized(int32_t format) {
    return Has(format, kPalette);
}
bool tex_is_planar(int32_t format) {
    return Has(format, kPlanar);
}
bool tex_is_video(int32_t format) {
    return Has(format, kVideo);
}

TexDataType tex_data_type(int32_t format) {
    const FormatRow* r = Row(format);
    return r ? r->type : TexDataType::Unknown;
}

int32_t tex_make_typeless_unorm(int32_t format) {
    using namespace dxgi;
    switch (format) {
        case R16G16B16A16_TYPELESS:
            return R16G16B16A16_UNORM;
        case R10G10B10A2_TYPELESS:
            return R10G10B10A2_UNORM;
        case R8G8B8A8_TYPELESS:
            return R8G8B8A8_UNORM;
        case R16G16_TYPELESS:
            return R16G16_UNORM;
        case R8G8_TYPELESS:
            return R8G8_UNORM;
        case R16_TYPELESS:
            return R16_UNORM;
        case R8_TYPELESS:
            return R8_UNORM;
        case BC1_TYPELESS:
            return BC1_UNORM;
        case BC2_TYPELESS:
            return BC2_UNORM;
        case BC3_TYPELESS:
            return BC3_UNORM;
        case BC4_TYPELESS:
            return BC4_UNORM;
        case BC5_TYPELESS:
            return BC5_UNORM;
        case B8G8R8A8_TYPELESS:
            return B8G8R8A8_UNORM;
        case B8G8R8X8_TYPELESS:
            return B8G8R8X8_UNORM;
        case BC7_TYPELESS:
            return BC7_UNORM;
        default:
            return format;
    }
}

int32_t tex_make_typeless_float(int32_t format) {
    using namespace dxgi;
    switch (format) {
        case R32G32B32A32_TYPELESS:
            return R32G32B32A32_FLOAT;
        case R32G32B32_TYPELESS:
            return R32G32B32_FLOAT;
        case R16G16B16A16_TYPELESS:
            return R16G16B16A16_FLOAT;
        case R32G32_TYPELESS:
            return R32G32_FLOAT;
        case R16G16_TYPELESS:
            return R16G16_FLOAT;
        case R32_TYPELESS:
            return R32_FLOAT;
        case R16_TYPELESS:
            return R16_FLOAT;
        default:
            return format;
    }
}

int32_t tex_make_linear(int32_t format) {
    using namespace dxgi;
    switch (format) {
        case R8G8B8A8_UNORM_SRGB:
            return R8G8B8A8_UNORM;
        case BC1_UNORM_SRGB:
            return BC1_UNORM;
        case BC2_UNORM_SRGB:
            return BC2_UNORM;
        case BC3_UNORM_SRGB:
            return BC3_UNORM;
        case B8G8R8A8_UNORM_SRGB:
            return B8G8R8A8_UNORM;
        case B8G8R8X8_UNORM_SRGB:
            return B8G8R8X8_UNORM;
        case BC7_UNORM_SRGB:
            return BC7_UNORM;
        default:
            return format;
    }
}

int32_t tex_make_srgb(int32_t format) {
    using namespace dxgi;
    switch (format) {
        case R8G8B8A8_UNORM:
            return R8G8B8A8_UNORM_SRGB;
        case BC1_UNORM:
            return BC1_UNORM_SRGB;
        case BC2_UNORM:
            return BC2_UNORM_SRGB;
        case BC3_UNORM:
            return BC3_UNORM_SRGB;
        case B8G8R8A8_UNORM:
            return B8G8R8A8_UNORM_SRGB;
        case B8G8R8X8_UNORM:
            return B8G8R8X8_UNORM_SRGB;
        case BC7_UNORM:
            return BC7_UNORM_SRGB;
        default:
            return format;
    }
}

bool tex_compute_pitch(int32_t format, int64_t width, int64_t height, uint64_t* rowPitch,
                       uint64_t* slicePitch) {
    using namespace dxgi;
    // Sides up to 2^30 keep every product below 2^62, so nothing here can overflow.
    if (!Row(format) || width < 1 || height < 1 || width > (int64_t{1} << 30) ||
        height > (int64_t{1} << 30))
        return false;
    const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
    uint64_t row = 0, slice = 0;
    if (tex_is_compressed(format)) {
        const uint64_t blockBytes = tex_bits_per_pixel(format) == 4 ? 8 : 16;
        row = (w + 3) / 4 * blockBytes;
        slice = row * ((h + 3) / 4);
    } else {
        switch (format) {
            case R8G8_B8G8_UNORM:
            case G8R8_G8B8_UNORM:
            case YUY2:
                row = (w + 1) / 2 * 4;
                slice = row * h;
                break;
            case Y210:
            case Y216:
                row = (w + 1) / 2 * 8;
                slice = row * h;
                break;
            case NV12:
            case OPAQUE_420:
                row = (w + 1) / 2 * 2;
                slice = row * (h + (h + 1) / 2);
                break;
            case P010:
            case P016:
                row = (w + 1) / 2 * 4;
                slice = row * (h + (h + 1) / 2);
                break;
            case NV11:
                row = (w + 3) / 4 * 4;
                slice = row * h * 2;
                break;
            case P208:
                row = (w + 1) / 2 * 2;
                slice = row * h * 2;
                break;
            case V208:
                row = w;
                slice = row * (h + (h + 1) / 2 * 2);
                break;
            case V408:
                row = w;
                slice = row * (h + h / 2 * 4);
                break;
            default: {
                const uint64_t bpp = static_cast<uint64_t>(tex_bits_per_pixel(format));
                if (bpp == 0) return false;
                row = (w * bpp + 7) / 8;
                slice = row * h;
            }
        }
    }
    *rowPitch = row;
    *slicePitch = slice;
    return true;
}

}  // namespace lm
