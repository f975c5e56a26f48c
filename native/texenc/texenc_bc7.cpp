// BC7 block encoder.
//
// Supports all eight modes. Which ones a block tries depends on the quality band:
//   below 60   modes 6, 5 and 4 (one subset; 5 and 4 code alpha apart, with channel rotation)
//   60 to 89   adds the two-subset modes 1, 3 and 7 on the most promising partitions
//   90 and up  adds the three-subset modes 0 and 2, and searches more partitions
// Modes 0 to 3 store no alpha, so they are only tried on opaque blocks.
// Each candidate is fitted along the principal axis of its pixels, quantised with its p-bits,
// indexed against the exact palette the decoder will build, refined by least squares, and
// scored by the squared error of that exact reconstruction; the best candidate is written.
// Every flat colour is stored exactly. The search stops early once a block is within about a
// step per channel, which is what keeps the quick band fast on smooth pictures.
//
// Index:
//   [SECTION] Format tables
//   [SECTION] Bit writer
//   [SECTION] Endpoint fitting
//   [SECTION] Joint-channel modes (0, 1, 2, 3, 6, 7)
//   [SECTION] Separate-alpha modes (4, 5)
//   [SECTION] Partition search and block entry
#include "texenc/texenc_bc7.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lm::texenc {

// [SECTION] Format tables

namespace bc7 {

// Subset of each pixel: two-subset shapes as one bit a pixel, three-subset shapes as two.
const uint16_t kShapes2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80,
    0xE800, 0xFFE8, 0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310,
    0x3100, 0x8CCE, 0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA,
    0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696, 0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC,
    0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720, 0xC936, 0x936C, 0x39C6,
    0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22,
};

const uint32_t kShapes3[64] = {
    0xAA685050, 0x6A5A5040, 0x5A5A4200, 0x5450A0A8, 0xA5A50000, 0xA0A05050, 0x5555A0A0, 0x5A5A5050,
    0xAA550000, 0xAA555500, 0xAAAA5500, 0x90909090, 0x94949494, 0xA4A4A4A4, 0xA9A59450, 0x2A0A4250,
    0xA5945040, 0x0A425054, 0xA5A5A500, 0x55A0A0A0, 0xA8A85454, 0x6A6A4040, 0xA4A45000, 0x1A1A0500,
    0x0050A4A4, 0xAAA59090, 0x14696914, 0x69691400, 0xA08585A0, 0xAA821414, 0x50A4A450, 0x6A5A0200,
    0xA9A58000, 0x5090A0A8, 0xA8A09050, 0x24242424, 0x00AA5500, 0x24924924, 0x24499224, 0x50A50A50,
    0x500AA550, 0xAAAA4444, 0x66660000, 0xA5A0A5A0, 0x50A050A0, 0x69286928, 0x44AAAA44, 0x66666600,
    0xAA444444, 0x54A854A8, 0x95809580, 0x96969600, 0xA85454A8, 0x80959580, 0xAA141414, 0x96960000,
    0xAAAA1414, 0xA05050A0, 0xA0A5A5A0, 0x96000000, 0x40804080, 0xA9A8A9A8, 0xAAAAAA44, 0x2A4A5254,
};

// Anchor pixel of the second subset (two subsets), and of the second and third (three).
const uint8_t kAnchor2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2,  2, 8,
    8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8,  2, 2,
    2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15,
};
const uint8_t kAnchor3a[64] = {
    3,  3,  15, 15, 8, 3,  15, 15, 8,  8,  6, 6,  6, 5,  3, 3,  3,  3,  8,  15, 3,  3,
    6,  10, 5,  8,  8, 6,  8,  5,  15, 15, 8, 15, 3, 5,  6, 10, 8,  15, 15, 3,  15, 5,
    15, 15, 15, 15, 3, 15, 5,  5,  5,  8,  5, 10, 5, 10, 8, 13, 15, 12, 3,  3,
};
const uint8_t kAnchor3b[64] = {
    15, 8, 8, 3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8, 3, 15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6, 6, 8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

const int kWeights2[4] = {0, 21, 43, 64};
const int kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
const int kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

inline const int* weights(int bits) {
    return bits == 2 ? kWeights2 : (bits == 3 ? kWeights3 : kWeights4);
}

enum PBits { kNoP, kSharedP, kUniqueP };

struct Mode {
    int subsets, partitionBits, colorBits, alphaBits, pbits, indexBits, indexBits2;
};

const Mode kModes[8] = {
    {3, 4, 4, 0, kUniqueP, 3, 0}, {2, 6, 6, 0, kSharedP, 3, 0}, {3, 6, 5, 0, kNoP, 2, 0},
    {2, 6, 7, 0, kUniqueP, 2, 0}, {1, 0, 5, 6, kNoP, 2, 3},     {1, 0, 7, 8, kNoP, 2, 2},
    {1, 0, 7, 7, kUniqueP, 4, 0}, {2, 6, 5, 5, kUniqueP, 2, 0},
};

inline int subset_of(int subsets, int shape, int i) {
    if (subsets == 2) return (kShapes2[shape] >> i) & 1;
    if (subsets == 3) return static_cast<int>((kShapes3[shape] >> (2 * i)) & 3);
    return 0;
}

inline int anchor_of(int subsets, int shape, int s) {
    if (s == 0) return 0;
    if (subsets == 2) return kAnchor2[shape];
    return s == 1 ? kAnchor3a[shape] : kAnchor3b[shape];
}

// Expansion of an n-bit value to 8 bits, as the decoder does it.
inline int expand(int v, int n) {
    v <<= (8 - n);
    return v | (v >> n);
}

inline int interpolate(int e0, int e1, int w) {
    return ((64 - w) * e0 + w * e1 + 32) >> 6;
}

}  // namespace bc7

using namespace bc7;

// [SECTION] Bit writer

namespace {

struct BitWriter {
    uint8_t* out;
    int pos = 0;
    explicit BitWriter(uint8_t* o) : out(o) { std::memset(out, 0, 16); }
    void put(uint32_t v, int n) {
        for (int i = 0; i < n; ++i, ++pos)
            out[pos >> 3] |= static_cast<uint8_t>(((v >> i) & 1u) << (pos & 7));
    }
};

// [SECTION] Endpoint fitting

// One subset's fit: quantised endpoints (without their p-bits), p-bits, per-pixel indices.
struct SubsetFit {
    int q[2][4] = {};
    int p[2] = {0, 0};
    int e[2][4] = {};  // expanded 8-bit endpoints
};

struct Pixels {
    int v[16][4];
};

// Principal axis of a set of pixels over `nch` channels (starting at channel c0): the mean
// and a direction from a few power iterations of the covariance.
void principal_axis(const Pixels& px, const int* idx, int n, int c0, int nch, float mean[4],
                    float axis[4]) {
    float m[4] = {0, 0, 0, 0};
    for (int k = 0; k < n; ++k)
        for (int c = 0; c < nch; ++c)
            m[c] += static_cast<float>(px.v[idx[k]][c0 + c]);
    for (int c = 0; c < nch; ++c)
        m[c] /= static_cast<float>(n);
    float cov[4][4] = {};
    for (int k = 0; k < n; ++k) {
        float d[4];
        for (int c = 0; c < nch; ++c)
            d[c] = static_cast<float>(px.v[idx[k]][c0 + c]) - m[c];
        for (int a = 0; a < nch; ++a)
            for (int b = a; b < nch; ++b)
                cov[a][b] += d[a] * d[b];
    }
    for (int a = 0; a < nch; ++a)
        for (int b = 0; b < a; ++b)
            cov[a][b] = cov[b][a];
    // Start from the channel of largest spread, which converges fast on picture blocks.
    float v[4] = {0, 0, 0, 0};
    int big = 0;
    for (int c = 1; c < nch; ++c)
        if (cov[c][c] > cov[big][big]) big = c;
    v[big] = 1.0f;
    for (int it = 0; it < 6; ++it) {
        float w[4] = {0, 0, 0, 0};
        for (int a = 0; a < nch; ++a)
            for (int b = 0; b < nch; ++b)
                w[a] += cov[a][b] * v[b];
        float len = 0;
        for (int c = 0; c < nch; ++c)
            len = std::max(len, std::fabs(w[c]));
        if (len < 1e-9f) break;
        for (int c = 0; c < nch; ++c)
            v[c] = w[c] / len;
    }
    // Unit length, so that projections are distances along the axis.
    float len2 = 0;
    for (int c = 0; c < nch; ++c)
        len2 += v[c] * v[c];
    const float inv = len2 > 0 ? 1.0f / std::sqrt(len2) : 0.0f;
    for (int c = 0; c < nch; ++c) {
        mean[c] = m[c];
        axis[c] = v[c] * inv;
    }
}

// Quantises an 8-bit value to `bits` bits with p-bit p (p < 0: no p-bit).
inline int quantize(float v, int bits, int p) {
    v = std::clamp(v, 0.0f, 255.0f);
    int q;
    if (p < 0) {
        q = static_cast<int>(std::lround(v * ((1 << bits) - 1) / 255.0f));
    } else {
        const int n = bits + 1;
        q = static_cast<int>(
            std::lround((v * ((1 << n) - 1) / 255.0f - static_cast<float>(p)) * 0.5f));
    }
    return std::clamp(q, 0, (1 << bits) - 1);
}

inline int unquantize(int q, int bits, int p) {
    return p < 0 ? expand(q, bits) : expand((q << 1) | p, bits + 1);
}

// Quantises the two float endpoints of a subset into `fit`, choosing the p-bits that land
// closest. `shared` ties both endpoints to one p-bit.
void quantize_endpoints(const float ep[2][4], int c0, int nch, int bits, int pmode,
                        SubsetFit& fit) {
    auto err_for = [&](int j, int p, int* q, int* e) {
        float err = 0;
        for (int c = 0; c < nch; ++c) {
            q[c] = quantize(ep[j][c], bits, p);
            e[c] = unquantize(q[c], bits, p);
            const float d = static_cast<float>(e[c]) - ep[j][c];
            err += d * d;
        }
        return err;
    };
    if (pmode == kNoP) {
        for (int j = 0; j < 2; ++j)
            err_for(j, -1, fit.q[j] + c0, fit.e[j] + c0);
        fit.p[0] = fit.p[1] = 0;
        return;
    }
    int bq[2][2][4], be[2][2][4];
    float errs[2][2];
    for (int j = 0; j < 2; ++j)
        for (int p = 0; p < 2; ++p)
            errs[j][p] = err_for(j, p, bq[j][p], be[j][p]);
    int pp[2];
    if (pmode == kSharedP) {
        const int p = (errs[0][0] + errs[1][0] <= errs[0][1] + errs[1][1]) ? 0 : 1;
        pp[0] = pp[1] = p;
    } else {
        pp[0] = errs[0][0] <= errs[0][1] ? 0 : 1;
        pp[1] = errs[1][0] <= errs[1][1] ? 0 : 1;
    }
    for (int j = 0; j < 2; ++j) {
        fit.p[j] = pp[j];
        for (int c = 0; c < nch; ++c) {
            fit.q[j][c0 + c] = bq[j][pp[j]][c];
            fit.e[j][c0 + c] = be[j][pp[j]][c];
        }
    }
}

// Nearest index of every weight position 0..64 on the line, for each index precision.
struct NearestIndex {
    uint8_t of[3][65];
    NearestIndex() {
        for (int b = 2; b <= 4; ++b) {
            const int* w = weights(b);
            for (int t = 0; t <= 64; ++t) {
                int best = 0;
                for (int j = 1; j < (1 << b); ++j)
                    if (std::abs(w[j] - t) < std::abs(w[best] - t)) best = j;
                of[b - 2][t] = static_cast<uint8_t>(best);
            }
        }
    }
};
const NearestIndex kNearest;

// Best index of every pixel against the exact palette; returns the squared error. Each pixel
// is projected onto the endpoint line and only the nearest index and its two neighbours are
// scored: the exact palette entries bend at most a step off the line.
int assign_indices(const Pixels& px, const int* idx, int n, int c0, int nch, const SubsetFit& fit,
                   int ib, uint8_t* out) {
    const int* w = weights(ib);
    const int count = 1 << ib;
    int pal[16][4];
    for (int k = 0; k < count; ++k)
        for (int c = 0; c < nch; ++c)
            pal[k][c] = interpolate(fit.e[0][c0 + c], fit.e[1][c0 + c], w[k]);
    int d[4], dd = 0;
    for (int c = 0; c < nch; ++c) {
        d[c] = fit.e[1][c0 + c] - fit.e[0][c0 + c];
        dd += d[c] * d[c];
    }
    const float scale = dd > 0 ? 64.0f / static_cast<float>(dd) : 0.0f;
    const uint8_t* nearest = kNearest.of[ib - 2];
    int total = 0;
    for (int k = 0; k < n; ++k) {
        const int* p = px.v[idx[k]] + c0;
        int dot = 0;
        for (int c = 0; c < nch; ++c)
            dot += (p[c] - fit.e[0][c0 + c]) * d[c];
        const int t = std::clamp(static_cast<int>(static_cast<float>(dot) * scale + 0.5f), 0, 64);
        const int j0 = nearest[t];
        int best = 1 << 30, bi = j0;
        for (int j = std::max(0, j0 - 1); j <= std::min(count - 1, j0 + 1); ++j) {
            int e = 0;
            for (int c = 0; c < nch; ++c) {
                const int v = pal[j][c] - p[c];
                e += v * v;
            }
            if (e < best) {
                best = e;
                bi = j;
            }
        }
        out[idx[k]] = static_cast<uint8_t>(bi);
        total += best;
    }
    return total;
}

// Least-squares endpoints for fixed indices; false when the indices carry no spread.
bool least_squares(const Pixels& px, const int* idx, int n, int c0, int nch, const uint8_t* ind,
                   int ib, float ep[2][4]) {
    const int* w = weights(ib);
    float aa = 0, ab = 0, bb = 0, ax[4] = {0, 0, 0, 0}, bx[4] = {0, 0, 0, 0};
    for (int k = 0; k < n; ++k) {
        const float t = static_cast<float>(w[ind[idx[k]]]) / 64.0f, s = 1.0f - t;
        aa += s * s;
        ab += s * t;
        bb += t * t;
        for (int c = 0; c < nch; ++c) {
            const float x = static_cast<float>(px.v[idx[k]][c0 + c]);
            ax[c] += s * x;
            bx[c] += t * x;
        }
    }
    const float det = aa * bb - ab * ab;
    if (std::fabs(det) < 1e-6f) return false;
    for (int c = 0; c < nch; ++c) {
        ep[0][c] = (ax[c] * bb - bx[c] * ab) / det;
        ep[1][c] = (bx[c] * aa - ax[c] * ab) / det;
    }
    return true;
}

// Full fit of one subset over channels [c0, c0 + nch): axis, quantise, index, refine.
int fit_subset(const Pixels& px, const int* idx, int n, int c0, int nch, int bits, int pmode,
               int ib, int refine, SubsetFit& fit, uint8_t* ind) {
    float mean[4], axis[4];
    principal_axis(px, idx, n, c0, nch, mean, axis);
    float tmin = 1e30f, tmax = -1e30f;
    for (int k = 0; k < n; ++k) {
        float t = 0;
        for (int c = 0; c < nch; ++c)
            t += (static_cast<float>(px.v[idx[k]][c0 + c]) - mean[c]) * axis[c];
        tmin = std::min(tmin, t);
        tmax = std::max(tmax, t);
    }
    float ep[2][4];
    for (int c = 0; c < nch; ++c) {
        ep[0][c] = mean[c] + tmin * axis[c];
        ep[1][c] = mean[c] + tmax * axis[c];
    }
    quantize_endpoints(ep, c0, nch, bits, pmode, fit);
    int err = assign_indices(px, idx, n, c0, nch, fit, ib, ind);
    for (int r = 0; r < refine && err > 0; ++r) {
        float ls[2][4];
        if (!least_squares(px, idx, n, c0, nch, ind, ib, ls)) break;
        SubsetFit f2 = fit;
        uint8_t ind2[16];
        std::memcpy(ind2, ind, 16);
        quantize_endpoints(ls, c0, nch, bits, pmode, f2);
        const int e2 = assign_indices(px, idx, n, c0, nch, f2, ib, ind2);
        if (e2 >= err) break;
        err = e2;
        fit = f2;
        std::memcpy(ind, ind2, 16);
    }
    return err;
}

// Makes the anchor pixel's index start with a 0 bit by swapping the endpoints (and p-bits)
// and mirroring the subset's indices; the decoded colours do not change.
void fix_anchor(SubsetFit& fit, uint8_t* ind, const int* idx, int n, int anchor, int ib, int c0,
                int nch) {
    const int top = (1 << ib) - 1;
    if (ind[anchor] <= top / 2) return;
    for (int c = c0; c < c0 + nch; ++c) {
        std::swap(fit.q[0][c], fit.q[1][c]);
        std::swap(fit.e[0][c], fit.e[1][c]);
    }
    std::swap(fit.p[0], fit.p[1]);
    for (int k = 0; k < n; ++k)
        ind[idx[k]] = static_cast<uint8_t>(top - ind[idx[k]]);
}

struct Candidate {
    int err = 1 << 30;
    uint8_t block[16];
};

// [SECTION] Joint-channel modes (0, 1, 2, 3, 6, 7)

int encode_joint(const Pixels& px, int mode, int shape, int refine, uint8_t block[16]) {
    const Mode& md = kModes[mode];
    const int nch = md.alphaBits ? 4 : 3;
    int idx[3][16], cnt[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        const int s = subset_of(md.subsets, shape, i);
        idx[s][cnt[s]++] = i;
    }
    SubsetFit fits[3];
    uint8_t ind[16] = {};
    int err = 0;
    for (int s = 0; s < md.subsets; ++s) {
        if (cnt[s] == 0) continue;
        // Modes 6 and 7 share one precision for colour and alpha.
        err += fit_subset(px, idx[s], cnt[s], 0, nch, md.colorBits, md.pbits, md.indexBits, refine,
                          fits[s], ind);
        fix_anchor(fits[s], ind, idx[s], cnt[s], anchor_of(md.subsets, shape, s), md.indexBits, 0,
                   nch);
    }
    if (nch == 3) {
        // No stored alpha: the decoder gives 255.
        for (int i = 0; i < 16; ++i) {
            const int d = 255 - px.v[i][3];
            err += d * d;
        }
    }
    BitWriter bw(block);
    bw.put(1u << mode, mode + 1);
    bw.put(static_cast<uint32_t>(shape), md.partitionBits);
    for (int c = 0; c < nch; ++c)
        for (int s = 0; s < md.subsets; ++s)
            for (int j = 0; j < 2; ++j)
                bw.put(static_cast<uint32_t>(fits[s].q[j][c]), md.colorBits);
    if (md.pbits == kUniqueP) {
        for (int s = 0; s < md.subsets; ++s)
            for (int j = 0; j < 2; ++j)
                bw.put(static_cast<uint32_t>(fits[s].p[j]), 1);
    } else if (md.pbits == kSharedP) {
        for (int s = 0; s < md.subsets; ++s)
            bw.put(static_cast<uint32_t>(fits[s].p[0]), 1);
    }
    for (int i = 0; i < 16; ++i) {
        bool anchor = false;
        for (int s = 0; s < md.subsets; ++s)
            anchor |= anchor_of(md.subsets, shape, s) == i;
        bw.put(ind[i], md.indexBits - (anchor ? 1 : 0));
    }
    return err;
}

// [SECTION] Separate-alpha modes (4, 5)

// rotation r swaps alpha with channel r - 1 before encoding; the decoder swaps it back.
// For mode 4, `idxMode` 1 gives colour the 3-bit indices and alpha the 2-bit ones.
int encode_separate(const Pixels& src, int mode, int rotation, int idxMode, int refine,
                    uint8_t block[16]) {
    const Mode& md = kModes[mode];
    Pixels px = src;
    if (rotation)
        for (auto& p : px.v)
            std::swap(p[3], p[rotation - 1]);
    const int cib = idxMode ? md.indexBits2 : md.indexBits;
    const int aib = idxMode ? md.indexBits : md.indexBits2;
    int all[16];
    for (int i = 0; i < 16; ++i)
        all[i] = i;
    SubsetFit fit;
    uint8_t cind[16], aind[16];
    int err = fit_subset(px, all, 16, 0, 3, md.colorBits, kNoP, cib, refine, fit, cind);
    fix_anchor(fit, cind, all, 16, 0, cib, 0, 3);
    err += fit_subset(px, all, 16, 3, 1, md.alphaBits, kNoP, aib, refine, fit, aind);
    fix_anchor(fit, aind, all, 16, 0, aib, 3, 1);
    BitWriter bw(block);
    bw.put(1u << mode, mode + 1);
    bw.put(static_cast<uint32_t>(rotation), 2);
    if (mode == 4) bw.put(static_cast<uint32_t>(idxMode), 1);
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 2; ++j)
            bw.put(static_cast<uint32_t>(fit.q[j][c]), md.colorBits);
    for (int j = 0; j < 2; ++j)
        bw.put(static_cast<uint32_t>(fit.q[j][3]), md.alphaBits);
    // The first index block is the 2-bit one; which channel group it serves is idxMode's.
    const uint8_t* first = idxMode ? aind : cind;
    const uint8_t* second = idxMode ? cind : aind;
    const int fb = md.indexBits, sb = md.indexBits2;
    for (int i = 0; i < 16; ++i)
        bw.put(first[i], fb - (i == 0 ? 1 : 0));
    for (int i = 0; i < 16; ++i)
        bw.put(second[i], sb - (i == 0 ? 1 : 0));
    return err;
}

// [SECTION] Partition search and block entry

// Estimated error of a shape: what is left of each subset once its principal axis is taken
// out (the covariance trace minus its largest eigenvalue), over R, G, B.
float shape_estimate(const Pixels& px, int subsets, int shape) {
    int idx[3][16], cnt[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        const int s = subset_of(subsets, shape, i);
        idx[s][cnt[s]++] = i;
    }
    float total = 0;
    for (int s = 0; s < subsets; ++s) {
        if (cnt[s] < 2) continue;
        float mean[4], axis[4];
        principal_axis(px, idx[s], cnt[s], 0, 3, mean, axis);
        for (int k = 0; k < cnt[s]; ++k) {
            float d[3], t = 0, dd = 0;
            for (int c = 0; c < 3; ++c) {
                d[c] = static_cast<float>(px.v[idx[s][k]][c]) - mean[c];
                t += d[c] * axis[c];
                dd += d[c] * d[c];
            }
            total += dd - t * t;
        }
    }
    return total;
}

// Indices of the `keep` shapes with the smallest estimates among `count`.
int best_shapes(const Pixels& px, int subsets, int count, int keep, int* out) {
    float est[64];
    int order[64];
    for (int s = 0; s < count; ++s) {
        est[s] = shape_estimate(px, subsets, s);
        order[s] = s;
    }
    keep = std::min(keep, count);
    std::partial_sort(order, order + keep, order + count,
                      [&](int a, int b) { return est[a] < est[b] || (est[a] == est[b] && a < b); });
    std::copy(order, order + keep, out);
    return keep;
}

void consider(Candidate& best, int err, const uint8_t* block) {
    if (err < best.err) {
        best.err = err;
        std::memcpy(best.block, block, 16);
    }
}

}  // namespace

namespace {

// A flat colour that mode 6 cannot store as one endpoint (one p-bit serves all four channels,
// so their parities must agree) is reached between two endpoints at one weight instead.
bool encode_flat_exact(const uint8_t c[4], uint8_t block[16]) {
    for (int j = 1; j < 8; ++j) {
        for (int p0 = 0; p0 < 2; ++p0)
            for (int p1 = 0; p1 < 2; ++p1) {
                int q[2][4];
                bool all = true;
                for (int ch = 0; ch < 4 && all; ++ch) {
                    bool found = false;
                    const int mid = c[ch] >> 1;
                    for (int a = std::max(0, mid - 2); a <= std::min(127, mid + 2) && !found; ++a)
                        for (int b = std::max(0, mid - 2); b <= std::min(127, mid + 2) && !found;
                             ++b)
                            if (interpolate((a << 1) | p0, (b << 1) | p1, kWeights4[j]) == c[ch]) {
                                q[0][ch] = a;
                                q[1][ch] = b;
                                found = true;
                            }
                    all = found;
                }
                if (!all) continue;
                BitWriter bw(block);
                bw.put(1u << 6, 7);
                for (int ch = 0; ch < 4; ++ch)
                    for (int e = 0; e < 2; ++e)
                        bw.put(static_cast<uint32_t>(q[e][ch]), 7);
                bw.put(static_cast<uint32_t>(p0), 1);
                bw.put(static_cast<uint32_t>(p1), 1);
                for (int i = 0; i < 16; ++i)
                    bw.put(static_cast<uint32_t>(j), i == 0 ? 3 : 4);
                return true;
            }
    }
    // Mode 5: alpha is stored whole, colour is reached from 7-bit endpoints at weight 0 or 21
    // (black or white with opaque alpha, whose parities differ, land here).
    for (int j = 0; j < 2; ++j) {
        int q[2][3];
        bool all = true;
        for (int ch = 0; ch < 3 && all; ++ch) {
            bool found = false;
            const int mid = c[ch] >> 1;
            for (int a = std::max(0, mid - 2); a <= std::min(127, mid + 2) && !found; ++a)
                for (int b = std::max(0, mid - 2); b <= std::min(127, mid + 2) && !found; ++b)
                    if (interpolate(expand(a, 7), expand(b, 7), kWeights2[j]) == c[ch]) {
                        q[0][ch] = a;
                        q[1][ch] = b;
                        found = true;
                    }
            all = found;
        }
        if (!all) continue;
        BitWriter bw(block);
        bw.put(1u << 5, 6);
        bw.put(0, 2);  // no rotation
        for (int ch = 0; ch < 3; ++ch)
            for (int e = 0; e < 2; ++e)
                bw.put(static_cast<uint32_t>(q[e][ch]), 7);
        bw.put(c[3], 8);
        bw.put(c[3], 8);
        for (int i = 0; i < 16; ++i)
            bw.put(static_cast<uint32_t>(j), i == 0 ? 1 : 2);
        for (int i = 0; i < 16; ++i)
            bw.put(0, i == 0 ? 1 : 2);
        return true;
    }
    return false;
}

// Searches the modes in `modes` (bit m: mode m) and keeps the smallest error.
Candidate search(const uint8_t rgba[64], int32_t quality, unsigned modes, bool forced) {
    Pixels px;
    bool opaque = true, flat = true;
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 4; ++c) {
            px.v[i][c] = rgba[i * 4 + c];
            flat &= rgba[i * 4 + c] == rgba[c];
        }
        opaque &= rgba[i * 4 + 3] == 255;
    }
    const int refine = quality < 30 ? 1 : 2;
    Candidate best;
    uint8_t blk[16];
    auto has = [&](int m) { return (modes >> m) & 1u; };
    if (has(6)) consider(best, encode_joint(px, 6, 0, refine, blk), blk);
    // A flat block or an exact mode 6 fit leaves nothing to gain.
    if (!forced && flat && best.err > 0 && encode_flat_exact(rgba, blk)) consider(best, 0, blk);
    if (!forced && (best.err == 0 || flat)) return best;
    // Quick band: on an opaque block modes 4 and 5 only win where mode 6 struggles (their
    // colour is coarser); below about 3 steps RMS per channel they are not worth their time.
    if (!forced && quality < 60 && opaque && best.err <= 16 * 3 * 9) return best;
    // Any block mode 6 fits within about one step RMS per channel is done in the quick band.
    if (!forced && quality < 60 && best.err <= 16 * 4) return best;
    if (has(5)) consider(best, encode_separate(px, 5, 0, 0, refine, blk), blk);
    if (has(4)) {
        consider(best, encode_separate(px, 4, 0, 0, refine, blk), blk);
        consider(best, encode_separate(px, 4, 0, 1, refine, blk), blk);
    }
    if ((quality >= 30 && !opaque) || forced) {
        // Rotations help blocks whose alpha follows a colour channel's detail.
        for (int r = 1; r < 4; ++r) {
            if (has(5)) consider(best, encode_separate(px, 5, r, 0, refine, blk), blk);
            if (has(4)) consider(best, encode_separate(px, 4, r, 0, refine, blk), blk);
        }
    }
    // Subsets pay off on blocks that one line fits badly; within about one step RMS per
    // channel there is nothing left for them to win.
    if (!forced && best.err <= 16 * 3) return best;
    // Modes 0 to 3 decode alpha as 255: only opaque blocks can gain from them.
    const bool rgbModes = opaque || forced;
    if ((has(1) || has(3) || has(7)) && best.err > 0) {
        int shapes[64];
        const int n2 = best_shapes(px, 2, 64, quality >= 90 ? 10 : 5, shapes);
        for (int k = 0; k < n2; ++k) {
            if (has(7)) consider(best, encode_joint(px, 7, shapes[k], refine, blk), blk);
            if (rgbModes && has(1))
                consider(best, encode_joint(px, 1, shapes[k], refine, blk), blk);
            if (rgbModes && has(3))
                consider(best, encode_joint(px, 3, shapes[k], refine, blk), blk);
        }
    }
    if (rgbModes && (has(0) || has(2)) && best.err > 0) {
        int shapes[64];
        if (has(2)) {
            const int n3 = best_shapes(px, 3, 64, 6, shapes);
            for (int k = 0; k < n3; ++k)
                consider(best, encode_joint(px, 2, shapes[k], refine, blk), blk);
        }
        if (has(0)) {
            // Mode 0 has only the first 16 shapes: it gets its own best few.
            const int n0 = best_shapes(px, 3, 16, 4, shapes);
            for (int k = 0; k < n0; ++k)
                consider(best, encode_joint(px, 0, shapes[k], refine, blk), blk);
        }
    }
    return best;
}

}  // namespace

void bc7_encode_block(const uint8_t rgba[64], int32_t quality, uint8_t out[16]) {
    unsigned modes = (1u << 6) | (1u << 5) | (1u << 4);
    if (quality >= 60) modes |= (1u << 1) | (1u << 3) | (1u << 7);
    if (quality >= 90) modes |= (1u << 0) | (1u << 2);
    const Candidate best = search(rgba, quality, modes, false);
    std::memcpy(out, best.block, 16);
}

int bc7_encode_block_mode(const uint8_t rgba[64], int mode, int32_t quality, uint8_t out[16]) {
    const Candidate best = search(rgba, quality, 1u << mode, true);
    std::memcpy(out, best.block, 16);
    return best.err;
}

}  // namespace lm::texenc
