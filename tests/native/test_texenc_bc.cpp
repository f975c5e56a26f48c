// Block encoders against the library's own block decoders: every BC7 mode reconstructs exactly
// what the encoder scored, BC6H blocks decode close to their source (both signs, both the
// one- and two-region modes), and squish's BC1-BC5 blocks land where the decoders expect them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tex/tex_bc_decode.h"
#include "texenc/texenc_bc15.h"
#include "texenc/texenc_bc6h.h"
#include "texenc/texenc_bc7.h"
#include "texenc/texenc_mips.h"

using namespace lm::texenc;

namespace {

using Block = std::vector<uint8_t>;  // 16 RGBA texels

uint32_t Next(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Blocks that pull the modes apart: a smooth ramp, noise, alpha against colour, two flat
// halves, three colour groups, a constant.
std::vector<Block> Fixtures() {
    std::vector<Block> v;
    Block ramp(64), noise(64), alpha(64), halves(64), three(64), flat(64, 77);
    uint32_t s = 0x1234567u;
    for (int i = 0; i < 16; ++i) {
        const int x = i % 4, y = i / 4;
        const uint8_t r[4] = {uint8_t(x * 60), uint8_t(y * 50 + 20), uint8_t(200 - x * y * 10),
                              255};
        std::memcpy(&ramp[i * 4], r, 4);
        for (int c = 0; c < 4; ++c)
            noise[i * 4 + c] = static_cast<uint8_t>(Next(s));
        const uint8_t a[4] = {uint8_t(100 + x), uint8_t(150 - y), 40, uint8_t(x * 80 + y * 5)};
        std::memcpy(&alpha[i * 4], a, 4);
        const bool right = x >= 2;
        const uint8_t h[4] = {uint8_t(right ? 230 : 20), uint8_t(right ? 40 : 200),
                              uint8_t(90 + y * 3), 255};
        std::memcpy(&halves[i * 4], h, 4);
        const int g = (x + y) % 3;
        const uint8_t t[4] = {uint8_t(g * 100 + x), uint8_t(255 - g * 110), uint8_t(g * 40 + y),
                              255};
        std::memcpy(&three[i * 4], t, 4);
    }
    v.push_back(ramp);
    v.push_back(noise);
    v.push_back(alpha);
    v.push_back(halves);
    v.push_back(three);
    v.push_back(flat);
    return v;
}

int SquaredError(const uint8_t* a, const uint8_t* b) {
    int e = 0;
    for (int i = 0; i < 64; ++i)
        e += (a[i] - b[i]) * (a[i] - b[i]);
    return e;
}

int ModeOf(const uint8_t* blk) {
    for (int m = 0; m < 8; ++m)
        if (blk[0] & (1 << m)) return m;
    return -1;
}

}  // namespace

TEST(Bc7, EveryModeDecodesToWhatTheEncoderScored) {
    for (const int quality : {30, 95}) {
        int f = 0;
        for (const Block& px : Fixtures()) {
            for (int mode = 0; mode < 8; ++mode) {
                uint8_t blk[16], out[64];
                const int predicted = bc7_encode_block_mode(px.data(), mode, quality, blk);
                lm::decode_bc7_block(blk, out);
                EXPECT_EQ(ModeOf(blk), mode) << "fixture " << f << " mode " << mode;
                EXPECT_EQ(SquaredError(px.data(), out), predicted)
                    << "fixture " << f << " mode " << mode << " quality " << quality;
            }
            ++f;
        }
    }
}

TEST(Bc7, HigherQualityNeverLosesOnNoise) {
    // Random blocks: the bands add modes, so the error can only stay or fall.
    uint32_t s = 99;
    long long err[3] = {0, 0, 0};
    const int qualities[3] = {30, 75, 95};
    for (int b = 0; b < 200; ++b) {
        uint8_t px[64];
        for (auto& v : px)
            v = static_cast<uint8_t>(Next(s) % 64 + (b % 4) * 40);
        for (int i = 0; i < 16; ++i)
            px[i * 4 + 3] = 255;
        for (int q = 0; q < 3; ++q) {
            uint8_t blk[16], out[64];
            bc7_encode_block(px, qualities[q], blk);
            lm::decode_bc7_block(blk, out);
            err[q] += SquaredError(px, out);
        }
    }
    EXPECT_LE(err[1], err[0]);
    EXPECT_LE(err[2], err[1]);
}

TEST(Bc7, FlatBlocksAreExact) {
    // Channels of different parity cannot share mode 6's single p-bit per endpoint; the
    // encoder must reach such colours between two endpoints.
    const uint8_t colours[][4] = {{0, 0, 0, 255},     {1, 2, 3, 4},      {127, 128, 200, 255},
                                  {255, 254, 1, 0},   {77, 78, 79, 80},  {9, 250, 131, 17},
                                  {255, 255, 255, 1}, {128, 127, 255, 0}};
    for (const auto& c : colours) {
        uint8_t px[64], blk[16], out[64];
        for (int i = 0; i < 64; ++i)
            px[i] = c[i % 4];
        for (const int quality : {10, 75}) {
            bc7_encode_block(px, quality, blk);
            lm::decode_bc7_block(blk, out);
            EXPECT_EQ(SquaredError(px, out), 0)
                << int(c[0]) << "," << int(c[1]) << "," << int(c[2]) << "," << int(c[3]);
        }
    }
}

namespace {

struct FloatCase {
    const char* name;
    bool isSigned;
    float (*value)(int x, int y, int c);
    double maxRel;    // worst texel; BC6H interpolates half-float bits, which bend across octaves
    bool twoRegions;  // a block no single line fits: it must not stay in mode 11
};

// Each block lies near one line in colour space (t runs along the block), except the split
// case, whose halves ramp along different channels.
const FloatCase kFloatCases[] = {
    {"smooth unsigned", false,
     [](int x, int y, int c) { return 0.5f + (0.05f - 0.02f * c) * (x + 4 * y); }, 0.1, false},
    {"bright range", false, [](int x, int y, int c) { return 300.0f + 20.0f * (x + 4 * y) + c; },
     0.1, false},
    {"signed negative", true,
     [](int x, int y, int c) { return -1.0f - 0.05f * (x + 4 * y) + 0.2f * c; }, 0.1, false},
    // Halves an octave apart: beyond mode 1's deltas, within modes 7 to 9.
    {"far ramps split", false,
     [](int x, int y, int c) {
         return x >= 2 ? (c == 1 ? 3.0f + 0.2f * y : 2.5f) : (c == 0 ? 1.0f + 0.05f * y : 0.8f);
     },
     0.1, true},
    // Red jumps between the halves: reachable by the 6-bit red delta of mode 7 (and by 8
    // and 9 with their 5-bit one), though one line still serves it better.
    {"red jumps", false,
     [](int x, int y, int c) {
         return c == 0 ? (x >= 2 ? 3.0f : 1.0f)
                       : (x >= 2 ? 1.3f : 1.0f) + (c == 1 ? 0.03f * y : 0.0f);
     },
     0.1, false},
    {"two ramps split", false,
     [](int x, int y, int c) {
         return x >= 2 ? (c == 1 ? 0.9f + 0.03f * y : 0.95f) : (c == 0 ? 1.0f + 0.03f * y : 0.9f);
     },
     0.05, true},
};

}  // namespace

TEST(Bc6h, BlocksDecodeCloseToTheirSource) {
    for (const FloatCase& fc : kFloatCases) {
        float px[64];
        for (int i = 0; i < 16; ++i) {
            for (int c = 0; c < 3; ++c)
                px[i * 4 + c] = fc.value(i % 4, i / 4, c);
            px[i * 4 + 3] = 1.0f;
        }
        uint8_t blk[16];
        float out[48];
        bc6h_encode_block(px, fc.isSigned, 50, blk);
        lm::decode_bc6h_block(blk, fc.isSigned, out);
        if (fc.twoRegions) EXPECT_NE(blk[0] & 3, 3) << fc.name;
        double worst = 0, sum = 0;
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c) {
                const double s = px[i * 4 + c], d = out[i * 3 + c];
                const double rel = std::fabs(d - s) / (std::fabs(s) + 0.05);
                worst = std::max(worst, rel);
                sum += rel;
            }
        EXPECT_LT(worst, fc.maxRel) << fc.name;
        EXPECT_LT(sum / 48, 0.02) << fc.name;
    }
}

TEST(Bc6h, EveryModeDecodesToWhatTheEncoderScored) {
    // The score is the squared difference of half-float bits (as signed magnitudes); the
    // decoder's floats are exact halves, so converting them back gives its bits.
    for (const FloatCase& fc : kFloatCases) {
        float px[64];
        for (int i = 0; i < 16; ++i) {
            for (int c = 0; c < 3; ++c)
                px[i * 4 + c] = fc.value(i % 4, i / 4, c);
            px[i * 4 + 3] = 1.0f;
        }
        const struct {
            int mode, mask, code;
        } modes[] = {{11, 31, 0x03}, {1, 3, 0x00}, {7, 31, 0x12}, {8, 31, 0x16}, {9, 31, 0x1A}};
        for (const auto& m : modes) {
            const int mode = m.mode;
            uint8_t blk[16];
            const int64_t predicted = bc6h_encode_block_mode(px, fc.isSigned, mode, blk);
            if (predicted < 0) continue;  // the mode's deltas cannot reach this block
            float out[48];
            lm::decode_bc6h_block(blk, fc.isSigned, out);
            EXPECT_EQ(blk[0] & m.mask, m.code) << fc.name << " mode " << mode;
            int64_t err = 0;
            for (int i = 0; i < 16; ++i)
                for (int c = 0; c < 3; ++c) {
                    auto bits = [&](float v) {
                        if (!fc.isSigned && v < 0) v = 0;
                        const uint16_t h = float_to_half(v);
                        const int mag = std::min(h & 0x7FFF, 0x7BFF);
                        return (h & 0x8000) ? -mag : mag;
                    };
                    const int64_t d = bits(out[i * 3 + c]) - bits(px[i * 4 + c]);
                    err += d * d;
                }
            EXPECT_EQ(err, predicted) << fc.name << " mode " << mode;
        }
    }
}

TEST(Bc6h, UnsignedClampsNegativesAndHugeValues) {
    float px[64];
    for (int i = 0; i < 16; ++i) {
        px[i * 4 + 0] = -3.0f;
        px[i * 4 + 1] = 1e9f;
        px[i * 4 + 2] = 1.0f;
        px[i * 4 + 3] = 1.0f;
    }
    uint8_t blk[16];
    float out[48];
    bc6h_encode_block(px, false, 50, blk);
    lm::decode_bc6h_block(blk, false, out);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i * 3 + 0], 0.0f);
        EXPECT_NEAR(out[i * 3 + 1], 65504.0f, 65504.0f * 0.01f);
        EXPECT_NEAR(out[i * 3 + 2], 1.0f, 0.01f);
    }
}

TEST(Bc15, SquishBlocksDecodeWithinTolerance) {
    const struct {
        int format;
        int tolerance;  // worst channel difference on the ramp (4 colour levels, 8 for BC4/BC5)
    } cases[] = {{71, 30}, {77, 30}, {80, 17}, {83, 17}};
    // A ramp along one line of colour space, which four-colour BC1 can follow.
    Block ramp(64);
    for (int t = 0; t < 16; ++t) {
        const uint8_t p[4] = {uint8_t(t * 15), uint8_t(255 - t * 12), uint8_t(60 + t * 4), 255};
        std::memcpy(&ramp[t * 4], p, 4);
    }
    Block withAlpha = ramp;
    for (int i = 0; i < 16; ++i)
        withAlpha[i * 4 + 3] = static_cast<uint8_t>(i * 16);
    for (const auto& c : cases) {
        uint8_t blk[16], out[64] = {};
        const Block& src = c.format == 77 ? withAlpha : ramp;
        bc15_encode_block(src.data(), c.format, blk);
        int channels = 3;
        if (c.format == 71) {
            lm::decode_bc1_block(blk, out);
        } else if (c.format == 77) {
            lm::decode_bc3_block(blk, out);
            channels = 4;
        } else if (c.format == 80) {
            uint8_t r[16];
            lm::decode_bc4_unorm_block(blk, r);
            for (int i = 0; i < 16; ++i)
                out[i * 4] = r[i];
            channels = 1;
        } else {
            uint8_t rg[32];
            lm::decode_bc5_unorm_block(blk, rg);
            for (int i = 0; i < 16; ++i) {
                out[i * 4] = rg[i * 2];
                out[i * 4 + 1] = rg[i * 2 + 1];
            }
            channels = 2;
        }
        EXPECT_EQ(bc15_block_bytes(c.format), (c.format == 71 || c.format == 80) ? 8 : 16);
        for (int i = 0; i < 16; ++i)
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_LE(std::abs(out[i * 4 + ch] - src[i * 4 + ch]), c.tolerance)
                    << "format " << c.format << " texel " << i << " channel " << ch;
    }
}
