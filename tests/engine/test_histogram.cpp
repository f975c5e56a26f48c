// Histogram counts, the parallel block path against one pass, the peak rule; the test image's
// landmarks.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "pixels/Histogram.h"
#include "pixels/TestImage.h"

using namespace lumora;

TEST(Histogram, CountsSkipClearPixelsAndLumaCountsEachOnce) {
    const std::vector<uint8_t> px = {10, 20, 30, 255, 200, 0, 0, 128, 77,
                                     77, 77, 0,  1,   2,   3, 1, 9,   9};  // trailing bytes ignored
    Histogram h = Histogram::Compute(px);
    EXPECT_EQ(3, h.Total);
    EXPECT_EQ(1u, h.Red[10]);
    EXPECT_EQ(1u, h.Red[200]);
    EXPECT_EQ(1u, h.Red[1]);  // alpha 1 counts
    EXPECT_EQ(0u, h.Red[77]);
    EXPECT_EQ(1u, h.Green[0]);
    EXPECT_EQ(1u, h.Blue[30]);
    EXPECT_EQ(3u, std::accumulate(h.Luma.begin(), h.Luma.end(), 0u));
    EXPECT_EQ(1u, h.Luma[(54 * 10 + 183 * 20 + 19 * 30) >> 8]);
}

TEST(Histogram, GreyLandsOnItsOwnLumaBin) {
    std::vector<uint8_t> px;
    for (int v = 0; v < 256; ++v)
        px.insert(px.end(), {uint8_t(v), uint8_t(v), uint8_t(v), 255});
    Histogram h = Histogram::Compute(px);
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(1u, h.Luma[v]) << v;
}

TEST(Histogram, PeakIgnoresEndBinsAndIsAtLeastOne) {
    Histogram empty = Histogram::Compute({});
    EXPECT_EQ(0, empty.Total);
    EXPECT_EQ(1, empty.Peak);

    std::vector<uint8_t> bw;
    for (int i = 0; i < 100; ++i)
        bw.insert(bw.end(), {0, 0, 0, 255, 255, 255, 255, 255});
    Histogram h = Histogram::Compute(bw);
    EXPECT_EQ(100u, h.Red[0]);
    EXPECT_EQ(100u, h.Luma[255]);
    EXPECT_EQ(1, h.Peak);

    bw.insert(bw.end(), {5, 5, 5, 255, 5, 6, 7, 255, 5, 0, 0, 255});
    EXPECT_EQ(3, Histogram::Compute(bw).Peak);  // red 5 three times
}

TEST(Histogram, BlocksMergeToTheOnePassResult) {
    // Sizes on both sides of the block boundary, and a short last block.
    for (int64_t pixels : {Histogram::kBlockPixels, Histogram::kBlockPixels + 1,
                           int64_t{2048 * 1024}, int64_t{3000000}}) {
        std::vector<uint8_t> px(static_cast<size_t>(pixels) * 4);
        for (int64_t i = 0; i < pixels; ++i) {
            uint8_t* p = &px[static_cast<size_t>(i) * 4];
            p[0] = static_cast<uint8_t>(i % 2048 / 8);
            p[1] = static_cast<uint8_t>(i * 7);
            p[2] = static_cast<uint8_t>(i >> 12);
            p[3] = (i % 97 == 0) ? 0 : 255;
        }
        Histogram parallel = Histogram::Compute(px);
        Histogram single;
        single.Add(px.data(), pixels);
        single.Finish();
        EXPECT_EQ(single.Red, parallel.Red) << pixels;
        EXPECT_EQ(single.Green, parallel.Green) << pixels;
        EXPECT_EQ(single.Blue, parallel.Blue) << pixels;
        EXPECT_EQ(single.Luma, parallel.Luma) << pixels;
        EXPECT_EQ(single.Total, parallel.Total) << pixels;
        EXPECT_EQ(single.Peak, parallel.Peak) << pixels;
        EXPECT_EQ(pixels - (pixels + 96) / 97, parallel.Total);
    }
}

TEST(TestImage, Landmarks) {
    DecodedImage img = TestImage::Generate(3000, 2000);
    ASSERT_EQ(3000, img.Width());
    ASSERT_EQ(2000, img.Height());
    EXPECT_EQ(3000, img.SourceWidth());
    EXPECT_FALSE(img.IsReduced());
    EXPECT_EQ("Test", img.Info().Format);
    EXPECT_TRUE(img.Info().HasAlpha);
    EXPECT_EQ(8, img.Info().BitsPerChannel);
    EXPECT_EQ(0, img.Info().FileBytes);
    auto at = [&](int x, int y) {
        const uint8_t* p = &img.Pixels()[(static_cast<size_t>(y) * 3000 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ((std::vector<int>{255, 0, 0, 255}), at(0, 0));
    EXPECT_EQ((std::vector<int>{0, 255, 0, 255}), at(2999, 0));
    EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), at(0, 1999));
    EXPECT_EQ((std::vector<int>{255, 255, 255, 255}), at(2999, 1999));
    EXPECT_EQ(0, at(1500, 1000)[3]);
    EXPECT_EQ((std::vector<int>{235, 235, 235, 255}), at(100, 500));
    // Square edge: r = 400, |cx| = 399 gives alpha 399 * 255 / 400; outside it is opaque.
    EXPECT_EQ(399 * 255 / 400, at(1899, 1000)[3]);
    EXPECT_EQ(255, at(1900, 1000)[3]);
    // Ramps: R = x * 255 / w, G = y * 255 / h, B = 255 - (x + y) * 255 / (w + h).
    EXPECT_EQ((std::vector<int>{1234 * 255 / 3000, 321 * 255 / 2000,
                                255 - (1234 + 321) * 255 / 5000, 255}),
              at(1234, 321));
}

TEST(TestImage, TinyPicturesHaveNoSquareAndMarksOverlap) {
    // 4 x 4: r = 0, so no transparency; the top-left mark wins everywhere it applies.
    DecodedImage img = TestImage::Generate(4, 4);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(255, img.Pixels()[i * 4 + 3]);
        EXPECT_EQ(255, img.Pixels()[i * 4 + 0]);
        EXPECT_EQ(0, img.Pixels()[i * 4 + 1]);
    }
    EXPECT_THROW(TestImage::Generate(0, 5), std::invalid_argument);
}
