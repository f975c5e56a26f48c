// BC1..BC7 block decoders against blocks worked out by hand from the format's bit layout.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tex/tex_bc_decode.h"

using namespace lm;

namespace {

// Writes fields least significant bit first, as BC6H and BC7 blocks store them.
struct BitWriter {
    std::array<uint8_t, 16> b{};
    int pos = 0;
    void Put(uint32_t v, int n) {
        for (int i = 0; i < n; ++i, ++pos)
            if (v >> i & 1) b[pos / 8] |= static_cast<uint8_t>(1 << (pos % 8));
    }
};

std::array<uint8_t, 4> Px(const uint8_t* rgba, int i) {
    return {rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2], rgba[i * 4 + 3]};
}

using Rgba = std::array<uint8_t, 4>;

}  // namespace

TEST(Bc1, FourAndThreeColourModes) {
    // Red over blue: 4-colour mode; texels 0..3 take indices 0, 1, 2, 3.
    const uint8_t four[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};
    uint8_t px[64];
    decode_bc1_block(four, px);
    EXPECT_EQ(Px(px, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(Px(px, 1), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(Px(px, 2), (Rgba{170, 0, 85, 255}));
    EXPECT_EQ(Px(px, 3), (Rgba{85, 0, 170, 255}));
    EXPECT_EQ(Px(px, 4), (Rgba{255, 0, 0, 255}));  // index 0

    // Blue over red (colour0 <= colour1): midpoint and transparent black.
    const uint8_t three[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0};
    decode_bc1_block(three, px);
    EXPECT_EQ(Px(px, 2), (Rgba{128, 0, 128, 255}));
    EXPECT_EQ(Px(px, 3), (Rgba{0, 0, 0, 0}));
}

TEST(Bc2Bc3, AlphaBlocksAndFourColourColour) {
    // BC2: explicit 4-bit alpha, texel 0 = 15, texel 1 = 0, texel 2 = 8. The colour half has
    // colour0 < colour1, which BC2 still reads in 4-colour mode (no transparent index).
    uint8_t bc2[16] = {0x0F, 0x08, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0x00, 0xF8, 0xFF, 0, 0, 0};
    uint8_t px[64];
    decode_bc2_block(bc2, px);
    EXPECT_EQ(px[3], 255);
    EXPECT_EQ(px[7], 0);
    EXPECT_EQ(px[11], 136);
    EXPECT_EQ(Px(px, 3), (Rgba{170, 0, 85, 0}));  // index 3: 2/3 of the way to red

    // BC3: alpha 255 over 0 in 8-value mode; texels 0, 1, 2 use indices 0, 1, 2.
    uint8_t bc3[16] = {255, 0, 0x88, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
    decode_bc3_block(bc3, px);
    EXPECT_EQ(px[3], 255);
    EXPECT_EQ(px[7], 0);
    EXPECT_EQ(px[11], 219);  // (6 * 255 + 0) / 7, rounded
    EXPECT_EQ(Px(px, 0)[0], 255);
}

TEST(Bc4Bc5, UnsignedAndSignedTables) {
    uint8_t u[16];
    // 6-value mode (a <= b): indices 2, 6, 7 are 1/5 of the way, 0 and 255.
    const uint8_t six[8] = {0, 255, 0x82, 0x0F, 0, 0, 0, 0};  // texels: 2, 0, 6, 7
    decode_bc4_unorm_block(six, u);
    EXPECT_EQ(u[0], 51);
    EXPECT_EQ(u[1], 0);
    EXPECT_EQ(u[2], 0);
    EXPECT_EQ(u[3], 255);

    int8_t s[16];
    // Signed: stored -128 reads as -127; -128 > 127 is false, so 6-value mode.
    const uint8_t sgn[8] = {0x80, 0x7F, 0x02, 0, 0, 0, 0, 0};  // texel 0 index 2, texel 1 0
    decode_bc4_snorm_block(sgn, s);
    EXPECT_EQ(s[0], -76);  // (4 * -127 + 127) / 5 = -76.2
    EXPECT_EQ(s[1], -127);

    // BC5: red block then green block, interleaved.
    uint8_t bc5[16] = {200, 10, 0, 0, 0, 0, 0, 0, 30, 40, 0x01, 0, 0, 0, 0, 0};
    uint8_t rg[32];
    decode_bc5_unorm_block(bc5, rg);
    EXPECT_EQ(rg[0], 200);
    EXPECT_EQ(rg[1], 40);  // green texel 0 uses index 1
    int8_t srg[32];
    decode_bc5_snorm_block(bc5, srg);
    EXPECT_EQ(srg[0], -56);  // 200 as int8
    EXPECT_EQ(srg[1], 40);
}

TEST(Bc7, SingleSubsetModeWithPBits) {
    // Mode 6: 7-bit RGBA endpoints, one p-bit each, 4-bit indices.
    BitWriter w;
    w.Put(1 << 6, 7);
    const uint32_t e0[4] = {100, 10, 0, 127}, e1[4] = {0, 127, 64, 0};
    for (int c = 0; c < 4; ++c) {
        w.Put(e0[c], 7);
        w.Put(e1[c], 7);
    }
    w.Put(1, 1);   // p-bit of endpoint 0
    w.Put(0, 1);   // p-bit of endpoint 1
    w.Put(0, 3);   // texel 0 (anchor): index 0
    w.Put(15, 4);  // texel 1: index 15
    w.Put(8, 4);   // texel 2: weight 34
    uint8_t px[64];
    decode_bc7_block(w.b.data(), px);
    EXPECT_EQ(Px(px, 0), (Rgba{201, 21, 1, 255}));
    EXPECT_EQ(Px(px, 1), (Rgba{0, 254, 128, 0}));
    // (201 * 30 + 0 * 34 + 32) >> 6 = 94; (21*30+254*34+32)>>6 = 145; (1*30+128*34+32)>>6 = 68;
    // (255 * 30 + 32) >> 6 = 120
    EXPECT_EQ(Px(px, 2), (Rgba{94, 145, 68, 120}));
}

TEST(Bc7, TwoSubsetPartitionAndRotation) {
    // Mode 1, partition 0: columns 2 and 3 are subset 1. Subset 0 black, subset 1 white.
    BitWriter w;
    w.Put(1 << 1, 2);
    w.Put(0, 6);
    for (int c = 0; c < 3; ++c) {
        w.Put(0, 6);
        w.Put(0, 6);
        w.Put(63, 6);
        w.Put(63, 6);
    }
    w.Put(0, 1);  // shared p-bit, subset 0
    w.Put(1, 1);  // shared p-bit, subset 1
    uint8_t px[64];
    decode_bc7_block(w.b.data(), px);
    for (int i = 0; i < 16; ++i) {
        const uint8_t v = (i % 4) >= 2 ? 255 : 0;
        EXPECT_EQ(Px(px, i), (Rgba{v, v, v, 255})) << "texel " << i;
    }

    // Mode 5 with rotation 1 swaps red and alpha after interpolation.
    BitWriter r;
    r.Put(1 << 5, 6);
    r.Put(1, 2);  // rotation: alpha <-> red
    const uint32_t colour[3] = {127, 0, 0};
    for (int c = 0; c < 3; ++c) {
        r.Put(colour[c], 7);
        r.Put(colour[c], 7);
    }
    r.Put(17, 8);
    r.Put(17, 8);
    decode_bc7_block(r.b.data(), px);
    EXPECT_EQ(Px(px, 5), (Rgba{17, 0, 0, 255}));

    // The reserved mode (first byte 0) decodes to transparent black.
    const uint8_t zero[16] = {};
    decode_bc7_block(zero, px);
    EXPECT_EQ(Px(px, 7), (Rgba{0, 0, 0, 0}));
}

TEST(Bc6h, DirectEndpointsUnsignedAndSigned) {
    // Mode 10 (bits 00011): ten-bit endpoints stored directly, one subset, 4-bit indices.
    auto build = [](uint32_t rw, uint32_t gw, uint32_t bw, uint32_t rx) {
        BitWriter w;
        w.Put(0x03, 5);
        w.Put(rw, 10);
        w.Put(gw, 10);
        w.Put(bw, 10);
        w.Put(rx, 10);
        w.Put(0, 10);
        w.Put(0, 10);
        w.Put(0, 3);   // texel 0
        w.Put(15, 4);  // texel 1: endpoint 1
        return w.b;
    };
    float rgb[48];
    const auto u = build(0x3FF, 0, 512, 0x3FF);
    decode_bc6h_block(u.data(), false, rgb);
    EXPECT_EQ(rgb[0], 65504.0f);  // the largest half
    EXPECT_EQ(rgb[1], 0.0f);
    // 512 -> (512 << 15 + 0x4000) >> 9 = 32800 -> * 31 >> 6 = 0x3E0F
    EXPECT_EQ(rgb[2], half_to_float(0x3E0F));
    EXPECT_EQ(rgb[3], 65504.0f);

    const auto s = build(0x200, 0x001, 0, 0);
    decode_bc6h_block(s.data(), true, rgb);
    EXPECT_EQ(rgb[0], -65504.0f);  // -512 saturates to -0x7FFF
    // 1 -> ((1 << 15) + 0x4000) >> 9 = 96 -> * 31 >> 5 = 93 (a denormal half)
    EXPECT_EQ(rgb[1], half_to_float(93));
    EXPECT_GT(rgb[1], 0.0f);

    // Reserved modes (10011 and up among the 11 modes) decode to black.
    uint8_t reserved[16] = {0x13};
    decode_bc6h_block(reserved, false, rgb);
    for (float v : rgb)
        EXPECT_EQ(v, 0.0f);
}

TEST(HalfFloat, SpecialValues) {
    EXPECT_EQ(half_to_float(0x3C00), 1.0f);
    EXPECT_EQ(half_to_float(0xC000), -2.0f);
    EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));
    EXPECT_TRUE(std::isinf(half_to_float(0x7C00)));
    EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
    EXPECT_EQ(half_to_float(0x7BFF), 65504.0f);
}
