// PNG decoder: lm_png_info, lm_png_decode, lm_png_decode_ex, lm_png_extract_icc.
//
// Variants: every PNG that libspng reads (all colour types, bit depths 1-16, interlaced).
// The own fast path takes non-interlaced grey, RGB, grey+alpha and RGBA at 8 or 16 bits and
// 8-bit palette pictures; everything else, and every file it fails on except for lack of
// memory, goes to libspng. Header facts and the ICC profile always come from libspng.
// Limits: sides 1 to 1,048,576 and width x height x 4 at most 2^30 on both paths; libspng also
// refuses sides over 65,536, chunks over 16 MiB and more than 32 MiB of cached chunks; the fast
// path refuses an inflated image over 1.25 GiB (the file then goes to libspng).
// Memory: the fast path inflates the whole stream at once (libdeflate) into the picture it
// returns, 8-bit kinds into its tail, so a 24-megapixel RGB photo costs the picture, its joined
// IDAT data and nothing else; only 16-bit RGB(A) and grey+alpha need a separate inflate buffer.
//
// Index:
//   [SECTION] Chunk walk
//   [SECTION] Unfiltering
//   [SECTION] Conversion to RGBA8
//   [SECTION] Fast path
//   [SECTION] General decoder (libspng)
//   [SECTION] Exports
#include "png/png_decode.h"

#include <libdeflate.h>
#include <spng.h>
#include <sys/mman.h>
#include <tmmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/common.h"
#include "common/resize.h"

namespace lm {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint64_t kMaxInflated = 1342177280ull;  // 1.25 GiB
constexpr size_t kSlack = 64;                     // zero bytes behind rows for vector loads

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

bool type_is(const uint8_t* t, const char* name) {
    return std::memcmp(t, name, 4) == 0;
}

// CRC-32 over the chunk type and data, against the stored big-endian value.
bool crc_ok(const uint8_t* chunk, uint32_t length) {
    const uint32_t crc = libdeflate_crc32(0, chunk + 4, size_t{length} + 4);
    return crc == be32(chunk + 8 + length);
}

}  // namespace

// [SECTION] Chunk walk

PngChunkFacts::PngChunkFacts() {
    std::memset(paletteAlpha, 255, sizeof paletteAlpha);
}

bool png_walk_chunks(const uint8_t* data, size_t size, PngChunkFacts& f) {
    if (!data || size < 33 || std::memcmp(data, kSignature, 8) != 0) return false;
    size_t pos = 8;
    bool first = true;
    bool idatRunOver = false;
    for (;;) {
        // A chunk needs its length, type and CRC. The rule applies before every chunk read,
        // not after IEND: a file may end right behind IEND.
        if (size - pos < 12) return false;
        const uint8_t* c = data + pos;
        const uint32_t length = be32(c);
        if (length > 0x7FFFFFFFu) return false;
        if (size - pos - 12 < length) return false;
        const uint8_t* type = c + 4;
        const uint8_t* body = c + 8;
        if (first) {
            if (!type_is(type, "IHDR") || length != 13 || !crc_ok(c, length)) return false;
            f.width = be32(body);
            f.height = be32(body + 4);
            f.bitDepth = body[8];
            f.colorType = body[9];
            if (body[10] != 0 || body[11] != 0 || body[12] > 1) return false;
            f.interlace = body[12];
            if (f.width == 0 || f.height == 0) return false;
            first = false;
        } else if (type_is(type, "IDAT")) {
            if (!idatRunOver) {
                f.idat.push_back({pos + 8, length});
                f.idatTotal += length;
            }
        } else {
            if (!f.idat.empty()) idatRunOver = true;
            if (type_is(type, "PLTE")) {
                if (length % 3 != 0 || length > 768 || !crc_ok(c, length)) return false;
                std::memcpy(f.palette, body, length);
                f.paletteCount = static_cast<int32_t>(length / 3);
            } else if (type_is(type, "tRNS")) {
                if (!crc_ok(c, length)) return false;
                if (f.colorType == 3) {
                    std::memset(f.paletteAlpha, 255, sizeof f.paletteAlpha);
                    std::memcpy(f.paletteAlpha, body, std::min<uint32_t>(length, 256));
                } else if (f.colorType == 0 && length >= 2) {
                    f.hasKey = true;
                    f.key[0] = be16(body);
                } else if (f.colorType == 2 && length >= 6) {
                    f.hasKey = true;
                    f.key[0] = be16(body);
                    f.key[1] = be16(body + 2);
                    f.key[2] = be16(body + 4);
                }
            } else if (type_is(type, "IEND")) {
                return !f.idat.empty();
            }
        }
        pos += size_t{length} + 12;
    }
}

// [SECTION] Unfiltering

namespace {

void unfilter_scalar(int filter, uint8_t* cur, const uint8_t* prior, size_t n, int bpp) {
    switch (filter) {
        case 1:
            for (size_t i = static_cast<size_t>(bpp); i < n; ++i)
                cur[i] = static_cast<uint8_t>(cur[i] + cur[i - bpp]);
            break;
        case 2:
            for (size_t i = 0; i < n; ++i)
                cur[i] = static_cast<uint8_t>(cur[i] + prior[i]);
            break;
        case 3:
            for (size_t i = 0; i < n; ++i) {
                const int left = i >= static_cast<size_t>(bpp) ? cur[i - bpp] : 0;
                cur[i] = static_cast<uint8_t>(cur[i] + ((left + prior[i]) >> 1));
            }
            break;
        case 4:
            for (size_t i = 0; i < n; ++i) {
                const bool hasLeft = i >= static_cast<size_t>(bpp);
                const int a = hasLeft ? cur[i - bpp] : 0;
                const int b = prior[i];
                const int c = hasLeft ? prior[i - bpp] : 0;
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                cur[i] = static_cast<uint8_t>(cur[i] + pred);
            }
            break;
        default:
            break;
    }
}

// Up is the same for every pixel size: 16 bytes at a time, the tail byte by byte so that no
// write passes the row's end (the next row's filter byte lies there).
void unfilter_up(uint8_t* cur, const uint8_t* prior, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + i), _mm_add_epi8(x, b));
    }
    for (; i < n; ++i)
        cur[i] = static_cast<uint8_t>(cur[i] + prior[i]);
}

// One pixel in the low lanes of a vector. Loads may read up to 2 bytes past the pixel (rows
// have readable bytes behind them; the extra lanes are never stored), stores write exactly
// Bpp bytes so the row's end is never overwritten. Both go through general registers, never
// through memory, so a store is not followed by a load that cannot be forwarded from it.
template <int Bpp>
inline __m128i load_px(const uint8_t* p) {
    if constexpr (Bpp > 4) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else if constexpr (Bpp > 2) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(static_cast<int>(v));
    } else {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return _mm_cvtsi32_si128(v);
    }
}

template <int Bpp>
inline void store_px(uint8_t* p, __m128i v) {
    if constexpr (Bpp == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    } else if constexpr (Bpp == 6) {
        const uint64_t x = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
        const uint32_t lo = static_cast<uint32_t>(x);
        const uint16_t hi = static_cast<uint16_t>(x >> 32);
        std::memcpy(p, &lo, 4);
        std::memcpy(p + 4, &hi, 2);
    } else {
        const uint32_t x = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
        if constexpr (Bpp == 4) {
            std::memcpy(p, &x, 4);
        } else {
            const uint16_t lo = static_cast<uint16_t>(x);
            std::memcpy(p, &lo, 2);
            if constexpr (Bpp == 3) p[2] = static_cast<uint8_t>(x >> 16);
        }
    }
}

template <int Bpp>
void unfilter_sub_sse2(uint8_t* cur, size_t n) {
    __m128i a = _mm_setzero_si128();
    for (size_t i = 0; i < n; i += Bpp) {
        a = _mm_add_epi8(a, load_px<Bpp>(cur + i));
        store_px<Bpp>(cur + i, a);
    }
}

template <int Bpp>
void unfilter_avg_sse2(uint8_t* cur, const uint8_t* prior, size_t n) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (size_t i = 0; i < n; i += Bpp) {
        const __m128i b = load_px<Bpp>(prior + i);
        // _mm_avg_epu8 rounds up; the filter wants (a + b) >> 1.
        const __m128i avg =
            _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(load_px<Bpp>(cur + i), avg);
        store_px<Bpp>(cur + i, a);
    }
}

inline __m128i abs16(__m128i x) {
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}
inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Paeth in 16-bit lanes: left a, up b, upper-left c. The ties go a, then b, then c.
template <int Bpp>
void unfilter_paeth_sse2(uint8_t* cur, const uint8_t* prior, size_t n) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;
    for (size_t i = 0; i < n; i += Bpp) {
        const __m128i b = _mm_unpacklo_epi8(load_px<Bpp>(prior + i), zero);
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(bc);
        const __m128i pb = abs16(ac);
        const __m128i pc = abs16(_mm_add_epi16(bc, ac));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        __m128i pred = select(_mm_cmpeq_epi16(pb, smallest), b, c);
        pred = select(_mm_cmpeq_epi16(pa, smallest), a, pred);
        const __m128i x = _mm_add_epi8(load_px<Bpp>(cur + i), _mm_packus_epi16(pred, pred));
        store_px<Bpp>(cur + i, x);
        a = _mm_unpacklo_epi8(x, zero);
        c = b;
    }
}

template <int Bpp>
void unfilter_vector(int filter, uint8_t* cur, const uint8_t* prior, size_t n) {
    switch (filter) {
        case 1:
            unfilter_sub_sse2<Bpp>(cur, n);
            break;
        case 2:
            unfilter_up(cur, prior, n);
            break;
        case 3:
            unfilter_avg_sse2<Bpp>(cur, prior, n);
            break;
        case 4:
            unfilter_paeth_sse2<Bpp>(cur, prior, n);
            break;
        default:
            break;
    }
}

}  // namespace

bool png_unfilter_row(int filter, uint8_t* cur, const uint8_t* prior, size_t rowBytes, int bpp,
                      bool scalarOnly) {
    if (filter > 4) return false;
    if (filter == 0) return true;
    if (scalarOnly) {
        unfilter_scalar(filter, cur, prior, rowBytes, bpp);
        return true;
    }
    switch (bpp) {
        case 2:
            unfilter_vector<2>(filter, cur, prior, rowBytes);
            break;
        case 3:
            unfilter_vector<3>(filter, cur, prior, rowBytes);
            break;
        case 4:
            unfilter_vector<4>(filter, cur, prior, rowBytes);
            break;
        case 6:
            unfilter_vector<6>(filter, cur, prior, rowBytes);
            break;
        case 8:
            unfilter_vector<8>(filter, cur, prior, rowBytes);
            break;
        default:
            if (filter == 2)
                unfilter_up(cur, prior, rowBytes);
            else
                unfilter_scalar(filter, cur, prior, rowBytes, bpp);
            break;
    }
    return true;
}

bool png_unfilter(uint8_t* buf, size_t rowBytes, uint32_t height, int bpp, bool compact,
                  bool scalarOnly) {
    // The row above the first is all zeros; the slack lets vector loads run past its end.
    std::unique_ptr<uint8_t, decltype(&std::free)> zero(
        static_cast<uint8_t*>(std::calloc(rowBytes + kSlack, 1)), &std::free);
    if (!zero) throw std::bad_alloc();
    const size_t stride = rowBytes + 1;
    const uint8_t* prior = zero.get();
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = buf + size_t{y} * stride;
        uint8_t* cur = row + 1;
        if (!png_unfilter_row(row[0], cur, prior, rowBytes, bpp, scalarOnly)) return false;
        if (compact) {
            // Row y moves down by y + 1 bytes while it is still in cache; its new place never
            // reaches the next row, which is what the next iteration reads.
            uint8_t* dst = buf + size_t{y} * rowBytes;
            std::memmove(dst, cur, rowBytes);
            prior = dst;
        } else {
            prior = cur;
        }
    }
    return true;
}

// [SECTION] Conversion to RGBA8

void png_reduce16_row(const uint8_t* src, uint8_t* dst, size_t samples, bool scalarOnly) {
    size_t i = 0;
    if (!scalarOnly) {
        // round(v * 255 / 65535) = (v * 255 + 32895) >> 16, in 16-bit lanes: the high half of
        // v * 255, plus one when the low half carries over on adding 32895 (low > 32640).
        const __m128i k255 = _mm_set1_epi16(255);
        const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
        const __m128i limit = _mm_set1_epi16(static_cast<short>(32640 - 32768));
        auto reduce8 = [&](__m128i be) {
            const __m128i v = _mm_or_si128(_mm_slli_epi16(be, 8), _mm_srli_epi16(be, 8));
            const __m128i hi = _mm_mulhi_epu16(v, k255);
            const __m128i lo = _mm_mullo_epi16(v, k255);
            const __m128i carry = _mm_cmpgt_epi16(_mm_xor_si128(lo, flip), limit);
            return _mm_sub_epi16(hi, carry);
        };
        for (; i + 16 <= samples; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                             _mm_packus_epi16(reduce8(a), reduce8(b)));
        }
    }
    for (; i < samples; ++i)
        dst[i] = png_reduce16(be16(src + 2 * i));
}

void png_expand_rgb8_row(const uint8_t* src, uint8_t* dst, size_t pixels, bool scalarOnly) {
    size_t x = 0;
    if (!scalarOnly) {
        // Four pixels a step; the 16-byte load reads 4 bytes past the 12 it uses, so the
        // loop stops while 16 bytes remain readable inside the row.
        const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        for (; x + 6 <= pixels; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x),
                             _mm_or_si128(_mm_shuffle_epi8(v, spread), opaque));
        }
    }
    for (; x < pixels; ++x) {
        dst[4 * x] = src[3 * x];
        dst[4 * x + 1] = src[3 * x + 1];
        dst[4 * x + 2] = src[3 * x + 2];
        dst[4 * x + 3] = 255;
    }
}

namespace {

// What turns one unfiltered row into RGBA8. `narrow` holds a row reduced to 8 bits.
struct ConvertJob {
    const PngChunkFacts* f;
    uint32_t paletteRgba[256];
    uint8_t* narrow;
};

void convert_row(const ConvertJob& j, const uint8_t* s, uint8_t* d) {
    const PngChunkFacts& f = *j.f;
    const uint32_t w = f.width;
    const bool sixteen = f.bitDepth == 16;
    // The photographic kinds (RGB and RGBA without a colour key) take the vector routines.
    if (f.colorType == 6 && sixteen) {
        png_reduce16_row(s, d, size_t{w} * 4);
        return;
    }
    if (f.colorType == 2 && !f.hasKey) {
        if (sixteen) {
            png_reduce16_row(s, j.narrow, size_t{w} * 3);
            s = j.narrow;
        }
        png_expand_rgb8_row(s, d, w);
        return;
    }
    switch (f.colorType) {
        case 0:
            for (uint32_t x = 0; x < w; ++x, d += 4) {
                uint32_t v;
                uint8_t g;
                if (sixteen) {
                    v = be16(s + 2 * x);
                    g = png_reduce16(v);
                } else {
                    v = s[x];
                    g = static_cast<uint8_t>(v);
                }
                d[0] = d[1] = d[2] = g;
                d[3] = (f.hasKey && v == f.key[0]) ? 0 : 255;
            }
            break;
        case 2:
            for (uint32_t x = 0; x < w; ++x, d += 4) {
                uint32_t r, g, b;
                if (sixteen) {
                    const uint8_t* p = s + 6 * size_t{x};
                    r = be16(p), g = be16(p + 2), b = be16(p + 4);
                    d[0] = png_reduce16(r), d[1] = png_reduce16(g), d[2] = png_reduce16(b);
                } else {
                    const uint8_t* p = s + 3 * size_t{x};
                    r = p[0], g = p[1], b = p[2];
                    d[0] = p[0], d[1] = p[1], d[2] = p[2];
                }
                d[3] = (f.hasKey && r == f.key[0] && g == f.key[1] && b == f.key[2]) ? 0 : 255;
            }
            break;
        case 3:
            for (uint32_t x = 0; x < w; ++x, d += 4)
                std::memcpy(d, &j.paletteRgba[s[x]], 4);
            break;
        case 4:
            for (uint32_t x = 0; x < w; ++x, d += 4) {
                if (sixteen) {
                    const uint8_t* p = s + 4 * size_t{x};
                    d[0] = d[1] = d[2] = png_reduce16(be16(p));
                    d[3] = png_reduce16(be16(p + 2));
                } else {
                    d[0] = d[1] = d[2] = s[2 * size_t{x}];
                    d[3] = s[2 * size_t{x} + 1];
                }
            }
            break;
        default:
            break;
    }
}

int channels_of(uint8_t colorType) {
    switch (colorType) {
        case 0:
        case 3:
            return 1;
        case 4:
            return 2;
        case 2:
            return 3;
        case 6:
            return 4;
        default:
            return 0;
    }
}

bool fast_path_takes(const PngChunkFacts& f) {
    if (f.interlace != 0) return false;
    if (f.colorType == 3) return f.bitDepth == 8 && f.paletteCount > 0;
    return channels_of(f.colorType) > 0 && f.colorType != 3 &&
           (f.bitDepth == 8 || f.bitDepth == 16);
}

// [SECTION] Fast path

struct DeflateFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Picture-sized buffers come from alloc_pixels (common/pixel_pool.h): huge-page aligned and
// pooled between calls, because fresh memory costs more here than inflating it.

// Fits a packed width x height RGBA8 picture into the target, handing the buffer over when no
// reduction is needed.
int32_t fit_packed(MallocBuffer& full, int32_t w, int32_t h, FitSize t, uint8_t** out) {
    if (t.width == w && t.height == h) {
        *out = static_cast<uint8_t*>(full.release());
        return LM_OK;
    }
    MallocBuffer dst;
    dst.p = alloc_pixels(static_cast<size_t>(t.width) * t.height * 4);
    if (!dst.p) return LM_ERR_NO_MEMORY;
    const int32_t st =
        resample_rgba8_into(full.as<uint8_t>(), w, h, dst.as<uint8_t>(), t.width, t.height);
    if (st != LM_OK) return st;
    *out = static_cast<uint8_t*>(dst.release());
    return LM_OK;
}

int32_t fast_decode(const uint8_t* data, const PngChunkFacts& f, int32_t maxW, int32_t maxH,
                    uint8_t** out, int32_t* ow, int32_t* oh) {
    if (!image_size_ok(f.width, f.height, 4)) return LM_ERR_TOO_LARGE;
    const int channels = channels_of(f.colorType);
    const int bpp = channels * f.bitDepth / 8;
    const size_t rowBytes = size_t{f.width} * static_cast<size_t>(bpp);
    const uint64_t inflated = uint64_t{f.height} * (rowBytes + 1);
    if (inflated > kMaxInflated) return LM_ERR_TOO_LARGE;
    // Deflate cannot expand by more than about 1032:1; a stream claiming more is damaged, and
    // checking it here keeps a tiny hostile file from reserving a huge buffer.
    if (inflated / 1032 > f.idatTotal + 64) return LM_ERR_CORRUPT;
    const int32_t w = static_cast<int32_t>(f.width), h = static_cast<int32_t>(f.height);
    const FitSize t = fit_into_box(w, h, maxW, maxH);
    const size_t outBytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    const bool rgba8 = f.colorType == 6 && f.bitDepth == 8;

    // One zlib stream over all IDAT data: taken where it lies when there is one chunk.
    const uint8_t* zdata = data + f.idat[0].offset;
    MallocBuffer joined;
    if (f.idat.size() > 1) {
        joined.p = alloc_pixels(static_cast<size_t>(f.idatTotal));
        if (!joined.p) return LM_ERR_NO_MEMORY;
        uint8_t* p = joined.as<uint8_t>();
        for (const auto& s : f.idat) {
            std::memcpy(p, data + s.offset, s.length);
            p += s.length;
        }
        zdata = joined.as<uint8_t>();
    }

    // Where the filtered rows go. 8-bit RGBA is unfiltered where it lies. Any other kind whose
    // filtered rows are no larger than the RGBA8 picture is inflated into the picture's own
    // tail: row y's RGBA8 ends at 4wy + 4w, which never passes the start of filtered row y + 1,
    // so converting rows front to back (each row first copied out) never overwrites a row not
    // yet read. Only 16-bit RGB(A) and grey+alpha need a buffer of their own.
    MallocBuffer picture, scratch;
    uint8_t* rows = nullptr;
    if (rgba8) {
        picture.p = alloc_pixels(static_cast<size_t>(inflated) + kSlack);
        if (!picture.p) return LM_ERR_NO_MEMORY;
        rows = picture.as<uint8_t>();
    } else {
        picture.p = alloc_pixels(outBytes + kSlack);
        if (!picture.p) return LM_ERR_NO_MEMORY;
        if (inflated <= outBytes) {
            rows = picture.as<uint8_t>() + (outBytes - inflated);
        } else {
            scratch.p = alloc_pixels(static_cast<size_t>(inflated) + kSlack);
            if (!scratch.p) return LM_ERR_NO_MEMORY;
            rows = scratch.as<uint8_t>();
        }
    }
    {
        std::unique_ptr<libdeflate_decompressor, DeflateFree> dec(libdeflate_alloc_decompressor());
        if (!dec) return LM_ERR_NO_MEMORY;
        size_t got = 0;
        const libdeflate_result r =
            libdeflate_zlib_decompress(dec.get(), zdata, static_cast<size_t>(f.idatTotal), rows,
                                       static_cast<size_t>(inflated), &got);
        if (r != LIBDEFLATE_SUCCESS || got != inflated) return LM_ERR_CORRUPT;
    }
    release_pixels(joined.release());

    if (rgba8) {
        // 8-bit RGBA is already the output format. At full size the rows are packed in place
        // and the buffer handed over; reduced, they are resampled straight from the rows.
        std::memset(rows + inflated, 0, kSlack);
        const bool full = t.width == w && t.height == h;
        if (!png_unfilter(rows, rowBytes, f.height, bpp, full)) return LM_ERR_CORRUPT;
        if (full) {
            *out = static_cast<uint8_t*>(picture.release());
        } else {
            MallocBuffer dst;
            dst.p = alloc_pixels(static_cast<size_t>(t.width) * t.height * 4);
            if (!dst.p) return LM_ERR_NO_MEMORY;
            const int32_t st = resample_rgba8_into(rows + 1, w, h, rowBytes + 1, dst.as<uint8_t>(),
                                                   t.width, t.height);
            if (st != LM_OK) return st;
            *out = static_cast<uint8_t*>(dst.release());
        }
        *ow = t.width;
        *oh = t.height;
        return LM_OK;
    }

    // Each row is unfiltered in a small buffer that stays in cache (two of them: this row and
    // the one above) and converted from there, so the image is read once and written once.
    const size_t lineBytes = rowBytes + kSlack;
    std::unique_ptr<uint8_t, decltype(&std::free)> lines(
        static_cast<uint8_t*>(std::calloc(3 * lineBytes, 1)), &std::free);
    if (!lines) return LM_ERR_NO_MEMORY;
    auto job = std::make_unique<ConvertJob>();
    job->f = &f;
    job->narrow = lines.get() + 2 * lineBytes;
    for (int i = 0; i < 256; ++i) {
        uint8_t px[4] = {0, 0, 0, 255};
        if (i < f.paletteCount) {
            std::memcpy(px, f.palette + 3 * i, 3);
            px[3] = f.paletteAlpha[i];
        }
        std::memcpy(&job->paletteRgba[i], px, 4);
    }
    uint8_t* cur = lines.get();
    uint8_t* prior = lines.get() + lineBytes;  // zeros: the row above the first
    uint8_t* dst = picture.as<uint8_t>();
    const size_t outStride = static_cast<size_t>(w) * 4;
    for (uint32_t y = 0; y < f.height; ++y) {
        const uint8_t* row = rows + size_t{y} * (rowBytes + 1);
        std::memcpy(cur, row + 1, rowBytes);
        if (!png_unfilter_row(row[0], cur, prior, rowBytes, bpp)) return LM_ERR_CORRUPT;
        convert_row(*job, cur, dst + size_t{y} * outStride);
        std::swap(cur, prior);
    }
    release_pixels(scratch.release());
    const int32_t fs = fit_packed(picture, w, h, t, out);
    if (fs != LM_OK) return fs;
    *ow = t.width;
    *oh = t.height;
    return LM_OK;
}

// [SECTION] General decoder (libspng)

struct SpngFree {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngFree>;

int32_t map_spng(int e) {
    switch (e) {
        case SPNG_OK:
            return LM_OK;
        case SPNG_EMEM:
            return LM_ERR_NO_MEMORY;
        case SPNG_EOVERFLOW:
        case SPNG_EWIDTH:
        case SPNG_EHEIGHT:
        case SPNG_EUSER_WIDTH:
        case SPNG_EUSER_HEIGHT:
        case SPNG_ECHUNK_LIMITS:
            return LM_ERR_TOO_LARGE;
        case SPNG_EBIT_DEPTH:
        case SPNG_ECOLOR_TYPE:
            return LM_ERR_UNSUPPORTED;
        default:
            return LM_ERR_CORRUPT;
    }
}

// Context with the library's limits over the caller's bytes, and the header read.
int32_t spng_open(const uint8_t* data, size_t size, SpngCtx& ctx, spng_ihdr& ihdr) {
    ctx.reset(spng_ctx_new(0));
    if (!ctx) return LM_ERR_NO_MEMORY;
    if (spng_set_image_limits(ctx.get(), 65536, 65536) != 0 ||
        spng_set_chunk_limits(ctx.get(), 16777216, 33554432) != 0 ||
        spng_set_png_buffer(ctx.get(), data, size) != 0)
        return LM_ERR_INTERNAL;
    const int e = spng_get_ihdr(ctx.get(), &ihdr);
    if (e != 0) return map_spng(e);
    if (ihdr.width == 0 || ihdr.height == 0) return LM_ERR_CORRUPT;
    return LM_OK;
}

int32_t general_decode(const uint8_t* data, size_t size, int32_t maxW, int32_t maxH, uint8_t** out,
                       int32_t* ow, int32_t* oh) {
    SpngCtx ctx;
    spng_ihdr ihdr{};
    int32_t st = spng_open(data, size, ctx, ihdr);
    if (st != LM_OK) return st;
    if (!image_size_ok(ihdr.width, ihdr.height, 4)) return LM_ERR_TOO_LARGE;
    const int32_t w = static_cast<int32_t>(ihdr.width), h = static_cast<int32_t>(ihdr.height);
    size_t need = 0;
    if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &need) != 0) return LM_ERR_CORRUPT;
    if (need != static_cast<size_t>(w) * h * 4) return LM_ERR_INTERNAL;
    MallocBuffer full;
    full.p = alloc_pixels(need);
    if (!full.p) return LM_ERR_NO_MEMORY;
    const int e = spng_decode_image(ctx.get(), full.p, need, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (e != 0) return map_spng(e);
    ctx.reset();
    st = fit_packed(full, w, h, fit_into_box(w, h, maxW, maxH), out);
    if (st != LM_OK) return st;
    const FitSize t = fit_into_box(w, h, maxW, maxH);
    *ow = t.width;
    *oh = t.height;
    return LM_OK;
}

}  // namespace

}  // namespace lm

using namespace lm;

// [SECTION] Exports

extern "C" {

LM_API int32_t lm_png_decode_ex(const uint8_t* data, size_t size, int32_t maxW, int32_t maxH,
                                int32_t flags, uint8_t** out, int32_t* w, int32_t* h) {
    if (out) *out = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    return call_guarded([&]() -> int32_t {
        if (!data || size == 0 || !out || !w || !h) return LM_ERR_ARGUMENT;
        uint8_t* px = nullptr;
        int32_t pw = 0, ph = 0;
        int32_t st = LM_ERR_UNSUPPORTED;
        if ((flags & 1) == 0) {
            auto facts = std::make_unique<PngChunkFacts>();
            if (png_walk_chunks(data, size, *facts) && fast_path_takes(*facts)) {
                st = fast_decode(data, *facts, maxW, maxH, &px, &pw, &ph);
                if (st == LM_ERR_NO_MEMORY) return st;
            }
        }
        if (st != LM_OK) st = general_decode(data, size, maxW, maxH, &px, &pw, &ph);
        if (st != LM_OK) return st;
        *out = px;
        *w = pw;
        *h = ph;
        return LM_OK;
    });
}

LM_API int32_t lm_png_decode(const uint8_t* data, size_t size, int32_t maxW, int32_t maxH,
                             uint8_t** out, int32_t* w, int32_t* h) {
    return lm_png_decode_ex(data, size, maxW, maxH, 0, out, w, h);
}

LM_API int32_t lm_png_info(const uint8_t* data, size_t size, lm_png_info_t* info) {
    return call_guarded([&]() -> int32_t {
        if (!data || size == 0 || !info) return LM_ERR_ARGUMENT;
        SpngCtx ctx;
        spng_ihdr ihdr{};
        const int32_t st = spng_open(data, size, ctx, ihdr);
        if (st != LM_OK) return st;
        spng_trns trns{};
        spng_iccp iccp{};
        const bool trnsPresent = spng_get_trns(ctx.get(), &trns) == 0;
        const bool iccPresent = spng_get_iccp(ctx.get(), &iccp) == 0 && iccp.profile_len > 0;
        lm_png_info_t r{};
        r.width = static_cast<int32_t>(ihdr.width);
        r.height = static_cast<int32_t>(ihdr.height);
        r.bit_depth = ihdr.bit_depth;
        r.color_type = ihdr.color_type;
        r.interlaced = ihdr.interlace_method != 0 ? 1 : 0;
        r.has_alpha = (ihdr.color_type == 4 || ihdr.color_type == 6 || trnsPresent) ? 1 : 0;
        r.has_icc = iccPresent ? 1 : 0;
        *info = r;
        return LM_OK;
    });
}

LM_API int32_t lm_png_extract_icc(const uint8_t* data, size_t size, uint8_t** out,
                                  size_t* outSize) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    return call_guarded([&]() -> int32_t {
        if (!data || size == 0 || !out || !outSize) return LM_ERR_ARGUMENT;
        SpngCtx ctx;
        spng_ihdr ihdr{};
        const int32_t st = spng_open(data, size, ctx, ihdr);
        if (st != LM_OK) return st;
        spng_iccp iccp{};
        if (spng_get_iccp(ctx.get(), &iccp) != 0 || !iccp.profile || iccp.profile_len == 0)
            return LM_OK;
        return copy_out(iccp.profile, iccp.profile_len, out, outSize);
    });
}

}  // extern "C"
