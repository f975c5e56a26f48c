// BC1..BC7 block decoders. Supports every mode of every format, BC4/BC5 signed and unsigned,
// BC6H signed and unsigned. A block is read only within its 8 or 16 bytes; reserved modes decode
// to zero. Index:
//   [SECTION] Bit reader and helpers
//   [SECTION] BC1, BC2, BC3 (colour and alpha blocks)
//   [SECTION] BC4, BC5
//   [SECTION] Partition and anchor tables (shared by BC6H and BC7)
//   [SECTION] BC7
//   [SECTION] BC6H
#include "tex/tex_bc_decode.h"

#include <cstring>

namespace lm {

// [SECTION] Bit reader and helpers

namespace {

// Reads a 128-bit block least significant bit first, as BC6H and BC7 store their fields.
struct BlockBits {
    unsigned __int128 v;
    explicit BlockBits(const uint8_t* b) {
        uint64_t lo, hi;
        std::memcpy(&lo, b, 8);
        std::memcpy(&hi, b + 8, 8);
        v = (static_cast<unsigned __int128>(hi) << 64) | lo;
    }
    // count 0..32, pos + count <= 128.
    uint32_t Get(int pos, int count) const {
        if (count == 0) return 0;
        return static_cast<uint32_t>(v >> pos) & static_cast<uint32_t>((uint64_t{1} << count) - 1);
    }
};

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void Expand565(uint16_t c, int out[3]) {
    const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    out[0] = (r << 3) | (r >> 2);
    out[1] = (g << 2) | (g >> 4);
    out[2] = (b << 3) | (b >> 2);
}

// The colour half of BC1..BC3. BC2 and BC3 always use 4-colour mode; only BC1 switches to
// 3 colours plus transparent black when colour0 <= colour1.
void DecodeColour(const uint8_t* block, bool allowThreeColour, uint8_t rgba[64]) {
    const uint16_t c0 = Le16(block), c1 = Le16(block + 2);
    int e[4][4];
    Expand565(c0, e[0]);
    Expand565(c1, e[1]);
    e[0][3] = e[1][3] = e[2][3] = e[3][3] = 255;
    if (!allowThreeColour || c0 > c1) {
        for (int k = 0; k < 3; ++k) {
            e[2][k] = (2 * e[0][k] + e[1][k] + 1) / 3;
            e[3][k] = (e[0][k] + 2 * e[1][k] + 1) / 3;
        }
    } else {
        for (int k = 0; k < 3; ++k) {
            e[2][k] = (e[0][k] + e[1][k] + 1) / 2;
            e[3][k] = 0;
        }
        e[3][3] = 0;
    }
    uint32_t idx;
    std::memcpy(&idx, block + 4, 4);
    for (int i = 0; i < 16; ++i) {
        const int s = (idx >> (2 * i)) & 3;
        for (int k = 0; k < 4; ++k)
            rgba[i * 4 + k] = static_cast<uint8_t>(e[s][k]);
    }
}

// A BC3 alpha / BC4 block: two endpoints and 3-bit indices into 8 values. Signed blocks work in
// -127..127. The stored order of the endpoints picks the 8-value or the 6-value table (with the
// two extremes as its last entries).
template <class T>
void DecodeSingleChannel(const uint8_t* block, bool isSigned, T* out, int stride) {
    int a, b;
    bool eightValues;
    if (isSigned) {
        a = static_cast<int8_t>(block[0]);
        b = static_cast<int8_t>(block[1]);
        eightValues = a > b;
        // -128 and -127 both mean -1.0.
        if (a == -128) a = -127;
        if (b == -128) b = -127;
    } else {
        a = block[0];
        b = block[1];
        eightValues = a > b;
    }
    // Round half away from zero so signed and unsigned blocks round alike.
    auto mix = [](int x, int y, int wx, int wy, int d) {
        const int n = x * wx + y * wy;
        return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
    };
    int v[8] = {a, b};
    if (eightValues) {
        for (int i = 1; i < 7; ++i)
            v[i + 1] = mix(a, b, 7 - i, i, 7);
    } else {
        for (int i = 1; i < 5; ++i)
            v[i + 1] = mix(a, b, 5 - i, i, 5);
        v[6] = isSigned ? -127 : 0;
        v[7] = isSigned ? 127 : 255;
    }
    uint64_t idx = 0;
    for (int i = 0; i < 6; ++i)
        idx |= uint64_t{block[2 + i]} << (8 * i);
    for (int i = 0; i < 16; ++i)
        out[i * stride] = static_cast<T>(v[(idx >> (3 * i)) & 7]);
}

}  // namespace

// [SECTION] BC1, BC2, BC3 (colour and alpha blocks)

void decode_bc1_block(const uint8_t* block, uint8_t rgba[64]) {
    DecodeColour(block, true, rgba);
}

void decode_bc2_block(const uint8_t* block, uint8_t rgba[64]) {
    DecodeColour(block + 8, false, rgba);
    for (int i = 0; i < 16; ++i) {
        const int nibble = (block[i / 2] >> ((i & 1) * 4)) & 15;
        rgba[i * 4 + 3] = static_cast<uint8_t>(nibble * 17);
    }
}

void decode_bc3_block(const uint8_t* block, uint8_t rgba[64]) {
    DecodeColour(block + 8, false, rgba);
    DecodeSingleChannel<uint8_t>(block, false, rgba + 3, 4);
}

// [SECTION] BC4, BC5

void decode_bc4_unorm_block(const uint8_t* block, uint8_t red[16]) {
    DecodeSingleChannel<uint8_t>(block, false, red, 1);
}

void decode_bc4_snorm_block(const uint8_t* block, int8_t red[16]) {
    DecodeSingleChannel<int8_t>(block, true, red, 1);
}

void decode_bc5_unorm_block(const uint8_t* block, uint8_t rg[32]) {
    DecodeSingleChannel<uint8_t>(block, false, rg, 2);
    DecodeSingleChannel<uint8_t>(block + 8, false, rg + 1, 2);
}

void decode_bc5_snorm_block(const uint8_t* block, int8_t rg[32]) {
    DecodeSingleChannel<int8_t>(block, true, rg, 2);
    DecodeSingleChannel<int8_t>(block + 8, true, rg + 1, 2);
}

// [SECTION] Partition and anchor tables (shared by BC6H and BC7)

namespace {

// Two subsets: bit t set = texel t is in subset 1.
constexpr uint16_t kPartition2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80,
    0xE800, 0xFFE8, 0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310,
    0x3100, 0x8CCE, 0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA,
    0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696, 0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC,
    0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720, 0xC936, 0x936C, 0x39C6,
    0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22};

// Three subsets: two bits per texel, texel 0 lowest.
constexpr uint32_t kPartition3[64] = {
    0xaa685050, 0x6a5a5040, 0x5a5a4200, 0x5450a0a8, 0xa5a50000, 0xa0a05050, 0x5555a0a0, 0x5a5a5050,
    0xaa550000, 0xaa555500, 0xaaaa5500, 0x90909090, 0x94949494, 0xa4a4a4a4, 0xa9a59450, 0x2a0a4250,
    0xa5945040, 0x0a425054, 0xa5a5a500, 0x55a0a0a0, 0xa8a85454, 0x6a6a4040, 0xa4a45000, 0x1a1a0500,
    0x0050a4a4, 0xaaa59090, 0x14696914, 0x69691400, 0xa08585a0, 0xaa821414, 0x50a4a450, 0x6a5a0200,
    0xa9a58000, 0x5090a0a8, 0xa8a09050, 0x24242424, 0x00aa5500, 0x24924924, 0x24499224, 0x50a50a50,
    0x500aa550, 0xaaaa4444, 0x66660000, 0xa5a0a5a0, 0x50a050a0, 0x69286928, 0x44aaaa44, 0x66666600,
    0xaa444444, 0x54a854a8, 0x95809580, 0x96969600, 0xa85454a8, 0x80959580, 0xaa141414, 0x96960000,
    0xaaaa1414, 0xa05050a0, 0xa0a5a5a0, 0x96000000, 0x40804080, 0xa9a8a9a8, 0xaaaaaa44, 0x2a4a5254};

// Anchor texel of subset 1 in two-subset partitions.
constexpr uint8_t kAnchor2[64] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                                  15, 2,  8,  2,  2,  8,  8,  15, 2,  8,  2,  2,  8,  8,  2,  2,
                                  15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,  2,  15, 15, 6,
                                  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2,  15};

// Anchor texels of subsets 1 and 2 in three-subset partitions.
constexpr uint8_t kAnchor3a[64] = {3, 3,  15, 15, 8, 3,  15, 15, 8,  8,  6,  6,  6,  5,  3,  3,
                                   3, 3,  8,  15, 3, 3,  6,  10, 5,  8,  8,  6,  8,  5,  15, 15,
                                   8, 15, 3,  5,  6, 10, 8,  15, 15, 3,  15, 5,  15, 15, 15, 15,
                                   3, 15, 5,  5,  5, 8,  5,  10, 5,  10, 8,  13, 15, 12, 3,  3};
constexpr uint8_t kAnchor3b[64] = {15, 8, 8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,
                                   15, 8, 15, 3,  15, 8,  15, 8,  3,  15, 6,  10, 15, 15, 10, 8,
                                   15, 3, 15, 10, 10, 8,  9,  10, 6,  15, 8,  15, 3,  6,  6,  8,
                                   15, 3, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8};

constexpr uint8_t kWeights2[4] = {0, 21, 43, 64};
constexpr uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

const uint8_t* Weights(int bits) {
    return bits == 2 ? kWeights2 : bits == 3 ? kWeights3 : kWeights4;
}

int SubsetOf(int subsets, int partition, int texel) {
    if (subsets == 2) return (kPartition2[partition] >> texel) & 1;
    if (subsets == 3) return (kPartition3[partition] >> (2 * texel)) & 3;
    return 0;
}

// The first texel of each subset stores its index with one bit less.
bool IsAnchor(int subsets, int partition, int texel) {
    if (texel == 0) return true;
    if (subsets == 2) return texel == kAnchor2[partition];
    if (subsets == 3) return texel == kAnchor3a[partition] || texel == kAnchor3b[partition];
    return false;
}

}  // namespace

// [SECTION] BC7

namespace {

struct Bc7Mode {
    uint8_t subsets, partitionBits, rotationBits, indexSelBits, colourBits, alphaBits;
    uint8_t endpointPBits, sharedPBits, indexBits, index2Bits;
};

constexpr Bc7Mode kBc7Modes[8] = {{3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0},
                                  {3, 6, 0, 0, 5, 0, 0, 0, 2, 0}, {2, 6, 0, 0, 7, 0, 1, 0, 2, 0},
                                  {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
                                  {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0}};

int ExpandBits(int v, int bits) {
    v <<= (8 - bits);
    return v | (v >> bits);
}

}  // namespace

void decode_bc7_block(const uint8_t* block, uint8_t rgba[64]) {
    int mode = 0;
    while (mode < 8 && !(block[0] & (1 << mode)))
        ++mode;
    if (mode == 8) {
        std::memset(rgba, 0, 64);
        return;
    }
    const Bc7Mode& m = kBc7Modes[mode];
    const BlockBits bits(block);
    int pos = mode + 1;
    const int partition = static_cast<int>(bits.Get(pos, m.partitionBits));
    pos += m.partitionBits;
    const int rotation = static_cast<int>(bits.Get(pos, m.rotationBits));
    pos += m.rotationBits;
    const int indexSel = static_cast<int>(bits.Get(pos, m.indexSelBits));
    pos += m.indexSelBits;

    const int endpoints = m.subsets * 2;
    int ep[6][4];
    for (int c = 0; c < 3; ++c)
        for (int e = 0; e < endpoints; ++e) {
            ep[e][c] = static_cast<int>(bits.Get(pos, m.colourBits));
            pos += m.colourBits;
        }
    for (int e = 0; e < endpoints; ++e) {
        ep[e][3] = m.alphaBits ? static_cast<int>(bits.Get(pos, m.alphaBits)) : 255;
        pos += m.alphaBits;
    }
    int colourBits = m.colourBits, alphaBits = m.alphaBits;
    if (m.endpointPBits || m.sharedPBits) {
        for (int e = 0; e < endpoints; ++e) {
            int p;
            if (m.endpointPBits) {
                p = static_cast<int>(bits.Get(pos + e, 1));
            } else {
                p = static_cast<int>(bits.Get(pos + e / 2, 1));
            }
            for (int c = 0; c < 3; ++c)
                ep[e][c] = (ep[e][c] << 1) | p;
            if (alphaBits) ep[e][3] = (ep[e][3] << 1) | p;
        }
        pos += m.endpointPBits ? endpoints : m.subsets;
        ++colourBits;
        if (alphaBits) ++alphaBits;
    }
    for (int e = 0; e < endpoints; ++e) {
        for (int c = 0; c < 3; ++c)
            ep[e][c] = ExpandBits(ep[e][c], colourBits);
        if (alphaBits) ep[e][3] = ExpandBits(ep[e][3], alphaBits);
    }

    // Colour indices come first, then (modes 4 and 5) the second index set.
    int colourPos = pos;
    int alphaPos = pos + 16 * m.indexBits - m.subsets;
    const uint8_t* w1 = Weights(m.indexBits);
    const uint8_t* w2 = Weights(m.index2Bits ? m.index2Bits : m.indexBits);
    for (int i = 0; i < 16; ++i) {
        const int s = SubsetOf(m.subsets, partition, i);
        const int n1 = m.indexBits - (IsAnchor(m.subsets, partition, i) ? 1 : 0);
        const int i1 = static_cast<int>(bits.Get(colourPos, n1));
        colourPos += n1;
        int wc = w1[i1], wa = w1[i1];
        if (m.index2Bits) {
            const int n2 = m.index2Bits - (i == 0 ? 1 : 0);
            const int i2 = static_cast<int>(bits.Get(alphaPos, n2));
            alphaPos += n2;
            if (indexSel) {
                wc = w2[i2];
                wa = w1[i1];
            } else {
                wc = w1[i1];
                wa = w2[i2];
            }
        }
        const int* a = ep[2 * s];
        const int* b = ep[2 * s + 1];
        int px[4];
        for (int c = 0; c < 3; ++c)
            px[c] = (a[c] * (64 - wc) + b[c] * wc + 32) >> 6;
        px[3] = (a[3] * (64 - wa) + b[3] * wa + 32) >> 6;
        if (rotation) {
            const int t = px[3];
            px[3] = px[rotation - 1];
            px[rotation - 1] = t;
        }
        for (int c = 0; c < 4; ++c)
            rgba[i * 4 + c] = static_cast<uint8_t>(px[c]);
    }
}

// [SECTION] BC6H

namespace {

struct Bc6Mode {
    uint8_t subsets, transformed, partitionBits, endpointBits, deltaR, deltaG, deltaB;
};

// Modes in the order of their mode numbers: the two 2-bit modes (0, 1), the eight 5-bit modes
// ending in binary 10 (2..9), the four ending in 11 (10..13).
constexpr Bc6Mode kBc6Modes[14] = {
    {2, 1, 5, 10, 5, 5, 5}, {2, 1, 5, 7, 6, 6, 6},     {2, 1, 5, 11, 5, 4, 4},
    {2, 1, 5, 11, 4, 5, 4}, {2, 1, 5, 11, 4, 4, 5},    {2, 1, 5, 9, 5, 5, 5},
    {2, 1, 5, 8, 6, 5, 5},  {2, 1, 5, 8, 5, 6, 5},     {2, 1, 5, 8, 5, 5, 6},
    {2, 0, 5, 6, 6, 6, 6},  {1, 0, 0, 10, 10, 10, 10}, {1, 1, 0, 11, 9, 9, 9},
    {1, 1, 0, 12, 8, 8, 8}, {1, 1, 0, 16, 4, 4, 4}};

// Where each header bit after the mode goes: value / 16 is the field (rw gw bw rx gx bx ry gy
// by rz gz bz), value % 16 the bit within it. Two-subset modes have 75 (modes 0, 1) or 72 header
// bits, one-subset modes 60.
constexpr uint8_t kBc6Layout[14][75] = {
    {116, 132, 180, 0,   1,   2,   3,  4,  5,  6,  7,   8,   9,   16,  17,  18,  19,  20, 21,
     22,  23,  24,  25,  32,  33,  34, 35, 36, 37, 38,  39,  40,  41,  48,  49,  50,  51, 52,
     164, 112, 113, 114, 115, 64,  65, 66, 67, 68, 176, 160, 161, 162, 163, 80,  81,  82, 83,
     84,  177, 128, 129, 130, 131, 96, 97, 98, 99, 100, 178, 144, 145, 146, 147, 148, 179},
    {117, 164, 165, 0,   1,   2,   3,  4,  5,  6,  176, 177, 132, 16,  17,  18,  19,  20, 21,
     22,  133, 178, 116, 32,  33,  34, 35, 36, 37, 38,  179, 181, 180, 48,  49,  50,  51, 52,
     53,  112, 113, 114, 115, 64,  65, 66, 67, 68, 69,  160, 161, 162, 163, 80,  81,  82, 83,
     84,  85,  128, 129, 130, 131, 96, 97, 98, 99, 100, 101, 144, 145, 146, 147, 148, 149},
    {0,   1,   2,   3,   4,   5,   6,  7,  8,  9,   16,  17,  18,  19,  20,  21,  22,  23,
     24,  25,  32,  33,  34,  35,  36, 37, 38, 39,  40,  41,  48,  49,  50,  51,  52,  10,
     112, 113, 114, 115, 64,  65,  66, 67, 26, 176, 160, 161, 162, 163, 80,  81,  82,  83,
     42,  177, 128, 129, 130, 131, 96, 97, 98, 99,  100, 178, 144, 145, 146, 147, 148, 179},
    {0,   1,   2,   3,   4,   5,   6,  7,  8,  9,  16,  17,  18,  19,  20,  21,  22,  23,
     24,  25,  32,  33,  34,  35,  36, 37, 38, 39, 40,  41,  48,  49,  50,  51,  10,  164,
     112, 113, 114, 115, 64,  65,  66, 67, 68, 26, 160, 161, 162, 163, 80,  81,  82,  83,
     42,  177, 128, 129, 130, 131, 96, 97, 98, 99, 176, 178, 144, 145, 146, 147, 116, 179},
    {0,   1,   2,   3,   4,   5,   6,  7,  8,  9,   16,  17,  18,  19,  20,  21,  22,  23,
     24,  25,  32,  33,  34,  35,  36, 37, 38, 39,  40,  41,  48,  49,  50,  51,  10,  132,
     112, 113, 114, 115, 64,  65,  66, 67, 26, 176, 160, 161, 162, 163, 80,  81,  82,  83,
     84,  42,  128, 129, 130, 131, 96, 97, 98, 99,  177, 178, 144, 145, 146, 147, 180, 179},
    {0,   1,   2,   3,   4,   5,   6,  7,  8,  132, 16,  17,  18,  19,  20,  21,  22,  23,
     24,  116, 32,  33,  34,  35,  36, 37, 38, 39,  40,  180, 48,  49,  50,  51,  52,  164,
     112, 113, 114, 115, 64,  65,  66, 67, 68, 176, 160, 161, 162, 163, 80,  81,  82,  83,
     84,  177, 128, 129, 130, 131, 96, 97, 98, 99,  100, 178, 144, 145, 146, 147, 148, 179},
    {0,   1,   2,   3,   4,   5,   6,  7,  164, 132, 16,  17,  18,  19,  20,  21,  22,  23,
     178, 116, 32,  33,  34,  35,  36, 37, 38,  39,  179, 180, 48,  49,  50,  51,  52,  53,
     112, 113, 114, 115, 64,  65,  66, 67, 68,  176, 160, 161, 162, 163, 80,  81,  82,  83,
     84,  177, 128, 129, 130, 131, 96, 97, 98,  99,  100, 101, 144, 145, 146, 147, 148, 149},
    {0,   1,   2,   3,   4,   5,   6,  7,  176, 132, 16,  17,  18,  19,  20,  21,  22,  23,
     117, 116, 32,  33,  34,  35,  36, 37, 38,  39,  165, 180, 48,  49,  50,  51,  52,  164,
     112, 113, 114, 115, 64,  65,  66, 67, 68,  69,  160, 161, 162, 163, 80,  81,  82,  83,
     84,  177, 128, 129, 130, 131, 96, 97, 98,  99,  100, 178, 144, 145, 146, 147, 148, 179},
    {0,   1,   2,   3,   4,   5,   6,  7,  177, 132, 16,  17,  18,  19,  20,  21,  22,  23,
     133, 116, 32,  33,  34,  35,  36, 37, 38,  39,  181, 180, 48,  49,  50,  51,  52,  164,
     112, 113, 114, 115, 64,  65,  66, 67, 68,  176, 160, 161, 162, 163, 80,  81,  82,  83,
     84,  85,  128, 129, 130, 131, 96, 97, 98,  99,  100, 178, 144, 145, 146, 147, 148, 179},
    {0,   1,   2,   3,   4,   5,   164, 176, 177, 132, 16,  17,  18,  19,  20,  21,  117, 133,
     178, 116, 32,  33,  34,  35,  36,  37,  165, 179, 181, 180, 48,  49,  50,  51,  52,  53,
     112, 113, 114, 115, 64,  65,  66,  67,  68,  69,  160, 161, 162, 163, 80,  81,  82,  83,
     84,  85,  128, 129, 130, 131, 96,  97,  98,  99,  100, 101, 144, 145, 146, 147, 148, 149},
    {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
     32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57,
     64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89},
    {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
     32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 48, 49, 50, 51, 52, 53, 54, 55, 56, 10,
     64, 65, 66, 67, 68, 69, 70, 71, 72, 26, 80, 81, 82, 83, 84, 85, 86, 87, 88, 42},
    {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
     32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 48, 49, 50, 51, 52, 53, 54, 55, 11, 10,
     64, 65, 66, 67, 68, 69, 70, 71, 27, 26, 80, 81, 82, 83, 84, 85, 86, 87, 43, 42},
    {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
     32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 48, 49, 50, 51, 15, 14, 13, 12, 11, 10,
     64, 65, 66, 67, 31, 30, 29, 28, 27, 26, 80, 81, 82, 83, 47, 46, 45, 44, 43, 42}};

int SignExtend(int v, int bits) {
    const int sign = 1 << (bits - 1);
    v &= (1 << bits) - 1;
    return (v ^ sign) - sign;
}

// Stored endpoint to the 16-bit (unsigned) or signed 15-bit range the interpolation works in.
int Unquantize(int v, int bits, bool isSigned) {
    if (!isSigned) {
        if (bits >= 15 || v == 0) return v;
        if (v == (1 << bits) - 1) return 0xFFFF;
        return ((v << 15) + 0x4000) >> (bits - 1);
    }
    if (bits >= 16) return v;
    const bool negative = v < 0;
    int x = negative ? -v : v;
    if (x != 0) {
        if (x >= (1 << (bits - 1)) - 1)
            x = 0x7FFF;
        else
            x = ((x << 15) + 0x4000) >> (bits - 1);
    }
    return negative ? -x : x;
}

// Interpolated value to the half float bits the format defines.
uint16_t FinishHalf(int v, bool isSigned) {
    if (!isSigned) return static_cast<uint16_t>((v * 31) >> 6);
    if (v < 0) return static_cast<uint16_t>(0x8000 | (((-v) * 31) >> 5));
    return static_cast<uint16_t>((v * 31) >> 5);
}

}  // namespace

float half_to_float(uint16_t h) {
    // Exponent and mantissa move into float position; the exponent is rebiased, infinities
    // and NaN get the float's all-ones exponent, and denormals are normalised by one exact
    // float subtraction.
    constexpr uint32_t kShiftedExp = 0x7C00u << 13;
    uint32_t o = static_cast<uint32_t>(h & 0x7FFF) << 13;
    const uint32_t exp = o & kShiftedExp;
    o += (127 - 15) << 23;
    float f;
    if (exp == kShiftedExp) {
        o += (128 - 16) << 23;
        std::memcpy(&f, &o, 4);
    } else if (exp == 0) {
        o += 1 << 23;
        std::memcpy(&f, &o, 4);
        f -= 6.103515625e-05f;  // 2^-14
    } else {
        std::memcpy(&f, &o, 4);
    }
    if (h & 0x8000) f = -f;
    return f;
}

void decode_bc6h_block(const uint8_t* block, bool isSigned, float rgb[48]) {
    int mode;
    int pos;
    int headerBits;
    const int low2 = block[0] & 3;
    if (low2 < 2) {
        mode = low2;
        pos = 2;
        headerBits = 75;
    } else {
        const int high = (block[0] >> 2) & 7;
        pos = 5;
        if (low2 == 2) {
            mode = 2 + high;
            headerBits = 72;
        } else {
            mode = high < 4 ? 10 + high : -1;
            headerBits = 60;
        }
    }
    if (mode < 0) {
        std::memset(rgb, 0, 48 * sizeof(float));
        return;
    }
    const Bc6Mode& m = kBc6Modes[mode];
    const BlockBits bits(block);
    int fields[12] = {};
    for (int i = 0; i < headerBits; ++i) {
        const int to = kBc6Layout[mode][i];
        fields[to >> 4] |= static_cast<int>(bits.Get(pos + i, 1)) << (to & 15);
    }
    pos += headerBits;
    const int partition = static_cast<int>(bits.Get(pos, m.partitionBits));
    pos += m.partitionBits;

    const int count = m.subsets == 2 ? 12 : 6;
    const int deltaBits[3] = {m.deltaR, m.deltaG, m.deltaB};
    if (isSigned)
        for (int c = 0; c < 3; ++c)
            fields[c] = SignExtend(fields[c], m.endpointBits);
    if (isSigned || m.transformed)
        for (int i = 3; i < count; ++i)
            fields[i] = SignExtend(fields[i], deltaBits[i % 3]);
    if (m.transformed) {
        for (int i = 3; i < count; ++i) {
            const int v = fields[i] + fields[i % 3];
            fields[i] = isSigned ? SignExtend(v, m.endpointBits) : v & ((1 << m.endpointBits) - 1);
        }
    }
    int ep[12];
    for (int i = 0; i < count; ++i)
        ep[i] = Unquantize(fields[i], m.endpointBits, isSigned);

    const int indexBits = m.subsets == 2 ? 3 : 4;
    const uint8_t* w = Weights(indexBits);
    for (int t = 0; t < 16; ++t) {
        const int s = SubsetOf(m.subsets, partition, t);
        const int n = indexBits - (IsAnchor(m.subsets, partition, t) ? 1 : 0);
        const int idx = static_cast<int>(bits.Get(pos, n));
        pos += n;
        const int* a = &ep[s * 6];
        const int* b = &ep[s * 6 + 3];
        for (int c = 0; c < 3; ++c) {
            const int v = (a[c] * (64 - w[idx]) + b[c] * w[idx] + 32) >> 6;
            rgb[t * 3 + c] = half_to_float(FinishHalf(v, isSigned));
        }
    }
}

}  // namespace lm
