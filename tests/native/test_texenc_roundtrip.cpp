// Every accepted target written and read back through the library's own texture reader: the
// lossless targets exactly, the block-compressed ones within the error bounds the program's
// self-test holds them to, mips down to 1x1, and float data in and out of half floats and BC6H.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lumora_core.h"

namespace {

std::vector<uint8_t> Pattern(int w, int h, bool alpha) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 4);
    const int dx = std::max(w - 1, 1), dy = std::max(h - 1, 1), dd = std::max(w + h - 2, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &v[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / dx);
            p[1] = static_cast<uint8_t>(y * 255 / dy);
            p[2] = static_cast<uint8_t>((x + y) * 255 / dd);
            p[3] = static_cast<uint8_t>(alpha ? 255 - x * 127 / dx : 255);
        }
    return v;
}

std::vector<float> FloatPattern(int w, int h) {
    std::vector<float> v(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &v[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<float>(x) * 4.0f / static_cast<float>(std::max(w - 1, 1));
            p[1] = 0.5f;
            p[2] = static_cast<float>(y) / static_cast<float>(std::max(h - 1, 1));
            p[3] = 1.0f;
        }
    return v;
}

struct File {
    uint8_t* p = nullptr;
    size_t n = 0;
    ~File() { lm_free(p); }
};

// An opened texture and its pixels; failures are test failures, not crashes.
struct Texture {
    lm_tex* t = nullptr;
    lm_tex_info_t info{};
    explicit Texture(const File& f, const char* hint) {
        EXPECT_EQ(LM_OK, lm_tex_open(f.p, f.n, hint, &t));
        if (t) EXPECT_EQ(LM_OK, lm_tex_info(t, &info));
    }
    ~Texture() { lm_tex_close(t); }
    std::vector<uint8_t> Rgba8(int mip, int* w = nullptr, int* h = nullptr) const {
        uint8_t* out = nullptr;
        int32_t ow = 0, oh = 0;
        if (!t || lm_tex_get_rgba8(t, mip, 0, &out, &ow, &oh) != LM_OK) return {};
        std::vector<uint8_t> v(out, out + static_cast<size_t>(ow) * oh * 4);
        lm_free(out);
        if (w) *w = ow;
        if (h) *h = oh;
        return v;
    }
    std::vector<float> RgbaF(int mip) const {
        float* out = nullptr;
        int32_t ow = 0, oh = 0;
        if (!t || lm_tex_get_rgbaf32(t, mip, 0, &out, &ow, &oh) != LM_OK) return {};
        std::vector<float> v(out, out + static_cast<size_t>(ow) * oh * 4);
        lm_free(out);
        return v;
    }
};

// Mean and max absolute difference over the channels in mask (bit 0 R ... bit 3 A).
std::pair<double, int> Diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                            int mask) {
    if (a.size() != b.size()) return {999, 999};
    double sum = 0;
    long n = 0;
    int mx = 0;
    for (size_t j = 0; j < a.size(); ++j) {
        if (!(mask & (1 << (j % 4)))) continue;
        const int d = std::abs(a[j] - b[j]);
        sum += d;
        ++n;
        mx = std::max(mx, d);
    }
    return {n ? sum / static_cast<double>(n) : 0.0, mx};
}

}  // namespace

TEST(RoundTrip, ByteTargetsComeBackWithinTheirBounds) {
    const struct {
        int32_t format;
        bool alpha;
        double mean;
        int mask;
        int quality;
    } cases[] = {
        {28, true, 0, 15, 30},   {29, true, 0, 15, 30},   {71, false, 6.0, 7, 30},
        {72, false, 6.0, 7, 30}, {77, true, 6.0, 15, 30}, {78, true, 6.0, 15, 30},
        {80, false, 3.0, 1, 30}, {83, false, 3.0, 3, 30}, {98, true, 3.0, 15, 30},
        {99, true, 3.0, 15, 30}, {98, true, 3.0, 15, 75}, {98, true, 3.0, 15, 95},
    };
    for (const auto& c : cases) {
        const auto px = Pattern(64, 64, c.alpha);
        File f;
        ASSERT_EQ(LM_OK, lm_encode_dds(px.data(), 64, 64, c.format, 0, c.quality, &f.p, &f.n));
        Texture t(f, ".dds");
        EXPECT_EQ(t.info.dxgi_format, c.format);
        EXPECT_EQ(t.info.mip_levels, 1);
        const auto [mean, max] = Diff(px, t.Rgba8(0), c.mask);
        EXPECT_LE(mean, c.mean) << "format " << c.format << " quality " << c.quality;
        if (c.mean == 0) EXPECT_EQ(max, 0) << "format " << c.format;
    }
}

TEST(RoundTrip, Bc1MipChainEndsInTheAverage) {
    const auto px = Pattern(256, 128, false);
    File f;
    ASSERT_EQ(LM_OK, lm_encode_dds(px.data(), 256, 128, 71, 1, 50, &f.p, &f.n));
    Texture t(f, nullptr);
    EXPECT_EQ(t.info.mip_levels, 9);
    int w = 0, h = 0;
    t.Rgba8(3, &w, &h);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 16);
    const auto last = t.Rgba8(8, &w, &h);
    ASSERT_EQ(last.size(), 4u);
    EXPECT_GT(last[0], 120);
    EXPECT_LT(last[0], 200);
}

TEST(RoundTrip, FloatTargets) {
    const auto px = FloatPattern(64, 32);
    {
        File f;
        ASSERT_EQ(LM_OK, lm_encode_dds_f32(px.data(), 64, 32, 2, 0, 50, &f.p, &f.n));
        Texture t(f, ".dds");
        EXPECT_EQ(t.RgbaF(0), px);
        const auto b = t.Rgba8(0);
        ASSERT_EQ(b.size(), px.size());
        EXPECT_NEAR(b[1], 188, 1);
        EXPECT_EQ(b[252], 255);
    }
    {
        File f;
        ASSERT_EQ(LM_OK, lm_encode_dds_f32(px.data(), 64, 32, 10, 1, 50, &f.p, &f.n));
        Texture t(f, ".dds");
        EXPECT_EQ(t.info.mip_levels, 7);
        const auto d = t.RgbaF(0);
        ASSERT_EQ(d.size(), px.size());
        double worst = 0;
        for (size_t i = 0; i < d.size(); ++i)
            worst = std::max(worst, std::fabs(d[i] - px[i]) / (0.01 + std::fabs(px[i])));
        EXPECT_LT(worst, 0.01);
    }
    for (const int32_t format : {95, 96}) {
        File f;
        ASSERT_EQ(LM_OK, lm_encode_dds_f32(px.data(), 64, 32, format, 0, 50, &f.p, &f.n));
        Texture t(f, ".dds");
        EXPECT_EQ(t.info.is_float_hdr, 1);
        const auto d = t.RgbaF(0);
        ASSERT_EQ(d.size(), px.size());
        double rel = 0;
        float maxR = 0;
        bool sane = true;
        for (size_t i = 0; i < d.size(); i += 4) {
            for (int c = 0; c < 3; ++c) {
                // Signed blocks may land a hair below zero next to a 0 sample.
                sane &= std::isfinite(d[i + c]) && (format == 96 || d[i + c] >= 0);
                rel += std::fabs(d[i + c] - px[i + c]) / (std::fabs(px[i + c]) + 0.05);
            }
            maxR = std::max(maxR, d[i]);
        }
        rel /= static_cast<double>(d.size() / 4 * 3);
        EXPECT_TRUE(sane) << format;
        EXPECT_LT(rel, 0.05) << format;
        EXPECT_GT(maxR, 3.5f) << format;
        double green = 0;
        const auto b = t.Rgba8(0);
        for (size_t i = 1; i < b.size(); i += 4)
            green += b[i];
        EXPECT_NEAR(green / (b.size() / 4), 188, 4) << format;
    }
}

TEST(RoundTrip, TgaIsExactEitherWay) {
    auto px = Pattern(37, 23, true);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 12; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * 37 + x) * 4];
            p[0] = 128;
            p[1] = 64;
            p[2] = 32;
            p[3] = 192;
        }
    size_t sizes[2] = {0, 0};
    for (const int rle : {0, 1}) {
        File f;
        ASSERT_EQ(LM_OK, lm_encode_tga(px.data(), 37, 23, rle, &f.p, &f.n));
        sizes[rle] = f.n;
        Texture t(f, ".tga");
        int w = 0, h = 0;
        EXPECT_EQ(t.Rgba8(0, &w, &h), px) << "rle " << rle;
        EXPECT_EQ(w, 37);
        EXPECT_EQ(h, 23);
    }
    EXPECT_LT(sizes[1], sizes[0]);
}

TEST(RoundTrip, HdrKeepsAboutOnePercent) {
    for (const int w : {5, 40}) {  // flat rows and run-length rows
        const auto px = FloatPattern(w, 20);
        File f;
        ASSERT_EQ(LM_OK, lm_encode_hdr(px.data(), w, 20, &f.p, &f.n));
        Texture t(f, nullptr);
        EXPECT_EQ(t.info.kind, 3);
        EXPECT_EQ(t.info.width, w);
        const auto d = t.RgbaF(0);
        ASSERT_EQ(d.size(), px.size());
        for (size_t i = 0; i < d.size(); i += 4) {
            const float tol = std::max(px[i], std::max(px[i + 1], px[i + 2])) * 0.01f + 0.0001f;
            for (int c = 0; c < 3; ++c)
                ASSERT_LE(std::fabs(d[i + c] - px[i + c]), tol) << i;
        }
    }
}

TEST(RoundTrip, OddSizesWithMipsKeepEveryLevel) {
    // Edge blocks repeat the last row and column; every level must read back at its own size
    // and close to the flat colour it was filtered from.
    std::vector<uint8_t> px(static_cast<size_t>(7) * 5 * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : 100 + i % 4 * 40);
    const std::vector<float> fpx(static_cast<size_t>(7) * 5 * 4, 0.75f);
    for (const int32_t format : {28, 71, 77, 98, 83, 2, 10, 95}) {
        const bool isFloat = format == 2 || format == 10 || format == 95;
        File f;
        ASSERT_EQ(LM_OK, isFloat ? lm_encode_dds_f32(fpx.data(), 7, 5, format, 1, 50, &f.p, &f.n)
                                 : lm_encode_dds(px.data(), 7, 5, format, 1, 50, &f.p, &f.n));
        Texture t(f, ".dds");
        ASSERT_EQ(t.info.mip_levels, 3) << format;  // 7x5, 3x2, 1x1
        const int sides[3][2] = {{7, 5}, {3, 2}, {1, 1}};
        for (int m = 0; m < 3; ++m) {
            int w = 0, h = 0;
            const auto d = t.Rgba8(m, &w, &h);
            EXPECT_EQ(w, sides[m][0]) << format;
            EXPECT_EQ(h, sides[m][1]) << format;
            ASSERT_FALSE(d.empty()) << format;
            const int expect = isFloat ? 225 : 100;  // sRGB of linear 0.75, or the red byte
            EXPECT_NEAR(d[0], expect, 3) << "format " << format << " level " << m;
        }
    }
}
