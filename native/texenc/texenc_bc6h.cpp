// BC6H block encoder.
//
// Supports, for both BC6H_UF16 and BC6H_SF16: mode 11 (one region, 10-bit endpoints as they
// are) on every block, and the two-region modes 1 (a 10-bit base with 5-bit deltas) and 7, 8, 9
// (an 8-bit base with a 6-bit delta in one channel) on the most promising of their 32 shapes,
// kept when they lower the error. Deltas only reach regions whose colours stay fairly close,
// which is where a second region helps a smooth picture; a block they cannot reach keeps
// mode 11.
// Values are fitted in the integer domain the decoder interpolates in (half-float bits scaled
// to 16 bits), and candidates are scored by the squared difference of the decoded half-float
// bits from the source's, so every exponent range counts alike. Unsigned blocks clamp negative
// input to 0; values beyond the largest half clamp to it.
#include "texenc/texenc_bc6h.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "texenc/texenc_bc7.h"
#include "texenc/texenc_mips.h"

namespace lm::texenc {

namespace {

const int kW3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
const int kW4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Fields of the header in the order rw gw bw rx gx bx ry gy by rz gz bz.
enum Field { RW, GW, BW, RX, GX, BX, RY, GY, BY, RZ, GZ, BZ };

// A run of header bits: `count` bits of `field` from bit `first` upwards.
struct Run {
    uint8_t field, first, count;
};

// Mode 11 (code 0x03): the six 10-bit endpoints in order.
const Run kMode11[] = {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10},
                       {RX, 0, 10}, {GX, 0, 10}, {BX, 0, 10}};

// Mode 1 (code 0x00): base (w) of 10 bits, the other endpoints as 5-bit deltas, with the
// upper bits of some fields scattered ahead of their turn.
const Run kMode1[] = {{GY, 4, 1},  {BY, 4, 1}, {BZ, 4, 1}, {RW, 0, 10}, {GW, 0, 10},
                      {BW, 0, 10}, {RX, 0, 5}, {GZ, 4, 1}, {GY, 0, 4},  {GX, 0, 5},
                      {BZ, 0, 1},  {GZ, 0, 4}, {BX, 0, 5}, {BZ, 1, 1},  {BY, 0, 4},
                      {RY, 0, 5},  {BZ, 2, 1}, {RZ, 0, 5}, {BZ, 3, 1}};

// Modes 7, 8 and 9 (codes 0x12, 0x16, 0x1A): an 8-bit base with a 6-bit delta in one channel
// (red, green, blue in turn) and 5-bit deltas in the others; they reach regions further apart
// than mode 1 at coarser endpoints.
const Run kMode7[] = {{RW, 0, 8}, {GZ, 4, 1}, {BY, 4, 1}, {GW, 0, 8}, {BZ, 2, 1},
                      {GY, 4, 1}, {BW, 0, 8}, {BZ, 3, 1}, {BZ, 4, 1}, {RX, 0, 6},
                      {GY, 0, 4}, {GX, 0, 5}, {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 5},
                      {BZ, 1, 1}, {BY, 0, 4}, {RY, 0, 6}, {RZ, 0, 6}};
const Run kMode8[] = {{RW, 0, 8}, {BZ, 0, 1}, {BY, 4, 1}, {GW, 0, 8}, {GY, 5, 1}, {GY, 4, 1},
                      {BW, 0, 8}, {GZ, 5, 1}, {BZ, 4, 1}, {RX, 0, 5}, {GZ, 4, 1}, {GY, 0, 4},
                      {GX, 0, 6}, {GZ, 0, 4}, {BX, 0, 5}, {BZ, 1, 1}, {BY, 0, 4}, {RY, 0, 5},
                      {BZ, 2, 1}, {RZ, 0, 5}, {BZ, 3, 1}};
const Run kMode9[] = {{RW, 0, 8}, {BZ, 1, 1}, {BY, 4, 1}, {GW, 0, 8}, {BY, 5, 1}, {GY, 4, 1},
                      {BW, 0, 8}, {BZ, 5, 1}, {BZ, 4, 1}, {RX, 0, 5}, {GZ, 4, 1}, {GY, 0, 4},
                      {GX, 0, 5}, {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 6}, {BY, 0, 4}, {RY, 0, 5},
                      {BZ, 2, 1}, {RZ, 0, 5}, {BZ, 3, 1}};

// A two-region mode with a base endpoint and deltas (the "transformed" modes).
struct TwoRegionMode {
    int number;  // the format's mode number
    uint32_t code;
    int codeBits;
    const Run* runs;
    int runCount;
    int baseBits;
    int deltaBits[3];
};

const TwoRegionMode kTwoRegion[] = {
    {1, 0x00, 2, kMode1, static_cast<int>(sizeof kMode1 / sizeof kMode1[0]), 10, {5, 5, 5}},
    {7, 0x12, 5, kMode7, static_cast<int>(sizeof kMode7 / sizeof kMode7[0]), 8, {6, 5, 5}},
    {8, 0x16, 5, kMode8, static_cast<int>(sizeof kMode8 / sizeof kMode8[0]), 8, {5, 6, 5}},
    {9, 0x1A, 5, kMode9, static_cast<int>(sizeof kMode9 / sizeof kMode9[0]), 8, {5, 5, 6}},
};

struct BitWriter {
    uint8_t* out;
    int pos = 0;
    explicit BitWriter(uint8_t* o) : out(o) { std::memset(out, 0, 16); }
    void put(uint32_t v, int n) {
        for (int i = 0; i < n; ++i, ++pos)
            out[pos >> 3] |= static_cast<uint8_t>(((v >> i) & 1u) << (pos & 7));
    }
};

// The decoder's arithmetic, mirrored so that scores are those of the real reconstruction.
int unquantize(int q, int bits, bool sgn) {
    if (!sgn) {
        if (bits >= 15 || q == 0) return q;
        if (q == (1 << bits) - 1) return 0xFFFF;
        return ((q << 15) + 0x4000) >> (bits - 1);
    }
    if (bits >= 16) return q;
    int x = q < 0 ? -q : q;
    if (x != 0) x = x >= (1 << (bits - 1)) - 1 ? 0x7FFF : ((x << 15) + 0x4000) >> (bits - 1);
    return q < 0 ? -x : x;
}

int finish(int v, bool sgn) {
    if (!sgn) return (v * 31) >> 6;
    return v < 0 ? -(((-v) * 31) >> 5) : (v * 31) >> 5;
}

// Source value of a sample as the signed integer form of its half float (magnitude bits with
// the sign in front), which is what finish() produces.
int half_value(float v, bool sgn) {
    if (!sgn && v < 0) v = 0;
    const uint16_t h = float_to_half(v);
    const int mag = std::min(h & 0x7FFF, 0x7BFF);
    return (h & 0x8000) ? -mag : mag;
}

// Best endpoint code of `bits` bits for a value of the interpolation domain.
int quantize(float v, int bits, bool sgn) {
    v = std::clamp(v, -65535.0f, 65535.0f);  // least-squares endpoints can overshoot far
    if (!sgn) {
        const int top = (1 << bits) - 1;
        int q = std::clamp(static_cast<int>(v * static_cast<float>(1 << bits) / 65536.0f), 0, top);
        if (q < top && std::fabs(static_cast<float>(unquantize(q + 1, bits, sgn)) - v) <
                           std::fabs(static_cast<float>(unquantize(q, bits, sgn)) - v))
            ++q;
        return q;
    }
    const int top = (1 << (bits - 1)) - 1;
    const float a = std::fabs(v);
    int q =
        std::clamp(static_cast<int>(a * static_cast<float>(1 << (bits - 1)) / 32768.0f), 0, top);
    if (q < top && std::fabs(static_cast<float>(unquantize(q + 1, bits, sgn)) - a) <
                       std::fabs(static_cast<float>(unquantize(q, bits, sgn)) - a))
        ++q;
    return v < 0 ? -q : q;
}

struct Block {
    float x[16][3];  // target in the interpolation domain
    int h[16][3];    // source half values (finish() domain)
    bool sgn;
};

// Region fit: endpoints (codes), indices of its pixels, error in the half domain.
struct Region {
    int q[2][3];
    int64_t err;
};

int64_t index_region(const Block& b, const int* idx, int n, const int q[2][3], int bits, int ib,
                     uint8_t* ind) {
    const int* w = ib == 3 ? kW3 : kW4;
    const int count = 1 << ib;
    int a[3], c[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = unquantize(q[0][k], bits, b.sgn);
        c[k] = unquantize(q[1][k], bits, b.sgn);
    }
    int pal[16][3];
    for (int j = 0; j < count; ++j)
        for (int k = 0; k < 3; ++k)
            pal[j][k] = finish((a[k] * (64 - w[j]) + c[k] * w[j] + 32) >> 6, b.sgn);
    int64_t total = 0;
    for (int t = 0; t < n; ++t) {
        const int* s = b.h[idx[t]];
        int64_t best = INT64_MAX;
        int bi = 0;
        for (int j = 0; j < count; ++j) {
            int64_t d = 0;
            for (int k = 0; k < 3; ++k) {
                const int64_t e = pal[j][k] - s[k];
                d += e * e;
            }
            if (d < best) {
                best = d;
                bi = j;
            }
        }
        ind[idx[t]] = static_cast<uint8_t>(bi);
        total += best;
    }
    return total;
}

// Endpoints along the principal axis of the region's pixels, then codes.
void fit_region(const Block& b, const int* idx, int n, int bits, int q[2][3]) {
    float m[3] = {0, 0, 0};
    for (int t = 0; t < n; ++t)
        for (int k = 0; k < 3; ++k)
            m[k] += b.x[idx[t]][k];
    for (int k = 0; k < 3; ++k)
        m[k] /= static_cast<float>(n);
    float cov[3][3] = {};
    for (int t = 0; t < n; ++t) {
        float d[3];
        for (int k = 0; k < 3; ++k)
            d[k] = b.x[idx[t]][k] - m[k];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                cov[i][j] += d[i] * d[j];
    }
    float v[3] = {1, 1, 1};
    for (int it = 0; it < 8; ++it) {
        float w[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                w[i] += cov[i][j] * v[j];
        const float len = std::max(std::fabs(w[0]), std::max(std::fabs(w[1]), std::fabs(w[2])));
        if (len < 1e-12f) break;
        for (int i = 0; i < 3; ++i)
            v[i] = w[i] / len;
    }
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i)
        v[i] = len > 0 ? v[i] / len : 0.0f;
    float lo = 1e30f, hi = -1e30f;
    for (int t = 0; t < n; ++t) {
        float p = 0;
        for (int k = 0; k < 3; ++k)
            p += (b.x[idx[t]][k] - m[k]) * v[k];
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
    if (lo > hi) lo = hi = 0;
    for (int k = 0; k < 3; ++k) {
        q[0][k] = quantize(m[k] + lo * v[k], bits, b.sgn);
        q[1][k] = quantize(m[k] + hi * v[k], bits, b.sgn);
    }
}

// Fits, indexes, then moves the endpoints to the least-squares solution for those indices
// and indexes again while that lowers the error.
int64_t fit_and_index(const Block& b, const int* idx, int n, int bits, int ib, bool refine,
                      int q[2][3], uint8_t* ind) {
    fit_region(b, idx, n, bits, q);
    int64_t err = index_region(b, idx, n, q, bits, ib, ind);
    const int* w = ib == 3 ? kW3 : kW4;
    for (int it = 0; refine && it < 2 && err > 0; ++it) {
        float aa = 0, ab = 0, bb = 0, ax[3] = {0, 0, 0}, bx[3] = {0, 0, 0};
        for (int t = 0; t < n; ++t) {
            const float s = static_cast<float>(w[ind[idx[t]]]) / 64.0f, a = 1.0f - s;
            aa += a * a;
            ab += a * s;
            bb += s * s;
            for (int k = 0; k < 3; ++k) {
                ax[k] += a * b.x[idx[t]][k];
                bx[k] += s * b.x[idx[t]][k];
            }
        }
        const float det = aa * bb - ab * ab;
        if (std::fabs(det) < 1e-6f) break;
        int q2[2][3];
        for (int k = 0; k < 3; ++k) {
            q2[0][k] = quantize((ax[k] * bb - bx[k] * ab) / det, bits, b.sgn);
            q2[1][k] = quantize((bx[k] * aa - ax[k] * ab) / det, bits, b.sgn);
        }
        uint8_t ind2[16];
        std::memcpy(ind2, ind, 16);
        const int64_t e2 = index_region(b, idx, n, q2, bits, ib, ind2);
        if (e2 >= err) break;
        err = e2;
        std::memcpy(q, q2, sizeof q2);
        std::memcpy(ind, ind2, 16);
    }
    return err;
}

// Mirrors the indices of a region and swaps its endpoints, so its anchor index starts with 0.
void fix_anchor(int q[2][3], uint8_t* ind, const int* idx, int n, int anchor, int ib) {
    const int top = (1 << ib) - 1;
    if (ind[anchor] <= top / 2) return;
    for (int k = 0; k < 3; ++k)
        std::swap(q[0][k], q[1][k]);
    for (int t = 0; t < n; ++t)
        ind[idx[t]] = static_cast<uint8_t>(top - ind[idx[t]]);
}

void write_header(BitWriter& bw, const Run* runs, int count, const int fields[12]) {
    for (int r = 0; r < count; ++r)
        bw.put(static_cast<uint32_t>(fields[runs[r].field] >> runs[r].first) &
                   ((1u << runs[r].count) - 1),
               runs[r].count);
}

int64_t encode_mode11(const Block& b, uint8_t out[16]) {
    int all[16];
    for (int i = 0; i < 16; ++i)
        all[i] = i;
    int q[2][3];
    uint8_t ind[16];
    int64_t err = fit_and_index(b, all, 16, 10, 4, true, q, ind);
    fix_anchor(q, ind, all, 16, 0, 4);
    int fields[12] = {};
    for (int k = 0; k < 3; ++k) {
        fields[RW + k] = q[0][k] & 0x3FF;
        fields[RX + k] = q[1][k] & 0x3FF;
    }
    BitWriter bw(out);
    bw.put(0x03, 5);
    write_header(bw, kMode11, 6, fields);
    for (int i = 0; i < 16; ++i)
        bw.put(ind[i], i == 0 ? 3 : 4);
    return err;
}

// A two-region mode on one shape; returns -1 when a delta does not fit in its bits. Refined
// endpoints spread further apart, so a block they push out of reach is tried once more without.
int64_t encode_two_region(const Block& b, const TwoRegionMode& m, int shape, uint8_t out[16],
                          bool refine = true) {
    int idx[2][16], cnt[2] = {0, 0};
    for (int i = 0; i < 16; ++i) {
        const int s = (bc7::kShapes2[shape] >> i) & 1;
        idx[s][cnt[s]++] = i;
    }
    int q[2][2][3];
    uint8_t ind[16];
    int64_t err = 0;
    for (int s = 0; s < 2; ++s) {
        err += fit_and_index(b, idx[s], cnt[s], m.baseBits, 3, refine, q[s], ind);
        fix_anchor(q[s], ind, idx[s], cnt[s], s == 0 ? 0 : bc7::kAnchor2[shape], 3);
    }
    int fields[12] = {};
    for (int k = 0; k < 3; ++k) {
        const int base = q[0][0][k];
        const int others[3] = {q[0][1][k], q[1][0][k], q[1][1][k]};
        const int db = m.deltaBits[k];
        fields[RW + k] = base & ((1 << m.baseBits) - 1);
        for (int o = 0; o < 3; ++o) {
            const int d = others[o] - base;
            if (d < -(1 << (db - 1)) || d >= (1 << (db - 1)))
                return refine ? encode_two_region(b, m, shape, out, false) : -1;
            fields[RX + 3 * o + k] = d & ((1 << db) - 1);
        }
    }
    BitWriter bw(out);
    bw.put(m.code, m.codeBits);
    write_header(bw, m.runs, m.runCount, fields);
    bw.put(static_cast<uint32_t>(shape), 5);
    const int anchor2 = bc7::kAnchor2[shape];
    for (int i = 0; i < 16; ++i)
        bw.put(ind[i], (i == 0 || i == anchor2) ? 2 : 3);
    return err;
}

Block load_block(const float rgba[64], bool isSigned, bool* flat) {
    Block b;
    b.sgn = isSigned;
    *flat = true;
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 3; ++k) {
            const int h = half_value(rgba[i * 4 + k], isSigned);
            b.h[i][k] = h;
            // The interpolation domain is the half value scaled by 64/31 (32/31 signed).
            b.x[i][k] = static_cast<float>(h) * (isSigned ? 32.0f : 64.0f) / 31.0f;
            *flat &= h == b.h[0][k];
        }
    return b;
}

}  // namespace

int64_t bc6h_encode_block_mode(const float rgba[64], bool isSigned, int mode, uint8_t out[16]) {
    bool flat;
    const Block b = load_block(rgba, isSigned, &flat);
    if (mode == 11) return encode_mode11(b, out);
    const TwoRegionMode* m = nullptr;
    for (const TwoRegionMode& t : kTwoRegion)
        if (t.number == mode) m = &t;
    if (!m) return -1;
    int64_t best = -1;
    uint8_t blk[16];
    for (int s = 0; s < 32; ++s) {
        const int64_t e = encode_two_region(b, *m, s, blk);
        if (e >= 0 && (best < 0 || e < best)) {
            best = e;
            std::memcpy(out, blk, 16);
        }
    }
    return best;
}

void bc6h_encode_block(const float rgba[64], bool isSigned, int32_t quality, uint8_t out[16]) {
    bool flat;
    const Block b = load_block(rgba, isSigned, &flat);
    int64_t best = encode_mode11(b, out);
    if (best == 0 || flat) return;
    // Two regions: score each shape by how well one line per region fits, try the best few.
    const int tries = quality >= 90 ? 32 : (quality >= 50 ? 8 : 4);
    int64_t est[32];
    int order[32];
    for (int s = 0; s < 32; ++s) {
        order[s] = s;
        int idx[2][16], cnt[2] = {0, 0};
        for (int i = 0; i < 16; ++i) {
            const int r = (bc7::kShapes2[s] >> i) & 1;
            idx[r][cnt[r]++] = i;
        }
        int64_t e = 0;
        uint8_t ind[16];
        for (int r = 0; r < 2; ++r) {
            int q[2][3];
            fit_region(b, idx[r], cnt[r], 10, q);
            e += index_region(b, idx[r], cnt[r], q, 10, 3, ind);
        }
        est[s] = e;
    }
    std::partial_sort(order, order + tries, order + 32,
                      [&](int a, int c) { return est[a] < est[c] || (est[a] == est[c] && a < c); });
    uint8_t blk[16];
    for (int t = 0; t < tries; ++t) {
        if (est[order[t]] >= best) break;
        for (const TwoRegionMode& m : kTwoRegion) {
            const int64_t e = encode_two_region(b, m, order[t], blk);
            if (e >= 0 && e < best) {
                best = e;
                std::memcpy(out, blk, 16);
            }
        }
    }
}

}  // namespace lm::texenc
