// Damaged texture files: valid DDS, TGA and Radiance files with bytes flipped, cut short or
// grown, opened and decoded thousands of times. Every call must return a status of the
// interface (never crash, hang or read outside its input: the ASan build runs the same loop),
// and a file that opens must decode or fail cleanly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lumora_core.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Rng {
    uint32_t s;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes Seed(int which) {
    Bytes o;
    switch (which) {
        case 0: {  // DX10 DDS, BC7, 8x8, 2 mips, 2 items
            Put32(o, 0x20534444);
            Put32(o, 124);
            Put32(o, 0x2100F);
            Put32(o, 8);
            Put32(o, 8);
            Put32(o, 0);
            Put32(o, 1);
            Put32(o, 2);
            for (int i = 0; i < 11; ++i)
                Put32(o, 0);
            Put32(o, 32);
            Put32(o, 4);
            Put32(o, 0x30315844);
            for (int i = 0; i < 5; ++i)
                Put32(o, 0);
            Put32(o, 0x1000);
            for (int i = 0; i < 4; ++i)
                Put32(o, 0);
            for (uint32_t v : {98u, 3u, 0u, 2u, 0u})
                Put32(o, v);
            o.resize(o.size() + 2 * (4 * 16 + 16), 0x5A);
            break;
        }
        case 1: {  // legacy DDS, 24-bit BGR volume 4x4x2
            Put32(o, 0x20534444);
            Put32(o, 124);
            Put32(o, 0x80100F);
            Put32(o, 4);
            Put32(o, 4);
            Put32(o, 0);
            Put32(o, 2);
            Put32(o, 1);
            for (int i = 0; i < 11; ++i)
                Put32(o, 0);
            Put32(o, 32);
            for (uint32_t v : {0x40u, 0u, 24u, 0xFF0000u, 0xFF00u, 0xFFu, 0u})
                Put32(o, v);
            Put32(o, 0x1008);
            Put32(o, 0x200000);
            for (int i = 0; i < 3; ++i)
                Put32(o, 0);
            o.resize(o.size() + 4 * 4 * 2 * 3, 0x33);
            break;
        }
        case 2: {  // run-length TGA, colour-mapped
            o = {0, 1, 9, 0, 0, 2, 0, 24, 0, 0, 0, 0, 3, 0, 2, 0, 8, 0x20};
            for (uint8_t b : {0, 0, 255, 0, 255, 0})
                o.push_back(b);
            for (uint8_t b : {0x82, 1, 0x02, 0, 1, 0})
                o.push_back(b);
            break;
        }
        case 3: {  // run-length true-colour TGA, 32-bit, bottom-left
            o = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 3, 0, 32, 8};
            for (int i = 0; i < 5; ++i) {
                o.push_back(0x81);
                for (uint8_t b : {10, 20, 30, 128})
                    o.push_back(b);
                o.push_back(0x00);
                for (uint8_t b : {1, 2, 3, 4})
                    o.push_back(b);
            }
            break;
        }
        default: {  // Radiance, new run-length lines of width 9
            const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 3 +X 9\n";
            o.assign(head.begin(), head.end());
            for (int y = 0; y < 3; ++y) {
                for (uint8_t b : {2, 2, 0, 9})
                    o.push_back(b);
                for (int c = 0; c < 4; ++c) {
                    o.push_back(128 + 9);
                    o.push_back(static_cast<uint8_t>(100 + c));
                }
            }
            break;
        }
    }
    return o;
}

bool KnownStatus(int32_t st) {
    return st == LM_OK || st == LM_ERR_NO_MEMORY || st == LM_ERR_TOO_LARGE ||
           st == LM_ERR_CORRUPT || st == LM_ERR_UNSUPPORTED;
}

}  // namespace

TEST(TexHostile, MutatedFilesReturnStatusesOnly) {
    const char* hints[] = {".dds", ".dds", ".tga", ".tga", ".hdr"};
    Rng rng{0xC0FFEE};
    int opened = 0;
    for (int which = 0; which < 5; ++which) {
        const Bytes seed = Seed(which);
        {
            lm_tex* h = nullptr;
            ASSERT_EQ(lm_tex_open(seed.data(), seed.size(), hints[which], &h), LM_OK) << which;
            lm_tex_close(h);
        }
        for (int round = 0; round < 4000; ++round) {
            Bytes b = seed;
            const uint32_t edits = 1 + rng.Next() % 4;
            for (uint32_t e = 0; e < edits; ++e) {
                const uint32_t kind = rng.Next() % 8;
                const size_t at = rng.Next() % b.size();
                if (kind < 5) {
                    b[at] = static_cast<uint8_t>(rng.Next());
                } else if (kind == 5) {
                    b.resize(at + 1);  // cut short
                } else if (kind == 6) {
                    b[at] ^= static_cast<uint8_t>(1u << (rng.Next() % 8));
                } else {
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), rng.Next() % 64, 0xFF);
                }
            }
            // Half the rounds let the content choose the reader.
            const char* hint = (round & 1) ? hints[which] : nullptr;
            lm_tex* h = nullptr;
            const int32_t st = lm_tex_open(b.data(), b.size(), hint, &h);
            ASSERT_TRUE(KnownStatus(st))
                << "open " << st << " seed " << which << " round " << round;
            if (st != LM_OK) {
                EXPECT_EQ(h, nullptr);
                continue;
            }
            ++opened;
            lm_tex_info_t info;
            ASSERT_EQ(lm_tex_info(h, &info), LM_OK);
            uint8_t* px = nullptr;
            float* fx = nullptr;
            int32_t w = 0, hh = 0;
            const int32_t a = lm_tex_get_rgba8(h, 0, 0, &px, &w, &hh);
            EXPECT_TRUE(KnownStatus(a)) << a;
            lm_free(px);
            const int32_t f = lm_tex_get_rgbaf32(h, info.mip_levels - 1, 0, &fx, &w, &hh);
            EXPECT_TRUE(KnownStatus(f)) << f;
            lm_free(fx);
            lm_tex_close(h);
        }
    }
    // The mutations must leave enough files readable for the decode half to be exercised.
    EXPECT_GT(opened, 1500);
}
