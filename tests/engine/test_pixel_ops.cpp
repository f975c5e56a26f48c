// Orientation, BGR expansion and resizing of pictures in program memory.
#include <gtest/gtest.h>

#include <numeric>

#include "common/Parallel.h"
#include "pixels/PixelOps.h"

using namespace lumora;

namespace {

std::vector<uint8_t> Numbered(int32_t w, int32_t h) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < v.size() / 4; ++i) {
        v[i * 4] = static_cast<uint8_t>(i);
        v[i * 4 + 1] = static_cast<uint8_t>(i >> 8);
        v[i * 4 + 2] = static_cast<uint8_t>(i >> 16);
        v[i * 4 + 3] = 255;
    }
    return v;
}

std::vector<int> Reds(const std::vector<uint8_t>& v) {
    std::vector<int> r;
    for (size_t i = 0; i < v.size(); i += 4)
        r.push_back(v[i]);
    return r;
}

}  // namespace

TEST(Orientation, TableOnASmallPicture) {
    const auto src = Numbered(3, 2);
    const struct {
        int o;
        std::vector<int> reds;
    } cases[] = {{1, {0, 1, 2, 3, 4, 5}}, {2, {2, 1, 0, 5, 4, 3}}, {3, {5, 4, 3, 2, 1, 0}},
                 {4, {3, 4, 5, 0, 1, 2}}, {5, {0, 3, 1, 4, 2, 5}}, {6, {3, 0, 4, 1, 5, 2}},
                 {7, {5, 2, 4, 1, 3, 0}}, {8, {2, 5, 1, 4, 0, 3}}};
    for (const auto& c : cases) {
        std::vector<uint8_t> dst(src.size());
        Orientation::Apply(src.data(), 3, 2, c.o, dst.data());
        EXPECT_EQ(c.reds, Reds(dst)) << c.o;
    }
}

TEST(Orientation, ParallelPathEqualsSerialBands) {
    const int32_t w = 2000, h = 1000;  // 2,000,000 pixels: the parallel path
    const auto src = Numbered(w, h);
    for (int o : {3, 6, 7}) {
        std::vector<uint8_t> par(src.size()), ser(src.size());
        Orientation::Apply(src.data(), w, h, o, par.data());
        const int32_t dw = o >= 5 ? h : w, dh = o >= 5 ? w : h;
        for (int32_t b = 0; b < (dh + 31) / 32; ++b)
            Orientation::Band(src.data(), w, h, o, ser.data(), dw, dh, b);
        EXPECT_EQ(ser, par) << o;
    }
}

TEST(Swizzle, VectorAndScalarAgree) {
    for (int count : {0, 1, 5, 6, 7, 64, 1001}) {
        std::vector<uint8_t> bgr(static_cast<size_t>(count) * 3);
        std::iota(bgr.begin(), bgr.end(), uint8_t{1});
        std::vector<uint8_t> a(static_cast<size_t>(count) * 4 + 4, 0xCD), b = a;
        Swizzle::BgrToRgba(bgr.data(), a.data(), count);
        Swizzle::BgrToRgbaScalar(bgr.data(), b.data(), count);
        EXPECT_EQ(b, a) << count;  // also: nothing written past the last pixel
        if (count > 0) {
            EXPECT_EQ(3, a[0]);
            EXPECT_EQ(1, a[2]);
            EXPECT_EQ(255, a[3]);
        }
    }
}

TEST(Resampler, SameSizeIsTheSameBufferAndBadSizesThrow) {
    auto px = std::make_shared<const PixelBytes>(Numbered(4, 4));
    EXPECT_EQ(px, Resampler::Resize(px, 4, 4, 4, 4));
    EXPECT_THROW(Resampler::Resize(px, 4, 4, 0, 10), std::out_of_range);
    EXPECT_THROW(Resampler::Resize(px, 4, 4, 10, -1), std::out_of_range);
}

TEST(Resampler, EnlargeWeightsByAlpha) {
    auto red = Resampler::Enlarge(std::vector<uint8_t>{255, 0, 0, 255}, 1, 1, 4, 4);
    for (size_t i = 0; i < red.size(); i += 4)
        EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}),
                  std::vector<uint8_t>(red.begin() + i, red.begin() + i + 4));
    auto edge =
        Resampler::Enlarge(std::vector<uint8_t>{255, 255, 255, 255, 0, 255, 0, 0}, 2, 1, 4, 1);
    const int alphas[] = {255, 191, 64, 0};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(alphas[x], edge[x * 4 + 3]) << x;
        if (alphas[x] > 0) EXPECT_EQ(255, edge[x * 4 + 1]) << x;  // no green bleeds in
        if (alphas[x] > 0) EXPECT_EQ(255, edge[x * 4]) << x;
    }
}

TEST(Resampler, ShrinkOneSideGrowTheOther) {
    std::vector<uint8_t> flat(100 * 50 * 4, 0);
    for (size_t i = 0; i < flat.size(); i += 4) {
        flat[i] = 40;
        flat[i + 3] = 255;
    }
    auto px = std::make_shared<const PixelBytes>(flat);
    auto out = Resampler::Resize(px, 100, 50, 50, 100);
    ASSERT_EQ(50u * 100u * 4u, out->size());
    EXPECT_EQ(40, (*out)[0]);
    EXPECT_EQ(255, (*out)[out->size() - 1]);
}
