// The texture handle and its exports: opening DDS, TGA and Radiance HDR files from memory, the
// info record, one subresource as RGBA8 or RGBA32F, and DXGI format names. (OpenEXR files open
// in tex_exr.cpp, which the thumbnail plug-in leaves out.)
//
// Limits: sides, depth and array size at most 16,384, at most 32 mips, all subresources at most
// 2^30 bytes, checked from the headers before anything is decoded; an input must carry at least
// 1/8 (DDS), 1/128 (run-length TGA), 1/4 (other TGA) or 1/256 (HDR) of its decoded size.
// Index:
//   [SECTION] Subresource layout and limits
//   [SECTION] Conversion rules
//   [SECTION] Band conversion
//   [SECTION] Exports
#include "tex/tex_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tex/tex_convert.h"
#include "tex/tex_format.h"

namespace lm {

// [SECTION] Subresource layout and limits

namespace {

constexpr int64_t kMaxTexSide = 16384;
constexpr int64_t kMaxMips = 32;
constexpr uint64_t kMaxTexBytes = uint64_t{1} << 30;

int64_t Half(int64_t v) {
    return std::max<int64_t>(v / 2, 1);
}

}  // namespace

int64_t tex_full_mip_count(const TexMetadata& m) {
    int64_t side = std::max(m.width, m.height);
    if (m.dimension == kTexDim3D) side = std::max(side, m.depth);
    int64_t n = 1;
    while (side > 1) {
        side /= 2;
        ++n;
    }
    return n;
}

int32_t tex_check_metadata(const TexMetadata& m, uint64_t inputSize, uint64_t ratio) {
    if (m.width <= 0 || m.height <= 0 || m.depth <= 0 || m.arraySize <= 0 || m.mipLevels <= 0)
        return LM_ERR_CORRUPT;
    if (m.width > kMaxTexSide || m.height > kMaxTexSide || m.depth > kMaxTexSide ||
        m.arraySize > kMaxTexSide || m.mipLevels > kMaxMips)
        return LM_ERR_TOO_LARGE;
    uint64_t total = 0;
    int64_t w = m.width, h = m.height, d = m.depth;
    for (int64_t level = 0; level < m.mipLevels; ++level) {
        uint64_t row, slice;
        if (!tex_compute_pitch(m.format, w, h, &row, &slice)) return LM_ERR_TOO_LARGE;
        // slice <= 2^62 / ... : w, h <= 16384 keep slice far below 2^40, d <= 16384.
        total += slice * static_cast<uint64_t>(d);
        if (total > kMaxTexBytes) return LM_ERR_TOO_LARGE;
        w = Half(w);
        h = Half(h);
        d = Half(d);
    }
    total *= static_cast<uint64_t>(m.arraySize);  // <= 2^30 * 2^14, no overflow
    if (total > kMaxTexBytes) return LM_ERR_TOO_LARGE;
    if (ratio != 0 && total / ratio > inputSize) return LM_ERR_CORRUPT;
    return LM_OK;
}

int32_t TexData::Allocate() {
    const TexMetadata& m = meta;
    images.clear();
    const bool volume = m.dimension == kTexDim3D;
    const int64_t items = volume ? 1 : m.arraySize;
    uint64_t offset = 0;
    for (int64_t item = 0; item < items; ++item) {
        int64_t w = m.width, h = m.height, d = volume ? m.depth : 1;
        for (int64_t level = 0; level < m.mipLevels; ++level) {
            uint64_t row, slice;
            if (!tex_compute_pitch(m.format, w, h, &row, &slice)) return LM_ERR_TOO_LARGE;
            for (int64_t z = 0; z < d; ++z) {
                TexImage img;
                img.width = static_cast<int32_t>(w);
                img.height = static_cast<int32_t>(h);
                img.format = m.format;
                img.rowPitch = row;
                img.slicePitch = slice;
                img.pixels = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(offset));
                images.push_back(img);
                offset += slice;
                if (offset > kMaxTexBytes) return LM_ERR_TOO_LARGE;
            }
            w = Half(w);
            h = Half(h);
            d = Half(d);
        }
    }
    MallocBuffer block(offset);
    if (!block.p) return LM_ERR_NO_MEMORY;
    storage.p = block.release();
    storageBytes = offset;
    for (TexImage& img : images)
        img.pixels = storage.as<uint8_t>() + reinterpret_cast<uintptr_t>(img.pixels);
    return LM_OK;
}

const TexImage* TexData::Image(int64_t mip, int64_t item, int64_t slice) const {
    const TexMetadata& m = meta;
    if (mip < 0 || mip >= m.mipLevels || item < 0 || slice < 0) return nullptr;
    size_t index;
    if (m.dimension == kTexDim3D) {
        if (item != 0) return nullptr;
        int64_t before = 0, d = m.depth;
        for (int64_t level = 0; level < mip; ++level) {
            before += d;
            d = Half(d);
        }
        if (slice >= d) return nullptr;
        index = static_cast<size_t>(before + slice);
    } else {
        if (item >= m.arraySize || slice != 0) return nullptr;
        index = static_cast<size_t>(item * m.mipLevels + mip);
    }
    if (index >= images.size()) return nullptr;
    const TexImage* img = &images[index];
    return img->pixels ? img : nullptr;
}

// [SECTION] Conversion rules

namespace {

// Typeless -> UNORM, else -> FLOAT, then sRGB -> linear twin.
int32_t ResolveFormat(int32_t stored) {
    int32_t f = tex_make_typeless_unorm(stored);
    if (tex_is_typeless(f, false)) f = tex_make_typeless_float(f);
    return tex_make_linear(f);
}

bool IsFloatHdr(int32_t resolved) {
    using namespace dxgi;
    return resolved == R11G11B10_FLOAT || resolved == R9G9B9E5_SHAREDEXP || resolved == BC6H_UF16 ||
           resolved == BC6H_SF16 || tex_data_type(resolved) == TexDataType::Float;
}

bool IsGrey(int32_t f) {
    switch (f) {
        case 20:
        case 21:
        case 40:
        case 41:
        case 42:
        case 43:
        case 45:
        case 46:
        case 54:
        case 55:
        case 56:
        case 57:
        case 58:
        case 59:
        case 61:
        case 62:
        case 63:
        case 64:
        case 66:
        case 80:
        case 81:
            return true;
        default:
            return false;
    }
}

enum ConvKind { kUnormKind = 0, kFloatKind = 1, kSnormKind = 2, kUintKind = 3, kSintKind = 4 };

struct ConvParams {
    int kind = kUnormKind;
    float scale = 1.0f;
    bool grey = false, opaque = false, premultiplied = false;
    bool wantFloat = false;
    bool direct = false;  // unorm to RGBA8 without a float stage
};

ConvParams WorkOutParams(int32_t f, uint32_t alphaMode, bool wantFloat) {
    ConvParams p;
    const TexDataType t = tex_data_type(f);
    if (IsFloatHdr(f))
        p.kind = kFloatKind;
    else if (t == TexDataType::Snorm)
        p.kind = kSnormKind;
    else if (t == TexDataType::Uint)
        p.kind = kUintKind;
    else if (t == TexDataType::Sint)
        p.kind = kSintKind;
    int bits = tex_bits_per_color(f);
    if (p.kind == kUintKind) {
        if (bits == 0) bits = 1;
        p.scale = bits >= 32 ? std::ldexp(1.0f, -32)
                             : static_cast<float>(1.0 / (std::ldexp(1.0, bits) - 1.0));
    } else if (p.kind == kSintKind) {
        if (bits < 2) bits = 2;
        p.scale = bits >= 32 ? std::ldexp(1.0f, -31)
                             : static_cast<float>(1.0 / (std::ldexp(1.0, bits - 1) - 1.0));
    }
    p.grey = IsGrey(f);
    p.opaque = alphaMode == kAlphaOpaque || !tex_has_alpha(f);
    p.premultiplied = alphaMode == kAlphaPremultiplied;
    p.wantFloat = wantFloat;
    p.direct = !wantFloat && p.kind == kUnormKind;
    return p;
}

// [SECTION] Band conversion

void FinishRgba8Row(uint8_t* row, int32_t w, const ConvParams& p) {
    if (!p.grey && !p.opaque && !p.premultiplied) return;
    for (int32_t x = 0; x < w; ++x) {
        uint8_t* px = row + x * 4;
        if (p.grey) px[1] = px[2] = px[0];
        if (p.opaque) {
            px[3] = 255;
        } else if (p.premultiplied) {
            const uint32_t a = px[3];
            if (a == 0) {
                px[0] = px[1] = px[2] = 0;
            } else {
                for (int c = 0; c < 3; ++c)
                    px[c] =
                        static_cast<uint8_t>(std::min<uint32_t>((a / 2 + px[c] * 255u) / a, 255u));
            }
        }
    }
}

uint8_t Quantize(float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= 1.0f) return 255;
    return static_cast<uint8_t>(x * 255.0f + 0.5f);
}

// Finishes float pixels in place; with `bytes` also writes them as RGBA8 there.
void FinishFloatRow(float* row, int32_t w, const ConvParams& p, uint8_t* bytes) {
    const bool isSigned = p.kind == kSnormKind || p.kind == kSintKind;
    for (int32_t x = 0; x < w; ++x) {
        float* px = row + x * 4;
        if (p.kind == kUintKind || p.kind == kSintKind)
            for (int c = 0; c < 4; ++c)
                px[c] *= p.scale;
        if (p.grey) px[1] = px[2] = px[0];
        if (p.opaque) {
            px[3] = 1.0f;
        } else if (p.premultiplied) {
            const float a = isSigned ? px[3] * 0.5f + 0.5f : px[3];
            if (a > 0.0f) {
                for (int c = 0; c < 3; ++c)
                    px[c] /= a;
            } else {
                px[0] = px[1] = px[2] = 0.0f;
            }
        }
        if (!bytes) continue;
        uint8_t* b = bytes + x * 4;
        if (p.kind == kFloatKind) {
            for (int c = 0; c < 3; ++c)
                b[c] = linear_to_srgb8(px[c]);
            b[3] = Quantize(px[3]);
        } else if (isSigned) {
            for (int c = 0; c < 3; ++c)
                b[c] = Quantize(px[c] * 0.5f + 0.5f);
            b[3] = p.opaque ? 255 : Quantize(px[3] * 0.5f + 0.5f);
        } else {
            for (int c = 0; c < 4; ++c)
                b[c] = Quantize(px[c]);
        }
    }
}

constexpr int32_t kBandRows = 64;

int32_t ConvertBand(const TexImage& img, int32_t f, const ConvParams& p, void* out, int32_t band) {
    const int32_t w = img.width, h = img.height;
    const int32_t y0 = band * kBandRows, y1 = std::min(y0 + kBandRows, h);
    const size_t outRowBytes = static_cast<size_t>(w) * (p.wantFloat ? 16 : 4);
    auto outRow = [&](int32_t y) { return static_cast<uint8_t*>(out) + outRowBytes * y; };
    const bool compressed = tex_is_compressed(f);
    std::vector<float> tmp;  // float stage for RGBA8 output of non-unorm data

    if (compressed) {
        // Bands are 64 rows, a whole number of 4-row block rows.
        for (int32_t by = y0 / 4; by * 4 < y1; ++by) {
            const uint8_t* blocks = img.pixels + img.rowPitch * by;
            const int32_t rows = std::min(4, h - by * 4);
            if (p.direct) {
                tex_decode_block_row_rgba8(f, blocks, w, rows, outRow(by * 4), outRowBytes);
                for (int32_t r = 0; r < rows; ++r)
                    FinishRgba8Row(outRow(by * 4 + r), w, p);
            } else if (p.wantFloat) {
                float* dst = reinterpret_cast<float*>(outRow(by * 4));
                tex_decode_block_row_f32(f, blocks, w, rows, dst, static_cast<size_t>(w) * 4);
                for (int32_t r = 0; r < rows; ++r)
                    FinishFloatRow(reinterpret_cast<float*>(outRow(by * 4 + r)), w, p, nullptr);
            } else {
                tmp.resize(static_cast<size_t>(w) * 16);
                tex_decode_block_row_f32(f, blocks, w, rows, tmp.data(),
                                         static_cast<size_t>(w) * 4);
                for (int32_t r = 0; r < rows; ++r)
                    FinishFloatRow(tmp.data() + static_cast<size_t>(w) * 4 * r, w, p,
                                   outRow(by * 4 + r));
            }
        }
        return LM_OK;
    }
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* src = img.pixels + img.rowPitch * y;
        if (p.direct) {
            tex_unpack_row_rgba8(f, src, w, outRow(y));
            FinishRgba8Row(outRow(y), w, p);
        } else if (p.wantFloat) {
            float* dst = reinterpret_cast<float*>(outRow(y));
            tex_unpack_row_f32(f, src, w, dst);
            FinishFloatRow(dst, w, p, nullptr);
        } else {
            tmp.resize(static_cast<size_t>(w) * 4);
            tex_unpack_row_f32(f, src, w, tmp.data());
            FinishFloatRow(tmp.data(), w, p, outRow(y));
        }
    }
    return LM_OK;
}

int32_t GetPixels(const TexImage& img, uint32_t alphaMode, bool wantFloat, void** out) {
    if (tex_is_palettized(img.format)) return LM_ERR_UNSUPPORTED;
    // Planar and packed YUV layouts are not converted to RGB here.
    if (tex_is_video(img.format)) return LM_ERR_UNSUPPORTED;
    const int32_t f = ResolveFormat(img.format);
    if (f == dxgi::UNKNOWN || tex_is_typeless(f, false)) return LM_ERR_UNSUPPORTED;
    if (!tex_is_compressed(f) && !tex_can_unpack(f)) return LM_ERR_UNSUPPORTED;
    if (!image_size_ok(img.width, img.height, wantFloat ? 16 : 4)) return LM_ERR_TOO_LARGE;
    const ConvParams p = WorkOutParams(f, alphaMode, wantFloat);
    MallocBuffer buf(static_cast<size_t>(img.width) * img.height * (wantFloat ? 16 : 4));
    if (!buf.p) return LM_ERR_NO_MEMORY;
    const int32_t bands = (img.height + kBandRows - 1) / kBandRows;
    void* dst = buf.p;
    const int32_t st =
        parallel_for_bands(bands, [&](int32_t b) { return ConvertBand(img, f, p, dst, b); });
    if (st != LM_OK) return st;
    *out = buf.release();
    return LM_OK;
}

int32_t GetSubresource(const lm_tex* handle, int32_t mip, int32_t item, bool wantFloat, void** out,
                       int32_t* w, int32_t* h) {
    if (!handle || !out || !w || !h) return LM_ERR_ARGUMENT;
    const TexMetadata& m = handle->tex.meta;
    if (mip < 0 || mip >= m.mipLevels || item < 0) return LM_ERR_RANGE;
    const TexImage* img;
    if (m.dimension == kTexDim3D) {
        const int64_t depth = std::max<int64_t>(m.depth >> mip, 1);
        if (item >= depth) return LM_ERR_RANGE;
        img = handle->tex.Image(mip, 0, item);
    } else {
        if (item >= m.arraySize) return LM_ERR_RANGE;
        img = handle->tex.Image(mip, item, 0);
    }
    if (!img) return LM_ERR_RANGE;
    void* px = nullptr;
    const int32_t st = GetPixels(*img, m.AlphaMode(), wantFloat, &px);
    if (st != LM_OK) return st;
    *out = px;
    *w = img->width;
    *h = img->height;
    return LM_OK;
}

bool HintIs(const char* hint, const char* ext) {
    for (size_t i = 0;; ++i) {
        char a = hint[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != ext[i]) return false;
        if (a == 0) return true;
    }
}

int32_t OpenFromMemory(const uint8_t* data, size_t size, const char* extHint, lm_tex** handle) {
    if (!data || !handle || size == 0) return LM_ERR_ARGUMENT;
    int32_t kind = 0;
    TexMetadata meta;
    int32_t st = tex_read_header(data, size, extHint, &kind, &meta);
    if (st != LM_OK) return st;

    auto* tex = new lm_tex;
    tex->kind = kind;
    switch (kind) {
        case kTexDds:
            st = dds_load(data, size, &tex->tex);
            break;
        case kTexHdr:
            st = hdr_load(data, size, &tex->tex);
            break;
        default:
            st = tga_load(data, size, &tex->tex);
            break;
    }
    if (st == LM_OK) st = tex_check_metadata(tex->tex.meta, 0, 0);
    if (st != LM_OK) {
        delete tex;
        return st;
    }
    *handle = tex;
    return LM_OK;
}

}  // namespace

int32_t tex_read_header(const uint8_t* data, size_t size, const char* extHint, int32_t* kindOut,
                        TexMetadata* metaOut) {
    if (!data || size == 0 || !kindOut || !metaOut) return LM_ERR_ARGUMENT;
    int32_t kind;
    if (extHint && HintIs(extHint, ".dds"))
        kind = kTexDds;
    else if (extHint && HintIs(extHint, ".tga"))
        kind = kTexTga;
    else if (extHint && HintIs(extHint, ".hdr"))
        kind = kTexHdr;
    else if (size >= 4 && std::memcmp(data, "DDS ", 4) == 0)
        kind = kTexDds;
    else if (size >= 2 && data[0] == '#' && data[1] == '?')
        kind = kTexHdr;
    else
        kind = kTexTga;

    TexMetadata meta;
    int32_t st;
    uint64_t ratio;
    switch (kind) {
        case kTexDds:
            st = dds_read_metadata(data, size, &meta);
            ratio = 8;
            break;
        case kTexHdr:
            st = hdr_read_metadata(data, size, &meta);
            ratio = 256;
            break;
        default:
            st = tga_read_metadata(data, size, &meta);
            ratio = (size > 2 && (data[2] & 8)) ? 128 : 4;
            break;
    }
    if (st != LM_OK) return st;
    st = tex_check_metadata(meta, size, ratio);
    if (st != LM_OK) return st;
    *kindOut = kind;
    *metaOut = meta;
    return LM_OK;
}

}  // namespace lm

// [SECTION] Exports

extern "C" {

LM_API int32_t lm_tex_open(const uint8_t* data, size_t size, const char* extHint, lm_tex** handle) {
    if (handle) *handle = nullptr;
    return lm::call_guarded([&] { return lm::OpenFromMemory(data, size, extHint, handle); });
}

LM_API int32_t lm_tex_info(const lm_tex* handle, lm_tex_info_t* info) {
    return lm::call_guarded([&]() -> int32_t {
        if (!handle || !info) return LM_ERR_ARGUMENT;
        const lm::TexMetadata& m = handle->tex.meta;
        const int32_t stored = m.format;
        const int32_t resolved = lm::ResolveFormat(stored);
        lm_tex_info_t r;
        r.width = static_cast<int32_t>(m.width);
        r.height = static_cast<int32_t>(m.height);
        r.depth = static_cast<int32_t>(m.depth);
        r.array_size = static_cast<int32_t>(m.arraySize);
        r.mip_levels = static_cast<int32_t>(m.mipLevels);
        r.dxgi_format = stored;
        r.is_cubemap = m.IsCube() ? 1 : 0;
        r.is_volume = m.dimension == lm::kTexDim3D ? 1 : 0;
        r.alpha_mode = static_cast<int32_t>(m.AlphaMode());
        r.is_float_hdr = lm::IsFloatHdr(resolved) ? 1 : 0;
        r.bits_per_pixel = lm::tex_bits_per_pixel(stored);
        r.is_compressed = lm::tex_is_compressed(stored) ? 1 : 0;
        r.is_srgb = lm::tex_is_srgb(stored) ? 1 : 0;
        r.bits_per_channel = lm::tex_bits_per_color(stored);
        r.has_alpha = lm::tex_has_alpha(stored) && m.AlphaMode() != lm::kAlphaOpaque ? 1 : 0;
        r.kind = handle->kind;
        *info = r;
        return LM_OK;
    });
}

LM_API int32_t lm_tex_get_rgba8(const lm_tex* handle, int32_t mip, int32_t item, uint8_t** out,
                                int32_t* w, int32_t* h) {
    if (out) *out = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    return lm::call_guarded([&] {
        void* px = nullptr;
        const int32_t st = lm::GetSubresource(handle, mip, item, false, out ? &px : nullptr, w, h);
        if (st == LM_OK) *out = static_cast<uint8_t*>(px);
        return st;
    });
}

LM_API int32_t lm_tex_get_rgbaf32(const lm_tex* handle, int32_t mip, int32_t item, float** out,
                                  int32_t* w, int32_t* h) {
    if (out) *out = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    return lm::call_guarded([&] {
        void* px = nullptr;
        const int32_t st = lm::GetSubresource(handle, mip, item, true, out ? &px : nullptr, w, h);
        if (st == LM_OK) *out = static_cast<float*>(px);
        return st;
    });
}

LM_API int32_t lm_rgbaf32_to_rgba8(const float* rgba, int32_t w, int32_t h, uint8_t** out) {
    if (out) *out = nullptr;
    return lm::call_guarded([&]() -> int32_t {
        if (!rgba || !out || w <= 0 || h <= 0) return LM_ERR_ARGUMENT;
        if (!lm::image_size_ok(w, h, 4)) return LM_ERR_TOO_LARGE;
        auto* bytes = static_cast<uint8_t*>(lm::alloc_out(static_cast<size_t>(w) * h * 4));
        if (!bytes) return LM_ERR_NO_MEMORY;
        // Linear light with straight alpha, finished as a float texture's pixels are.
        lm::ConvParams p;
        p.kind = lm::kFloatKind;
        const int32_t bands = (h + lm::kBandRows - 1) / lm::kBandRows;
        const int32_t st = lm::parallel_for_bands(bands, [&](int32_t band) -> int32_t {
            std::vector<float> row(static_cast<size_t>(w) * 4);
            const int32_t y1 = std::min(h, (band + 1) * lm::kBandRows);
            for (int32_t y = band * lm::kBandRows; y < y1; ++y) {
                std::copy_n(rgba + static_cast<size_t>(w) * 4 * y, row.size(), row.data());
                lm::FinishFloatRow(row.data(), w, p, bytes + static_cast<size_t>(w) * 4 * y);
            }
            return LM_OK;
        });
        if (st != LM_OK) {
            std::free(bytes);
            return st;
        }
        *out = bytes;
        return LM_OK;
    });
}

LM_API void lm_tex_close(lm_tex* handle) {
    lm::call_guarded([&] {
        delete handle;
        return LM_OK;
    });
}

LM_API const char* lm_dxgi_format_name(int32_t format) {
    return lm::dxgi_format_name(format);
}

}  // extern "C"
