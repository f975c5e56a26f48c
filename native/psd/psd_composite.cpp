// Photoshop merged-image decoder: the composite that Photoshop stores after the layers, turned
// into RGBA8 fitted into a box in one streaming pass.
//
// Variants: raw, PackBits (RLE, 2-byte row lengths in PSD, 4-byte in PSB), ZIP and ZIP with
// prediction (8-, 16- and 32-bit predictors); depth 1 (Bitmap only), 8, 16 and 32 (linear
// float); Bitmap, Grayscale, Indexed colour (8-bit, planar table, transparency index), RGB,
// CMYK, Multichannel, Duotone and Lab. The merged transparency channel is used only when the
// layer count is negative, and then colours are freed from the white matte Photoshop stores.
//
// Limits: the delivered picture passes image_size_ok(x4); ZIP data inflates whole (at most 2^30
// bytes, 2^28 for a reduced picture); the workers' estimated memory stays within 64 MiB.
//
// Index:
//   [SECTION] Plan        - what one call knows before the workers start
//   [SECTION] Rows        - PackBits, samples to floats, prediction undo
//   [SECTION] Pixels      - one row of floats to RGBA8 per colour mode
//   [SECTION] Bands       - one worker's bands, with the streaming area reduction
//   [SECTION] Entry       - checks, data location, start table, workers
#include <emmintrin.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common/common.h"
#include "common/resize.h"
#include "psd/psd.h"

namespace lm {

namespace {

constexpr const char* kIncomplete = "The file is incomplete: it ends before the picture does.";
constexpr int64_t kWorkerBudget = 64 * 1024 * 1024;
constexpr uint64_t kZipLimit = uint64_t{1} << 30;
constexpr uint64_t kZipReducedLimit = uint64_t{1} << 28;

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// [SECTION] Plan

struct Plan {
    const psd_header* f = nullptr;
    int32_t W = 0, H = 0, C = 0, D = 0, mode = 0;
    int32_t N = 0;     // colour channels of the mode
    int32_t used = 0;  // N, plus one when the merged alpha channel is used
    bool alpha = false;
    bool linear = false;
    bool indexed = false;
    size_t rowBytes = 0;
    int32_t tw = 0, th = 0;
    bool reduced = false;
    double r = 1.0;
    int32_t band = 32;
    int32_t bandCount = 0;
    int32_t compression = 0;
    // Raw and ZIP: the planes, C x H rows of rowBytes each.
    const uint8_t* planes = nullptr;
    // RLE: the row-length table, the compressed rows after it, and each band's position in
    // each used channel (relative to rleData).
    const uint8_t* lengths = nullptr;
    int32_t lengthBytes = 2;
    const uint8_t* rleData = nullptr;
    std::vector<uint64_t> starts;
    AreaWeights cols;
    uint8_t* out = nullptr;
    std::atomic<bool> stop{false};
    bool fast8 = false;  // 8-bit bytes pass through unchanged (see rows_pass_through)

    size_t row_length(int32_t c, int32_t s) const {
        const uint8_t* p =
            lengths + (static_cast<size_t>(c) * static_cast<size_t>(H) + static_cast<size_t>(s)) *
                          static_cast<size_t>(lengthBytes);
        return lengthBytes == 2 ? static_cast<size_t>(p[0] << 8 | p[1]) : be32(p);
    }
};

// The per-worker rows, allocated once when the worker starts.
struct Scratch {
    std::vector<float> floats;  // used x W
    std::vector<uint8_t> rle;   // used x rowBytes
    std::vector<uint8_t> rgba;  // W x 4 (reduced only)
    std::vector<float> premul;  // W x 4 (reduced only)
    std::vector<float> sums;    // tw x 4 (reduced only)
    std::vector<float> acc;     // band x tw x 4 (reduced only)
};

// [SECTION] Rows

// PackBits into exactly rowBytes. Output past the row's end is dropped (some writers overshoot
// their last run); a run that needs bytes the row does not store, or a short row, is damage.
bool unpack_bits(const uint8_t* src, size_t len, uint8_t* dst, size_t rowBytes) {
    size_t i = 0, o = 0;
    while (i < len) {
        const int n = static_cast<int8_t>(src[i++]);
        if (n >= 0) {
            const size_t count = static_cast<size_t>(n) + 1;
            if (count > len - i) return false;
            const size_t keep = std::min(count, rowBytes - o);
            std::memcpy(dst + o, src + i, keep);
            o += keep;
            i += count;
        } else if (n != -128) {
            if (i >= len) return false;
            const size_t count = static_cast<size_t>(1 - n);
            const size_t keep = std::min(count, rowBytes - o);
            std::memset(dst + o, src[i++], keep);
            o += keep;
        }
    }
    return o == rowBytes;
}

void row_to_floats(const uint8_t* row, int32_t W, int32_t depth, float* v) {
    switch (depth) {
        case 1:
            for (int32_t x = 0; x < W; ++x)
                v[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0.0f : 1.0f;
            break;
        case 8:
            for (int32_t x = 0; x < W; ++x)
                v[x] = static_cast<float>(row[x]) * 0.003921569f;
            break;
        case 16: {
            const float k = 1.0f / 65535.0f;
            for (int32_t x = 0; x < W; ++x)
                v[x] = static_cast<float>(row[2 * x] << 8 | row[2 * x + 1]) * k;
            break;
        }
        default:
            for (int32_t x = 0; x < W; ++x) {
                const uint32_t u = be32(row + 4 * static_cast<size_t>(x));
                float f;
                std::memcpy(&f, &u, 4);
                v[x] = std::isnan(f) ? 0.0f : f;
            }
            break;
    }
}

// Undoes the ZIP predictor of one row in place; tmp holds 4 x W bytes for 32-bit rows.
void unpredict_row(uint8_t* row, int32_t W, int32_t depth, uint8_t* tmp) {
    const size_t w = static_cast<size_t>(W);
    if (depth == 8) {
        for (size_t i = 1; i < w; ++i)
            row[i] = static_cast<uint8_t>(row[i] + row[i - 1]);
    } else if (depth == 16) {
        unsigned prev = static_cast<unsigned>(row[0] << 8 | row[1]);
        for (size_t i = 1; i < w; ++i) {
            const unsigned v =
                (static_cast<unsigned>(row[2 * i] << 8 | row[2 * i + 1]) + prev) & 0xFFFFu;
            row[2 * i] = static_cast<uint8_t>(v >> 8);
            row[2 * i + 1] = static_cast<uint8_t>(v);
            prev = v;
        }
    } else if (depth == 32) {
        for (size_t i = 1; i < 4 * w; ++i)
            row[i] = static_cast<uint8_t>(row[i] + row[i - 1]);
        // The predictor stores the four byte planes one after another; put samples back.
        for (size_t x = 0; x < w; ++x)
            for (size_t k = 0; k < 4; ++k)
                tmp[4 * x + k] = row[x + k * w];
        std::memcpy(row, tmp, 4 * w);
    }
}

// [SECTION] Pixels

inline float clamp01(float v) {
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

inline uint8_t to_byte(float v) {
    return static_cast<uint8_t>(clamp01(v) * 255.0f + 0.5f);
}

inline float lab_finv(float t) {
    return t > 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12841856f;
}

// Converts one source row (floats per used channel, or the raw byte row for Indexed colour)
// into RGBA8.
void convert_row(const Plan& p, const float* const* v, const uint8_t* indexRow, uint8_t* dst) {
    const int32_t W = p.W;
    if (p.indexed) {
        const uint8_t* t = p.f->color_table;
        const int32_t ti = p.f->transparency_index;
        for (int32_t x = 0; x < W; ++x, dst += 4) {
            const int i = indexRow[x];
            dst[0] = t[i];
            dst[1] = t[256 + i];
            dst[2] = t[512 + i];
            dst[3] = i == ti ? 0 : 255;
        }
        return;
    }
    const int32_t N = p.N;
    const bool lab = p.mode == 9;
    for (int32_t x = 0; x < W; ++x, dst += 4) {
        float c[4];
        for (int32_t k = 0; k < N; ++k)
            c[k] = v[k][x];
        float a = 1.0f;
        if (p.alpha) {
            a = clamp01(v[N][x]);
            if (a > 0.0f) {
                for (int32_t k = 0; k < N; ++k) {
                    // Photoshop flattens transparent pixels over white (mid-grey a/b in Lab).
                    const float m = lab && k > 0 ? 0.5019608f : 1.0f;
                    c[k] = clamp01((c[k] - (1.0f - a) * m) / a);
                }
            } else {
                for (int32_t k = 0; k < N; ++k)
                    c[k] = 0.0f;
            }
        }
        float R, G, B;
        switch (p.mode) {
            case 3:
                R = c[0];
                G = c[1];
                B = c[2];
                break;
            case 4:  // 1.0 means no ink
                R = c[0] * c[3];
                G = c[1] * c[3];
                B = c[2] * c[3];
                break;
            case 9: {
                const float L = 100.0f * c[0];
                const float aa = 255.0f * c[1] - 128.0f;
                const float bb = 255.0f * c[2] - 128.0f;
                const float fy = (L + 16.0f) / 116.0f;
                const float fx = fy + aa / 500.0f;
                const float fz = fy - bb / 200.0f;
                const float X = 0.9642f * lab_finv(fx);
                const float Y = lab_finv(fy);
                const float Z = 0.8249f * lab_finv(fz);
                R = 3.133856f * X - 1.6168667f * Y - 0.4906146f * Z;
                G = -0.9787684f * X + 1.9161415f * Y + 0.033454f * Z;
                B = 0.0719453f * X - 0.2289914f * Y + 1.4052427f * Z;
                break;
            }
            default:  // Grayscale, Duotone, Multichannel, Bitmap
                R = G = B = c[0];
                break;
        }
        if (p.linear) {
            dst[0] = linear_to_srgb8(R);
            dst[1] = linear_to_srgb8(G);
            dst[2] = linear_to_srgb8(B);
        } else {
            dst[0] = to_byte(R);
            dst[1] = to_byte(G);
            dst[2] = to_byte(B);
        }
        dst[3] = to_byte(a);
    }
}

// Whether an 8-bit sample survives byte -> float -> byte unchanged for every value; then opaque
// 8-bit grey and RGB rows can be copied instead of converted, with the same bytes as a result.
bool rows_pass_through() {
    static const bool same = [] {
        for (int b = 0; b < 256; ++b)
            if (to_byte(static_cast<float>(b) * 0.003921569f) != b) return false;
        return true;
    }();
    return same;
}

// [SECTION] Bands

// Alpha-weighted colours of the converted row, once per source pixel (A x c is an exact
// integer in a float), so the column pass is one 4-wide multiply-add per tap.
void premultiply(const Plan& p, Scratch& m) {
    const uint8_t* src = m.rgba.data();
    float* pm = m.premul.data();
    const __m128i zero = _mm_setzero_si128();
    const __m128 colourLanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    const __m128 oneInAlpha = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);
    for (int32_t i = 0; i < p.W; ++i, src += 4, pm += 4) {
        int32_t px;
        std::memcpy(&px, src, 4);
        const __m128i b = _mm_cvtsi32_si128(px);
        const __m128 v = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero));
        // (a, a, a, 1) x (r, g, b, a) = (a r, a g, a b, a)
        const __m128 aaa1 = _mm_or_ps(
            _mm_and_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)), colourLanes), oneInAlpha);
        _mm_storeu_ps(pm, _mm_mul_ps(v, aaa1));
    }
}

// Opaque 8-bit rows straight from the channel bytes: the same floats premultiply() makes of
// (c, c, c, 255), without the RGBA8 row in between.
void premultiply_opaque8(const Plan& p, Scratch& m, const uint8_t* const* rows) {
    float* pm = m.premul.data();
    const uint8_t* g = rows[p.N == 3 ? 1 : 0];
    const uint8_t* b = rows[p.N == 3 ? 2 : 0];
    for (int32_t x = 0; x < p.W; ++x, pm += 4) {
        pm[0] = 255.0f * static_cast<float>(rows[0][x]);
        pm[1] = 255.0f * static_cast<float>(g[x]);
        pm[2] = 255.0f * static_cast<float>(b[x]);
        pm[3] = 255.0f;
    }
}

// Adds one source row s, premultiplied, into the band accumulator (rows y0..y1-1).
void accumulate(const Plan& p, Scratch& m, int32_t s, int32_t y0, int32_t y1) {
    const AreaWeights& cw = p.cols;
    float* sums = m.sums.data();
    for (int32_t x = 0; x < p.tw; ++x) {
        const float* w = &cw.weights[static_cast<size_t>(x) * static_cast<size_t>(cw.taps)];
        const float* q = m.premul.data() + static_cast<size_t>(cw.first[x]) * 4;
        __m128 acc = _mm_setzero_ps();
        for (int32_t i = 0; i < cw.count[x]; ++i, q += 4)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w[i]), _mm_loadu_ps(q)));
        _mm_storeu_ps(sums + 4 * x, acc);
    }
    const double r = p.r;
    const int32_t yFirst = std::max<int32_t>(y0, static_cast<int32_t>(std::floor(s / r)));
    const int32_t yLast = std::min<int32_t>(static_cast<int32_t>(std::floor((s + 1) / r)), y1 - 1);
    const size_t rowFloats = static_cast<size_t>(p.tw) * 4;
    for (int32_t y = yFirst; y <= yLast; ++y) {
        const double overlap = std::min((y + 1) * r, static_cast<double>(s + 1)) -
                               std::max(y * r, static_cast<double>(s));
        if (!(overlap > 0)) continue;
        const float k = static_cast<float>(overlap / r);
        float* a = m.acc.data() + static_cast<size_t>(y - y0) * rowFloats;
        const __m128 kv = _mm_set1_ps(k);
        for (size_t i = 0; i < rowFloats; i += 4)
            _mm_storeu_ps(a + i,
                          _mm_add_ps(_mm_loadu_ps(a + i), _mm_mul_ps(kv, _mm_loadu_ps(sums + i))));
    }
}

void finish_band(const Plan& p, const Scratch& m, int32_t y0, int32_t y1) {
    auto byte = [](float v) {
        v = v < 0 ? 0 : (v > 255 ? 255 : v);
        return static_cast<uint8_t>(v);
    };
    for (int32_t y = y0; y < y1; ++y) {
        const float* a = m.acc.data() + static_cast<size_t>(y - y0) * p.tw * 4;
        uint8_t* d = p.out + static_cast<size_t>(y) * p.tw * 4;
        for (int32_t x = 0; x < p.tw; ++x, a += 4, d += 4) {
            const float sa = a[3];
            if (sa > 0) {
                d[0] = byte(a[0] / sa + 0.5f);
                d[1] = byte(a[1] / sa + 0.5f);
                d[2] = byte(a[2] / sa + 0.5f);
            } else {
                d[0] = d[1] = d[2] = 0;
            }
            d[3] = byte(sa + 0.5f);
        }
    }
}

int32_t decode_band(const Plan& p, Scratch& m, int32_t b) {
    const int32_t y0 = b * p.band;
    const int32_t y1 = std::min(y0 + p.band, p.th);
    int32_t s0 = y0, s1 = y1;
    if (p.reduced) {
        s0 = std::min<int32_t>(static_cast<int32_t>(std::floor(y0 * p.r)), p.H - 1);
        s1 = std::min<int32_t>(static_cast<int32_t>(std::ceil(y1 * p.r)), p.H);
        std::fill(m.acc.begin(), m.acc.end(), 0.0f);
    }
    uint64_t pos[5];
    if (p.compression == 1)
        for (int32_t c = 0; c < p.used; ++c)
            pos[c] = p.starts[static_cast<size_t>(b) * static_cast<size_t>(p.used) +
                              static_cast<size_t>(c)];
    const float* fr[5] = {};
    const uint8_t* rows[5];
    if (!m.floats.empty())
        for (int32_t c = 0; c < p.used; ++c)
            fr[c] = m.floats.data() + static_cast<size_t>(c) * static_cast<size_t>(p.W);
    for (int32_t s = s0; s < s1; ++s) {
        for (int32_t c = 0; c < p.used; ++c) {
            if (p.compression == 1) {
                const size_t len = p.row_length(c, s);
                uint8_t* dst = m.rle.data() + static_cast<size_t>(c) * p.rowBytes;
                if (!unpack_bits(p.rleData + pos[c], len, dst, p.rowBytes)) return LM_ERR_CORRUPT;
                pos[c] += len;
                rows[c] = dst;
            } else {
                rows[c] = p.planes + (static_cast<size_t>(c) * static_cast<size_t>(p.H) +
                                      static_cast<size_t>(s)) *
                                         p.rowBytes;
            }
        }
        uint8_t* dst = p.reduced ? m.rgba.data()
                                 : p.out + static_cast<size_t>(s) * static_cast<size_t>(p.W) * 4;
        if (p.fast8 && p.reduced) {
            premultiply_opaque8(p, m, rows);
        } else if (p.fast8) {
            const int32_t W = p.W;
            if (p.N == 3) {
                for (int32_t x = 0; x < W; ++x) {
                    dst[4 * x] = rows[0][x];
                    dst[4 * x + 1] = rows[1][x];
                    dst[4 * x + 2] = rows[2][x];
                    dst[4 * x + 3] = 255;
                }
            } else {
                for (int32_t x = 0; x < W; ++x) {
                    const uint8_t g = rows[0][x];
                    dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = g;
                    dst[4 * x + 3] = 255;
                }
            }
        } else {
            if (!p.indexed)
                for (int32_t c = 0; c < p.used; ++c)
                    row_to_floats(rows[c], p.W, p.D,
                                  m.floats.data() + static_cast<size_t>(c) * p.W);
            convert_row(p, fr, rows[0], dst);
        }
        if (p.reduced) {
            if (!p.fast8) premultiply(p, m);
            accumulate(p, m, s, y0, y1);
        }
    }
    if (p.reduced) finish_band(p, m, y0, y1);
    return LM_OK;
}

// One worker: bands t, t + n, t + 2n ...; stops early once another worker has failed.
int32_t psd_decode_band(Plan& p, int32_t t, int32_t n) {
    Scratch m;
    const size_t used = static_cast<size_t>(p.used);
    if (!p.indexed && !p.fast8) m.floats.resize(used * static_cast<size_t>(p.W));
    if (p.compression == 1) m.rle.resize(used * p.rowBytes);
    if (p.reduced) {
        m.rgba.resize(static_cast<size_t>(p.W) * 4);
        m.premul.resize(static_cast<size_t>(p.W) * 4);
        m.sums.resize(static_cast<size_t>(p.tw) * 4);
        m.acc.resize(static_cast<size_t>(p.band) * static_cast<size_t>(p.tw) * 4);
    }
    for (int32_t b = t; b < p.bandCount; b += n) {
        if (p.stop.load(std::memory_order_relaxed)) return LM_OK;
        const int32_t st = decode_band(p, m, b);
        if (st != LM_OK) {
            p.stop.store(true, std::memory_order_relaxed);
            return st;
        }
    }
    return LM_OK;
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

// [SECTION] Entry

int32_t psd_decode_composite(const uint8_t* data, size_t size, const psd_header& f, int32_t maxW,
                             int32_t maxH, uint8_t** out, int32_t* w, int32_t* h,
                             const MsgSink* sink) {
    if (!f.has_image_data || f.image_data_offset > size)
        return psd_message(sink, LM_ERR_CORRUPT, "%s", kIncomplete);

    Plan p;
    p.f = &f;
    p.W = f.width;
    p.H = f.height;
    p.C = f.channels;
    p.D = f.depth;
    p.mode = f.color_mode;
    p.indexed = p.mode == 2;
    p.N = (p.mode == 3 || p.mode == 9) ? 3 : (p.mode == 4 ? 4 : 1);

    if (p.mode == 0 && p.D != 1)
        return psd_message(sink, LM_ERR_UNSUPPORTED,
                           "A Bitmap picture with %d bits per channel is not supported.", p.D);
    if (p.mode != 0 && p.D == 1)
        return psd_message(sink, LM_ERR_UNSUPPORTED, "A 1-bit %s picture is not supported.",
                           psd_mode_name(p.mode));
    if (p.indexed && p.D != 8)
        return psd_message(sink, LM_ERR_UNSUPPORTED,
                           "An indexed-colour picture with %d bits per channel is not supported.",
                           p.D);
    if (p.indexed && !f.color_table)
        return psd_message(sink, LM_ERR_CORRUPT, "The indexed-colour picture has no colour table.");
    if (p.C < p.N)
        return psd_message(sink, LM_ERR_CORRUPT, "The %s picture has only %d channels.",
                           psd_mode_name(p.mode), p.C);

    const bool alphaMode = p.mode == 1 || p.mode == 3 || p.mode == 4 || p.mode == 8 || p.mode == 9;
    p.alpha = alphaMode && f.merged_alpha && p.C > p.N;
    p.used = p.N + (p.alpha ? 1 : 0);
    p.linear = p.mode == 9 || (p.D == 32 && p.mode != 0 && p.mode != 2);
    p.rowBytes = (static_cast<size_t>(p.D) * static_cast<size_t>(p.W) + 7) / 8;

    const FitSize t = fit_into_box(p.W, p.H, maxW, maxH);
    p.tw = t.width;
    p.th = t.height;
    if (!image_size_ok(p.tw, p.th, 4))
        return psd_message(sink, LM_ERR_TOO_LARGE,
                           "The picture is too large to open at this size (%d x %d).", p.tw, p.th);
    p.reduced = p.tw != p.W || p.th != p.H;
    p.r = static_cast<double>(p.H) / p.th;
    p.band = p.reduced ? 16 : 32;
    p.bandCount = (p.th + p.band - 1) / p.band;

    // Locate the data. Every size below is at most 56 x 300,000 rows of 300,000 x 4 bytes, so
    // 64-bit arithmetic cannot overflow.
    const uint8_t* base = data + f.image_data_offset;
    const uint64_t avail = size - f.image_data_offset;
    const uint64_t P = static_cast<uint64_t>(p.C) * static_cast<uint64_t>(p.H);
    p.compression = f.compression;
    MallocBuffer inflated;
    switch (f.compression) {
        case 0:
            if (P * p.rowBytes > avail) return psd_message(sink, LM_ERR_CORRUPT, "%s", kIncomplete);
            p.planes = base;
            break;
        case 1: {
            p.lengthBytes = f.version == 2 ? 4 : 2;
            const uint64_t tableBytes = P * static_cast<uint64_t>(p.lengthBytes);
            if (tableBytes > avail) return psd_message(sink, LM_ERR_CORRUPT, "%s", kIncomplete);
            p.lengths = base;
            p.rleData = base + tableBytes;
            uint64_t total = 0;
            for (int32_t c = 0; c < p.C; ++c)
                for (int32_t s = 0; s < p.H; ++s)
                    total += p.row_length(c, s);
            if (total > avail - tableBytes)
                return psd_message(sink, LM_ERR_CORRUPT, "%s", kIncomplete);
            break;
        }
        case 2:
        case 3: {
            const uint64_t T = P * p.rowBytes;
            if (T > kZipLimit)
                return psd_message(sink, LM_ERR_TOO_LARGE,
                                   "The ZIP-compressed picture is too large to open (%d x %d).",
                                   p.W, p.H);
            if (p.reduced && T > kZipReducedLimit)
                return psd_message(sink, LM_ERR_TOO_LARGE,
                                   "The ZIP-compressed picture is too large to show reduced "
                                   "(%d x %d, %llu MB of data).",
                                   p.W, p.H, static_cast<unsigned long long>(T >> 20));
            // Deflate cannot expand data by much more than 1032:1; a claim beyond that is a cut
            // file, refused before the buffer is allocated.
            if (T > avail * 1040 + 4096)
                return psd_message(sink, LM_ERR_CORRUPT, "%s", kIncomplete);
            inflated.p = alloc_out(static_cast<size_t>(T));
            if (!inflated.p) return LM_ERR_NO_MEMORY;
            std::unique_ptr<libdeflate_decompressor, DecompressorFree> dec(
                libdeflate_alloc_decompressor());
            if (!dec) return LM_ERR_NO_MEMORY;
            size_t got = 0;
            const libdeflate_result res =
                libdeflate_zlib_decompress(dec.get(), base, static_cast<size_t>(avail), inflated.p,
                                           static_cast<size_t>(T), &got);
            if (res != LIBDEFLATE_SUCCESS || got != T)
                return psd_message(sink, LM_ERR_CORRUPT,
                                   "The ZIP-compressed picture data is damaged or incomplete.");
            if (f.compression == 3 && p.D != 1) {
                uint8_t* rows = inflated.as<uint8_t>();
                const int32_t rowsPerTask = 256;
                const int64_t tasks = (static_cast<int64_t>(P) + rowsPerTask - 1) / rowsPerTask;
                const int32_t st = parallel_for_bands(static_cast<int32_t>(tasks), [&](int32_t i) {
                    std::vector<uint8_t> tmp(p.D == 32 ? p.rowBytes : 0);
                    const uint64_t first = static_cast<uint64_t>(i) * rowsPerTask;
                    const uint64_t last = std::min<uint64_t>(first + rowsPerTask, P);
                    for (uint64_t row = first; row < last; ++row)
                        unpredict_row(rows + row * p.rowBytes, p.W, p.D, tmp.data());
                    return LM_OK;
                });
                if (st != LM_OK) return st;
            }
            p.planes = inflated.as<uint8_t>();
            break;
        }
        default:
            return psd_message(sink, LM_ERR_UNSUPPORTED,
                               "Picture data compression %d is not supported.", f.compression);
    }

    MallocBuffer output(static_cast<size_t>(p.tw) * static_cast<size_t>(p.th) * 4);
    if (!output.p) return LM_ERR_NO_MEMORY;
    p.out = output.as<uint8_t>();
    if (p.reduced) p.cols = area_weights(p.W, p.tw);
    p.fast8 = p.D == 8 && !p.alpha && !p.linear && !p.indexed &&
              (p.mode == 1 || p.mode == 3 || p.mode == 7 || p.mode == 8) && rows_pass_through();

    if (p.compression == 1) {
        // Each band starts decoding at its own first row: one pass over the length table, with
        // a running sum per plane, records where that row begins in every used channel. (A walk
        // from the plane start for every band would cost bands x rows on a 300,000-row PSB.)
        std::vector<int32_t> firstRow(static_cast<size_t>(p.bandCount));
        for (int32_t b = 0; b < p.bandCount; ++b) {
            const int64_t s =
                p.reduced ? static_cast<int64_t>(std::floor(static_cast<double>(b) * p.band * p.r))
                          : static_cast<int64_t>(b) * p.band;
            firstRow[static_cast<size_t>(b)] = static_cast<int32_t>(std::min<int64_t>(s, p.H - 1));
        }
        p.starts.assign(static_cast<size_t>(p.bandCount) * static_cast<size_t>(p.used), 0);
        uint64_t pos = 0;
        for (int32_t c = 0; c < p.C; ++c) {
            if (c >= p.used) break;  // later planes are never read
            size_t b = 0;
            for (int32_t s = 0; s < p.H; ++s) {
                while (b < firstRow.size() && firstRow[b] == s) {
                    p.starts[b * static_cast<size_t>(p.used) + static_cast<size_t>(c)] = pos;
                    ++b;
                }
                pos += p.row_length(c, s);
            }
        }
    }

    const int64_t used = p.used;
    int64_t m = used * static_cast<int64_t>(p.rowBytes) + 4096 + (used * 4 + 4) * p.W;
    if (p.reduced) m += static_cast<int64_t>(p.band + 1) * p.tw * 16;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(
        {worker_thread_count(), std::max<int64_t>(1, kWorkerBudget / m), p.bandCount}));
    const int32_t st =
        parallel_for_bands(n, [&](int32_t task) { return psd_decode_band(p, task, n); });
    if (st == LM_ERR_CORRUPT)
        return psd_message(sink, LM_ERR_CORRUPT, "The compressed picture data is damaged.");
    if (st != LM_OK) return st;

    *out = static_cast<uint8_t*>(output.release());
    *w = p.tw;
    *h = p.th;
    return LM_OK;
}

}  // namespace lm
