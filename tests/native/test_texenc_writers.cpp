// The texture writers' own layer: argument and target checks, the DDS header and level layout,
// mip filtering in linear light, float cleaning and half conversion, the TGA bytes (and its
// run-length buffer growing past the uncompressed size), the Radiance header and RGBE values,
// and identical output for 1 thread and many.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lumora_core.h"
#include "support/ScopedEnv.h"
#include "tex/tex_bc_decode.h"
#include "texenc/texenc_dds.h"
#include "texenc/texenc_mips.h"

using namespace lm::texenc;

namespace {

struct Out {
    uint8_t* p = nullptr;
    size_t n = 0;
    ~Out() { lm_free(p); }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(p, p + n); }
    uint32_t u32(size_t at) const {
        return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 |
               uint32_t(p[at + 3]) << 24;
    }
};

std::vector<uint8_t> Gradient(int w, int h, bool alpha) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &v[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / std::max(w - 1, 1));
            p[1] = static_cast<uint8_t>(y * 255 / std::max(h - 1, 1));
            p[2] = static_cast<uint8_t>((x + y) * 255 / std::max(w + h - 2, 1));
            p[3] = static_cast<uint8_t>(alpha ? 255 - x * 127 / std::max(w - 1, 1) : 255);
        }
    return v;
}

template <class F>
void WithThreads(int n, F f) {
    const lumora::test::ScopedEnv threads("LUMORA_THREADS", std::to_string(n));
    f();
}

}  // namespace

// [SECTION] Arguments and targets

TEST(DdsWriter, RefusesBadArgumentsAndTargets) {
    const auto px = Gradient(8, 8, true);
    const std::vector<float> fpx(8 * 8 * 4, 0.5f);
    const struct {
        const char* what;
        int32_t expect;
        int32_t got;
    } cases[] = {
        {"B8G8R8A8 target", LM_ERR_UNSUPPORTED,
         [&] {
             Out o;
             return lm_encode_dds(px.data(), 8, 8, 87, 0, 50, &o.p, &o.n);
         }()},
        {"float target from bytes", LM_ERR_UNSUPPORTED,
         [&] {
             Out o;
             return lm_encode_dds(px.data(), 8, 8, 2, 0, 50, &o.p, &o.n);
         }()},
        {"byte target from floats", LM_ERR_UNSUPPORTED,
         [&] {
             Out o;
             return lm_encode_dds_f32(fpx.data(), 8, 8, 28, 0, 50, &o.p, &o.n);
         }()},
        {"width 16385", LM_ERR_TOO_LARGE,
         [&] {
             Out o;
             return lm_encode_dds(px.data(), 16385, 1, 28, 0, 50, &o.p, &o.n);
         }()},
        {"float over 2^30 bytes", LM_ERR_TOO_LARGE,
         [&] {
             Out o;
             return lm_encode_dds_f32(fpx.data(), 16384, 8192, 2, 0, 50, &o.p, &o.n);
         }()},
        {"width 0", LM_ERR_ARGUMENT,
         [&] {
             Out o;
             return lm_encode_dds(px.data(), 0, 8, 28, 0, 50, &o.p, &o.n);
         }()},
        {"null pixels", LM_ERR_ARGUMENT,
         [&] {
             Out o;
             return lm_encode_dds(nullptr, 8, 8, 28, 0, 50, &o.p, &o.n);
         }()},
        {"null out", LM_ERR_ARGUMENT,
         [&] {
             size_t n = 7;
             return lm_encode_dds(px.data(), 8, 8, 28, 0, 50, nullptr, &n);
         }()},
        {"hdr height 16385", LM_ERR_TOO_LARGE,
         [&] {
             Out o;
             return lm_encode_hdr(fpx.data(), 1, 16385, &o.p, &o.n);
         }()},
        {"tga negative height", LM_ERR_ARGUMENT,
         [&] {
             Out o;
             return lm_encode_tga(px.data(), 8, -1, 0, &o.p, &o.n);
         }()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expect, c.got) << c.what;

    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    size_t n = 99;
    EXPECT_EQ(LM_ERR_UNSUPPORTED, lm_encode_dds(px.data(), 8, 8, 87, 0, 50, &out, &n));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0u);
}

// [SECTION] DDS layout

TEST(DdsWriter, HeaderAndLevelLayout) {
    const struct {
        int32_t format;
        int w, h;
        bool mips;
        int levels;
        size_t dataBytes;
    } cases[] = {
        {28, 5, 3, false, 1, 5 * 3 * 4},
        {71, 256, 128, true, 9, 8 * (64 * 32 + 32 * 16 + 16 * 8 + 8 * 4 + 4 * 2 + 2 + 1 + 1 + 1)},
        {98, 6, 6, false, 1, 16 * 4},
        {80, 1, 1, false, 1, 8},
        {83, 3, 9, true, 4, 16 * (3 + 1 + 1 + 1)},
    };
    for (const auto& c : cases) {
        const auto px = Gradient(c.w, c.h, true);
        Out o;
        ASSERT_EQ(LM_OK, lm_encode_dds(px.data(), c.w, c.h, c.format, c.mips, 50, &o.p, &o.n));
        ASSERT_EQ(o.n, dds_header_bytes(c.format) + c.dataBytes) << c.format;
        EXPECT_EQ(o.u32(0), 0x20534444u);
        EXPECT_EQ(o.u32(4), 124u);
        EXPECT_EQ(o.u32(12), static_cast<uint32_t>(c.h));
        EXPECT_EQ(o.u32(16), static_cast<uint32_t>(c.w));
        EXPECT_EQ(o.u32(28), static_cast<uint32_t>(c.levels));
        EXPECT_EQ(o.u32(20), static_cast<uint32_t>(level_bytes(c.format, c.w, c.h) /
                                                   (is_block_compressed(c.format) ? 1 : c.h)));
    }
}

TEST(DdsWriter, Rgba8StoresTheBytesUnchanged) {
    for (const int32_t f : {28, 29}) {
        const auto px = Gradient(7, 5, true);
        Out o;
        ASSERT_EQ(LM_OK, lm_encode_dds(px.data(), 7, 5, f, 0, 50, &o.p, &o.n));
        EXPECT_EQ(0, std::memcmp(o.p + dds_header_bytes(f), px.data(), px.size()));
    }
}

TEST(DdsWriter, QualityOnlyMattersForBc7) {
    const auto px = Gradient(32, 32, true);
    auto encode = [&](int32_t f, int q) {
        Out o;
        EXPECT_EQ(LM_OK, lm_encode_dds(px.data(), 32, 32, f, 0, q, &o.p, &o.n));
        return o.bytes();
    };
    EXPECT_EQ(encode(71, 0), encode(71, 100));
    EXPECT_EQ(encode(98, -5), encode(98, 0)) << "quality is clamped";
    EXPECT_NE(encode(98, 10), encode(98, 95));
}

// [SECTION] Mip levels

TEST(Mips, FilteredInLinearLightExceptForDataTargets) {
    // A 2x2 checker of black and white: its 1x1 level is linear 0.5, which is byte 188 in sRGB
    // and 128 for the BC4/BC5 data channels.
    const uint8_t checker[16] = {0,   0,   0,   255, 255, 255, 255, 255,
                                 255, 255, 255, 255, 0,   0,   0,   255};
    const struct {
        int32_t format;
        int expect;
    } cases[] = {{28, 188}, {29, 188}, {80, 128}, {83, 128}};
    for (const auto& c : cases) {
        Out o;
        ASSERT_EQ(LM_OK, lm_encode_dds(checker, 2, 2, c.format, 1, 50, &o.p, &o.n));
        ASSERT_EQ(o.u32(28), 2u);
        const size_t at = dds_header_bytes(c.format);
        int r;
        if (c.format == 28 || c.format == 29) {
            r = o.p[at + 16];
            EXPECT_EQ(o.p[at + 16 + 3], 255) << "alpha is plain";
        } else {
            uint8_t red[32];
            if (c.format == 80) {
                lm::decode_bc4_unorm_block(o.p + at + 8, red);
            } else {
                lm::decode_bc5_unorm_block(o.p + at + 16, red);
            }
            r = red[0];
        }
        EXPECT_NEAR(r, c.expect, 1) << c.format;
    }
}

TEST(Mips, OddSidesAverageTheWholePicture) {
    // 5x3: each level is the area average of the one above, down to one pixel, and the last
    // level of a flat-coloured picture is that colour.
    std::vector<uint8_t> px(5 * 3 * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(i % 4 == 3 ? 200 : 90);
    Out o;
    ASSERT_EQ(LM_OK, lm_encode_dds(px.data(), 5, 3, 28, 1, 50, &o.p, &o.n));
    ASSERT_EQ(o.u32(28), 3u);  // 5x3, 2x1, 1x1
    const uint8_t* last = o.p + dds_header_bytes(28) + (15 + 2) * 4;
    EXPECT_EQ(last[0], 90);
    EXPECT_EQ(last[3], 200);
    EXPECT_EQ(full_mip_count(1, 1), 1);
    EXPECT_EQ(full_mip_count(16384, 3), 15);
}

TEST(Mips, OutputIsTheSameForOneThreadAndMany) {
    const auto px = Gradient(300, 200, true);
    std::vector<uint8_t> one, many;
    for (const int32_t f : {71, 98}) {
        WithThreads(1, [&] {
            Out o;
            ASSERT_EQ(LM_OK, lm_encode_dds(px.data(), 300, 200, f, 1, 50, &o.p, &o.n));
            one = o.bytes();
        });
        WithThreads(8, [&] {
            Out o;
            ASSERT_EQ(LM_OK, lm_encode_dds(px.data(), 300, 200, f, 1, 50, &o.p, &o.n));
            many = o.bytes();
        });
        EXPECT_EQ(one, many) << f;
    }
    std::vector<float> fpx(300 * 200 * 4);
    for (size_t i = 0; i < fpx.size(); ++i)
        fpx[i] = static_cast<float>(i % 997) * 0.01f;
    for (const int32_t f : {10, 95}) {
        WithThreads(1, [&] {
            Out o;
            ASSERT_EQ(LM_OK, lm_encode_dds_f32(fpx.data(), 300, 200, f, 1, 50, &o.p, &o.n));
            one = o.bytes();
        });
        WithThreads(8, [&] {
            Out o;
            ASSERT_EQ(LM_OK, lm_encode_dds_f32(fpx.data(), 300, 200, f, 1, 50, &o.p, &o.n));
            many = o.bytes();
        });
        EXPECT_EQ(one, many) << f;
    }
}

// [SECTION] Float targets

TEST(FloatDds, NonFiniteSamplesBecomeZero) {
    std::vector<float> px(4 * 2 * 4, 1.5f);
    px[1] = std::numeric_limits<float>::quiet_NaN();
    px[6] = std::numeric_limits<float>::infinity();
    px[9] = -2.0f;
    Out o;
    ASSERT_EQ(LM_OK, lm_encode_dds_f32(px.data(), 4, 2, 2, 0, 50, &o.p, &o.n));
    const float* f = reinterpret_cast<const float*>(o.p + dds_header_bytes(2));
    EXPECT_EQ(f[1], 0.0f);
    EXPECT_EQ(f[6], 0.0f);
    EXPECT_EQ(f[9], -2.0f) << "negative values stay";
    EXPECT_EQ(f[0], 1.5f);
    EXPECT_TRUE(std::isnan(px[1])) << "the caller's pixels are not touched";

    Out h;
    ASSERT_EQ(LM_OK, lm_encode_dds_f32(px.data(), 4, 2, 10, 1, 50, &h.p, &h.n));
    EXPECT_EQ(h.n, dds_header_bytes(10) + (8 + 2 + 1) * 8);
    const uint8_t* d = h.p + dds_header_bytes(10);
    EXPECT_EQ(d[2] | d[3] << 8, 0) << "NaN written as half 0";
}

TEST(FloatDds, HalfConversionRoundsAndSaturates) {
    const struct {
        float in;
        uint16_t half;
    } cases[] = {
        {0.0f, 0x0000},          {-0.0f, 0x8000},
        {1.0f, 0x3C00},          {0.5f, 0x3800},
        {-2.0f, 0xC000},         {65504.0f, 0x7BFF},
        {70000.0f, 0x7BFF},      {1e-8f, 0x0000},
        {5.9604645e-8f, 0x0001}, {6.1035156e-5f, 0x0400},
        {1.0009766f, 0x3C01},    {1.00048828f, 0x3C00},  // halfway: ties to even
        {0.33333334f, 0x3555},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float_to_half(c.in), c.half) << c.in;
        if (c.in <= 65504.0f && c.in != 1.00048828f && c.in != 1e-8f)
            EXPECT_NEAR(half_to_float(c.half), c.in, std::fabs(c.in) * 1e-3 + 1e-7);
    }
}

// [SECTION] TGA

namespace {

// Expands TGA pixel data (raw or run-length packets) back into B, G, R, A pixels.
std::vector<uint8_t> ExpandTga(const std::vector<uint8_t>& f, int w, int h, bool rle) {
    std::vector<uint8_t> px;
    size_t i = 18;
    const size_t total = static_cast<size_t>(w) * h;
    while (px.size() / 4 < total && i < f.size()) {
        if (!rle) {
            px.insert(px.end(), f.begin() + i, f.begin() + i + 4);
            i += 4;
            continue;
        }
        const int head = f[i++];
        const int n = (head & 0x7F) + 1;
        for (int k = 0; k < n; ++k) {
            px.insert(px.end(), f.begin() + i, f.begin() + i + 4);
            if (head & 0x80) continue;
            i += 4;
        }
        if (head & 0x80) i += 4;
    }
    return px;
}

}  // namespace

TEST(Tga, UncompressedLayout) {
    const uint8_t px[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Out o;
    ASSERT_EQ(LM_OK, lm_encode_tga(px, 2, 2, 0, &o.p, &o.n));
    ASSERT_EQ(o.n, 60u);
    EXPECT_EQ(o.p[2], 2);
    EXPECT_EQ(o.p[12] | o.p[13] << 8, 2);
    EXPECT_EQ(o.p[16], 32);
    EXPECT_EQ(o.p[17], 40);
    const uint8_t first[4] = {3, 2, 1, 4};
    EXPECT_EQ(0, std::memcmp(o.p + 18, first, 4));
    EXPECT_EQ(0, std::memcmp(o.p + 60 - 18, "TRUEVISION-XFILE.\0", 18));
    EXPECT_EQ(o.u32(60 - 26), 0u);
}

TEST(Tga, RunLengthPackets) {
    const uint8_t A[4] = {10, 20, 30, 40}, B[4] = {50, 60, 70, 80}, C[4] = {1, 1, 1, 1};
    auto row = [](std::initializer_list<const uint8_t*> ps) {
        std::vector<uint8_t> v;
        for (const uint8_t* p : ps)
            v.insert(v.end(), p, p + 4);
        return v;
    };
    std::vector<uint8_t> flat;
    for (int i = 0; i < 200; ++i)
        flat.insert(flat.end(), A, A + 4);
    const struct {
        const char* what;
        std::vector<uint8_t> px;
        std::vector<uint8_t> heads;  // packet header bytes, in order
    } cases[] = {
        {"200 equal pixels", flat, {0xFF, 0xC7}},
        {"A B C C", row({A, B, C, C}), {0x01, 0x81}},
        {"one pixel", row({B}), {0x00}},
        {"A A B", row({A, A, B}), {0x81, 0x00}},
    };
    for (const auto& c : cases) {
        const int w = static_cast<int>(c.px.size() / 4);
        Out o;
        ASSERT_EQ(LM_OK, lm_encode_tga(c.px.data(), w, 1, 1, &o.p, &o.n));
        EXPECT_EQ(o.p[2], 10);
        std::vector<uint8_t> heads;
        size_t i = 18;
        while (i < o.n - 26) {
            const uint8_t hd = o.p[i];
            heads.push_back(hd);
            i += 1 + ((hd & 0x80) ? 4 : 4 * ((hd & 0x7F) + 1));
        }
        EXPECT_EQ(heads, c.heads) << c.what;
    }
}

TEST(Tga, RunLengthOutputMayExceedTheUncompressedSize) {
    // A one-pixel-wide picture costs a header byte per pixel: 5 bytes where the uncompressed
    // file has 4. The writer must grow its buffer instead of writing past it.
    const int h = 3000;
    std::vector<uint8_t> px(static_cast<size_t>(h) * 4);
    uint32_t s = 7;
    for (auto& b : px) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = static_cast<uint8_t>(s);
    }
    Out raw, rle;
    ASSERT_EQ(LM_OK, lm_encode_tga(px.data(), 1, h, 0, &raw.p, &raw.n));
    ASSERT_EQ(LM_OK, lm_encode_tga(px.data(), 1, h, 1, &rle.p, &rle.n));
    EXPECT_EQ(rle.n, 18u + 5u * h + 26u);
    EXPECT_GT(rle.n, raw.n);
    for (const auto* o : {&raw, &rle}) {
        const auto bgra = ExpandTga(o->bytes(), 1, h, o == &rle);
        ASSERT_EQ(bgra.size(), px.size());
        for (size_t i = 0; i < px.size(); i += 4) {
            ASSERT_EQ(bgra[i], px[i + 2]);
            ASSERT_EQ(bgra[i + 2], px[i]);
            ASSERT_EQ(bgra[i + 3], px[i + 3]);
        }
    }
}

// [SECTION] Radiance HDR

TEST(Hdr, HeaderAndRgbeValues) {
    // Widths below 8 are written flat, so each pixel's four RGBE bytes can be read directly.
    const float px[4 * 4] = {
        1.0f, 0.5f, 0.25f, 1.0f, -2.0f, 0.0f, 0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN(),
        3.0f, 0.0f, 1.0f,  0.0f, 0.0f,  0.0f, 0.0f};
    Out o;
    ASSERT_EQ(LM_OK, lm_encode_hdr(px, 4, 1, &o.p, &o.n));
    const std::string text(reinterpret_cast<char*>(o.p), o.n);
    const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 4\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    const uint8_t* e = o.p + head.size();
    ASSERT_EQ(o.n, head.size() + 16);
    const uint8_t expect[16] = {128, 64, 32, 129, 0, 0, 0, 0, 0, 192, 0, 130, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(e, expect, 16));
}

TEST(Hdr, WideRowsAreRunLengthCodedAndShorter) {
    std::vector<float> px(64 * 4 * 4, 0.75f);
    Out o;
    ASSERT_EQ(LM_OK, lm_encode_hdr(px.data(), 64, 4, &o.p, &o.n));
    const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 64\n";
    ASSERT_GT(o.n, head.size() + 4);
    const uint8_t* s = o.p + head.size();
    EXPECT_EQ(s[0], 2);
    EXPECT_EQ(s[1], 2);
    EXPECT_EQ(s[2] << 8 | s[3], 64);
    EXPECT_LT(o.n, head.size() + 64 * 4 * 4);
}
