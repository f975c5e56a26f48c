// DDS reader.
//
// Supports: the DX10 extension header (any DXGI format of the table except palette formats;
// 1-D, 2-D, cube and volume resources; arrays; the alpha mode of misc flags 2) and the legacy
// header with four-character codes (DXT1..DXT5, ATI1/ATI2, BC4U/BC4S/BC5U/BC5S, RGBG, GRGB,
// YUY2, and the D3DFMT numbers 36, 110..116) or bit masks (32-bit RGBA/BGRA/BGRX/RGBX,
// R10G10B10A2 in either mask order, R16G16, R32; 24-bit RGB and BGR; 16-bit 565, 5551, 555,
// 4444, 444; 8-bit luminance and alpha; 16-bit luminance, luminance-alpha 8:8; 8-bit
// luminance-alpha 4:4; bump formats V8U8, Q8W8V8U8, V16U16).
// Legacy cube maps need all six faces. DXT2 and DXT4 are marked premultiplied; formats without
// stored alpha bits (X8R8G8B8, X1R5G5B5 ...) are marked opaque.
// Conversions on load: 24-bit pixels become R8G8B8A8 (alpha 255), luminance-alpha becomes
// R8G8B8A8 grey with alpha; everything else is copied as stored.
// Limits: the reader's sizes and data checks run before any allocation (tex_check_metadata);
// a mip count beyond the full chain, missing pixel data or inconsistent headers are -4;
// unknown pixel formats, partial cube maps and volume arrays are -5.
#include <cstring>

#include "tex/tex_format.h"
#include "tex/tex_reader.h"

namespace lm {

namespace {

constexpr uint32_t kMagic = 0x20534444;  // "DDS "
constexpr size_t kHeaderEnd = 128;       // magic + 124-byte header
constexpr size_t kDx10End = 148;

constexpr uint32_t kFlagVolume = 0x800000;  // DDSD_DEPTH
constexpr uint32_t kCaps2Cube = 0x200;
constexpr uint32_t kCaps2AllFaces = 0xFC00;

constexpr uint32_t kPfAlphaPixels = 0x1, kPfAlpha = 0x2, kPfFourCC = 0x4, kPfPal8 = 0x20,
                   kPfRgb = 0x40, kPfLuminance = 0x20000, kPfBumpDuDv = 0x80000;

constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// How stored legacy pixels become the texture's format.
enum class Conv {
    None,
    Bgr24,  // B,G,R bytes -> R8G8B8A8, alpha 255
    Rgb24,  // R,G,B bytes -> R8G8B8A8, alpha 255
    A8L8,   // L,A bytes -> grey R8G8B8A8 with alpha
    A4L4,   // one byte, luminance low nibble -> grey R8G8B8A8 with alpha
};

struct Parsed {
    TexMetadata meta;
    Conv conv = Conv::None;
    int32_t sourceBitsPerPixel = 0;  // of the stored pixels when they are converted
    size_t dataOffset = 0;
};

struct LegacyFormat {
    int32_t format = dxgi::UNKNOWN;
    Conv conv = Conv::None;
    int32_t sourceBits = 0;
    bool noAlpha = false;
    bool premultiplied = false;
};

bool Masks(const uint8_t* pf, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return U32(pf + 16) == r && U32(pf + 20) == g && U32(pf + 24) == b && U32(pf + 28) == a;
}

// pf points at the 32-byte pixel format: size, flags, fourCC, bit count, R, G, B, A masks.
LegacyFormat FromPixelFormat(const uint8_t* pf) {
    using namespace dxgi;
    const uint32_t flags = U32(pf + 4), cc = U32(pf + 8), bits = U32(pf + 12);
    LegacyFormat r;
    if (flags & kPfFourCC) {
        switch (cc) {
            case FourCC('D', 'X', 'T', '1'):
                r.format = BC1_UNORM;
                break;
            case FourCC('D', 'X', 'T', '2'):
                r.format = BC2_UNORM;
                r.premultiplied = true;
                break;
            case FourCC('D', 'X', 'T', '3'):
                r.format = BC2_UNORM;
                break;
            case FourCC('D', 'X', 'T', '4'):
                r.format = BC3_UNORM;
                r.premultiplied = true;
                break;
            case FourCC('D', 'X', 'T', '5'):
                r.format = BC3_UNORM;
                break;
            case FourCC('A', 'T', 'I', '1'):
            case FourCC('B', 'C', '4', 'U'):
                r.format = BC4_UNORM;
                break;
            case FourCC('B', 'C', '4', 'S'):
                r.format = BC4_SNORM;
                break;
            case FourCC('A', 'T', 'I', '2'):
            case FourCC('B', 'C', '5', 'U'):
                r.format = BC5_UNORM;
                break;
            case FourCC('B', 'C', '5', 'S'):
                r.format = BC5_SNORM;
                break;
            case FourCC('R', 'G', 'B', 'G'):
                r.format = R8G8_B8G8_UNORM;
                break;
            case FourCC('G', 'R', 'G', 'B'):
                r.format = G8R8_G8B8_UNORM;
                break;
            case FourCC('Y', 'U', 'Y', '2'):
                r.format = YUY2;
                break;
            case 36:
                r.format = R16G16B16A16_UNORM;
                break;
            case 110:
                r.format = R16G16B16A16_SNORM;
                break;
            case 111:
                r.format = R16_FLOAT;
                break;
            case 112:
                r.format = R16G16_FLOAT;
                break;
            case 113:
                r.format = R16G16B16A16_FLOAT;
                break;
            case 114:
                r.format = R32_FLOAT;
                break;
            case 115:
                r.format = R32G32_FLOAT;
                break;
            case 116:
                r.format = R32G32B32A32_FLOAT;
                break;
            default:
                break;
        }
        return r;
    }
    if (flags & kPfPal8) return r;  // palette textures are not supported
    if (flags & kPfRgb) {
        switch (bits) {
            case 32:
                if (Masks(pf, 0xFF, 0xFF00, 0xFF0000, 0xFF000000))
                    r.format = R8G8B8A8_UNORM;
                else if (Masks(pf, 0xFF, 0xFF00, 0xFF0000, 0)) {
                    r.format = R8G8B8A8_UNORM;
                    r.noAlpha = true;
                } else if (Masks(pf, 0xFF0000, 0xFF00, 0xFF, 0xFF000000))
                    r.format = B8G8R8A8_UNORM;
                else if (Masks(pf, 0xFF0000, 0xFF00, 0xFF, 0))
                    r.format = B8G8R8X8_UNORM;
                // Older writers stored R10G10B10A2 with the red and blue masks swapped.
                else if (Masks(pf, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000) ||
                         Masks(pf, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000))
                    r.format = R10G10B10A2_UNORM;
                else if (Masks(pf, 0xFFFF, 0xFFFF0000, 0, 0))
                    r.format = R16G16_UNORM;
                else if (Masks(pf, 0xFFFFFFFF, 0, 0, 0))
                    r.format = R32_FLOAT;
                break;
            case 24:
                if (Masks(pf, 0xFF0000, 0xFF00, 0xFF, 0)) {
                    r.format = R8G8B8A8_UNORM;
                    r.conv = Conv::Bgr24;
                    r.sourceBits = 24;
                } else if (Masks(pf, 0xFF, 0xFF00, 0xFF0000, 0)) {
                    r.format = R8G8B8A8_UNORM;
                    r.conv = Conv::Rgb24;
                    r.sourceBits = 24;
                }
                break;
            case 16:
                if (Masks(pf, 0x7C00, 0x3E0, 0x1F, 0x8000))
                    r.format = B5G5R5A1_UNORM;
                else if (Masks(pf, 0xF800, 0x7E0, 0x1F, 0))
                    r.format = B5G6R5_UNORM;
                else if (Masks(pf, 0x7C00, 0x3E0, 0x1F, 0)) {
                    r.format = B5G5R5A1_UNORM;
                    r.noAlpha = true;
                } else if (Masks(pf, 0xF00, 0xF0, 0xF, 0xF000))
                    r.format = B4G4R4A4_UNORM;
                else if (Masks(pf, 0xF00, 0xF0, 0xF, 0)) {
                    r.format = B4G4R4A4_UNORM;
                    r.noAlpha = true;
                }
                break;
            default:
                break;
        }
        return r;
    }
    if (flags & kPfLuminance) {
        if (bits == 8 && Masks(pf, 0xFF, 0, 0, 0))
            r.format = R8_UNORM;
        else if (bits == 16 && Masks(pf, 0xFFFF, 0, 0, 0))
            r.format = R16_UNORM;
        else if (bits == 16 && U32(pf + 16) == 0xFF && U32(pf + 28) == 0xFF00) {
            r.format = R8G8B8A8_UNORM;
            r.conv = Conv::A8L8;
            r.sourceBits = 16;
        } else if (bits == 8 && U32(pf + 16) == 0x0F && U32(pf + 28) == 0xF0) {
            r.format = R8G8B8A8_UNORM;
            r.conv = Conv::A4L4;
            r.sourceBits = 8;
        }
        return r;
    }
    if ((flags & kPfAlpha) && bits == 8 && U32(pf + 28) == 0xFF) {
        r.format = A8_UNORM;
        return r;
    }
    if (flags & kPfBumpDuDv) {
        if (bits == 16 && Masks(pf, 0xFF, 0xFF00, 0, 0))
            r.format = R8G8_SNORM;
        else if (bits == 32 && Masks(pf, 0xFF, 0xFF00, 0xFF0000, 0xFF000000))
            r.format = R8G8B8A8_SNORM;
        else if (bits == 32 && Masks(pf, 0xFFFF, 0xFFFF0000, 0, 0))
            r.format = R16G16_SNORM;
        return r;
    }
    (void)kPfAlphaPixels;
    return r;
}

int32_t Parse(const uint8_t* data, size_t size, Parsed* out) {
    if (size < kHeaderEnd || U32(data) != kMagic) return LM_ERR_CORRUPT;
    const uint8_t* h = data + 4;
    if (U32(h) != 124 || U32(h + 72) != 32) return LM_ERR_CORRUPT;
    const uint32_t flags = U32(h + 4), height = U32(h + 8), width = U32(h + 12);
    const uint32_t depth = U32(h + 20), mips = U32(h + 24);
    const uint8_t* pf = h + 72;
    const uint32_t caps2 = U32(h + 108);

    TexMetadata& m = out->meta;
    m = TexMetadata();
    m.width = width;
    m.height = height;
    m.mipLevels = mips == 0 ? 1 : mips;

    if ((U32(pf + 4) & kPfFourCC) && U32(pf + 8) == FourCC('D', 'X', '1', '0')) {
        if (size < kDx10End) return LM_ERR_CORRUPT;
        const uint8_t* x = data + kHeaderEnd;
        const uint32_t format = U32(x), dimension = U32(x + 4), misc = U32(x + 8);
        const uint32_t arraySize = U32(x + 12), misc2 = U32(x + 16);
        if (arraySize == 0) return LM_ERR_CORRUPT;
        if (format > 0x7FFFFFFF || !tex_format_known(static_cast<int32_t>(format)) ||
            tex_is_palettized(static_cast<int32_t>(format)))
            return LM_ERR_UNSUPPORTED;
        m.format = static_cast<int32_t>(format);
        m.miscFlags = misc & kTexMiscCube;
        m.miscFlags2 = misc2;
        m.arraySize = arraySize;
        switch (dimension) {
            case kTexDim1D:
                if ((flags & 0x2) && height != 1) return LM_ERR_CORRUPT;
                m.height = 1;
                m.depth = 1;
                m.miscFlags = 0;
                break;
            case kTexDim2D:
                if (m.IsCube()) m.arraySize *= 6;  // the header counts cubes
                m.depth = 1;
                break;
            case kTexDim3D:
                if (!(flags & kFlagVolume)) return LM_ERR_CORRUPT;
                if (arraySize > 1) return LM_ERR_UNSUPPORTED;
                m.depth = depth;
                m.miscFlags = 0;
                break;
            default:
                return LM_ERR_CORRUPT;
        }
        m.dimension = static_cast<int32_t>(dimension);
        out->dataOffset = kDx10End;
        return LM_OK;
    }

    const LegacyFormat lf = FromPixelFormat(pf);
    if (lf.format == dxgi::UNKNOWN) return LM_ERR_UNSUPPORTED;
    m.format = lf.format;
    if (flags & kFlagVolume) {
        m.dimension = kTexDim3D;
        m.depth = depth;
    } else if (caps2 & kCaps2Cube) {
        // Cube maps with missing faces have no place in an array of six.
        if ((caps2 & kCaps2AllFaces) != kCaps2AllFaces) return LM_ERR_UNSUPPORTED;
        m.arraySize = 6;
        m.miscFlags = kTexMiscCube;
    }
    if (lf.premultiplied) m.SetAlphaMode(kAlphaPremultiplied);
    if (lf.noAlpha) m.SetAlphaMode(kAlphaOpaque);
    out->conv = lf.conv;
    out->sourceBitsPerPixel = lf.sourceBits;
    out->dataOffset = kHeaderEnd;
    return LM_OK;
}

void ConvertRow(Conv conv, const uint8_t* s, int32_t width, uint8_t* d) {
    for (int32_t x = 0; x < width; ++x, d += 4) {
        switch (conv) {
            case Conv::Bgr24:
                d[0] = s[x * 3 + 2];
                d[1] = s[x * 3 + 1];
                d[2] = s[x * 3];
                d[3] = 255;
                break;
            case Conv::Rgb24:
                d[0] = s[x * 3];
                d[1] = s[x * 3 + 1];
                d[2] = s[x * 3 + 2];
                d[3] = 255;
                break;
            case Conv::A8L8:
                d[0] = d[1] = d[2] = s[x * 2];
                d[3] = s[x * 2 + 1];
                break;
            case Conv::A4L4:
                d[0] = d[1] = d[2] = static_cast<uint8_t>((s[x] & 15) * 17);
                d[3] = static_cast<uint8_t>((s[x] >> 4) * 17);
                break;
            case Conv::None:
                break;
        }
    }
}

}  // namespace

int32_t dds_read_metadata(const uint8_t* data, size_t size, TexMetadata* meta) {
    Parsed p;
    const int32_t st = Parse(data, size, &p);
    if (st == LM_OK) *meta = p.meta;
    return st;
}

int32_t dds_load(const uint8_t* data, size_t size, TexData* out) {
    Parsed p;
    int32_t st = Parse(data, size, &p);
    if (st != LM_OK) return st;
    if (p.meta.mipLevels > tex_full_mip_count(p.meta)) return LM_ERR_CORRUPT;
    // The size limits hold before anything is allocated.
    st = tex_check_metadata(p.meta, 0, 0);
    if (st != LM_OK) return st;
    out->meta = p.meta;

    // Bytes the stored pixels need: the format's own pitches, or the source pitch of a
    // converted legacy layout.
    const size_t available = size - p.dataOffset;
    if (p.conv == Conv::None) {
        uint64_t needed = 0;
        // Same walk as Allocate, without allocating: the total is at most 2^30 already.
        const bool volume = p.meta.dimension == kTexDim3D;
        int64_t items = volume ? 1 : p.meta.arraySize;
        for (int64_t item = 0; item < items; ++item) {
            int64_t w = p.meta.width, h = p.meta.height, d = volume ? p.meta.depth : 1;
            for (int64_t level = 0; level < p.meta.mipLevels; ++level) {
                uint64_t row, slice;
                if (!tex_compute_pitch(p.meta.format, w, h, &row, &slice)) return LM_ERR_TOO_LARGE;
                needed += slice * static_cast<uint64_t>(d);
                w = w > 1 ? w / 2 : 1;
                h = h > 1 ? h / 2 : 1;
                d = d > 1 ? d / 2 : 1;
            }
        }
        if (needed > available) return LM_ERR_CORRUPT;
        st = out->Allocate();
        if (st != LM_OK) return st;
        std::memcpy(out->storage.p, data + p.dataOffset, out->storageBytes);
        return LM_OK;
    }

    st = out->Allocate();
    if (st != LM_OK) return st;
    const uint8_t* src = data + p.dataOffset;
    const uint8_t* end = data + size;
    for (TexImage& img : out->images) {
        const size_t srcRow = static_cast<size_t>(img.width) * p.sourceBitsPerPixel / 8;
        if (static_cast<size_t>(end - src) / srcRow < static_cast<size_t>(img.height))
            return LM_ERR_CORRUPT;
        for (int32_t y = 0; y < img.height; ++y, src += srcRow)
            ConvertRow(p.conv, src, img.width, img.pixels + img.rowPitch * y);
    }
    return LM_OK;
}

}  // namespace lm
