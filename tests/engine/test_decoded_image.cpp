// The box rule and the decoded-picture records.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/BoxFit.h"
#include "decode/ImageDecoder.h"
#include "image/DecodedImage.h"

using namespace lumora;

TEST(Fit, BoxRule) {
    const struct {
        int32_t w, h, mw, mh, ew, eh;
    } cases[] = {
        {6000, 4000, 1920, 1080, 1620, 1080},
        {1000, 700, 1920, 1080, 1000, 700},
        {6000, 4000, 0, 0, 6000, 4000},
        {4000, 1000, 300, 0, 300, 75},
        {4000, 1000, 0, 300, 1200, 300},
        {10000, 1, 100, 100, 100, 1},
        {10, 5, 5, 0, 5, 2},
        {10, 7, 5, 0, 5, 4},
        {300, 200, -1, -1, 300, 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ((FitSize{c.ew, c.eh}), Fit(c.w, c.h, c.mw, c.mh))
            << c.w << "x" << c.h << " in " << c.mw << "x" << c.mh;
}

TEST(DecodedImage, ReducedAndInfoEquality) {
    ImageInfo info{"JPEG", 8, false, 6, std::nullopt, 123, std::nullopt};
    DecodedImage full(std::vector<uint8_t>(3 * 4 * 4), info, 3, 4, 3, 4);
    DecodedImage reduced(std::vector<uint8_t>(4), info, 1, 1, 3, 4);
    EXPECT_FALSE(full.IsReduced());
    EXPECT_TRUE(reduced.IsReduced());
    ImageInfo other = info;
    other.Note = "";
    EXPECT_NE(info, other);  // null and "" differ
    other.Note = std::nullopt;
    EXPECT_EQ(info, other);
}

namespace {
int g_released = 0;
void CountingFree(void* p) {
    ++g_released;
    std::free(p);
}
}  // namespace

TEST(PixelBytes, AdoptedBufferIsFreedOnceByTheLastHolder) {
    g_released = 0;
    auto* raw = static_cast<uint8_t*>(std::malloc(8));
    for (int i = 0; i < 8; ++i)
        raw[i] = static_cast<uint8_t>(i);
    {
        PixelBytes a = PixelBytes::Adopt(raw, 8, &CountingFree);
        EXPECT_EQ(raw, a.data());  // adopted, not copied
        PixelBytes b = a;
        {
            DecodedImage image(std::move(a), ImageInfo{}, 1, 2, 1, 2);
            EXPECT_TRUE(image.Pixels().SameBuffer(b));
            EXPECT_EQ(7, image.Pixels().at(7));
            EXPECT_THROW(image.Pixels().at(8), std::out_of_range);
        }
        EXPECT_EQ(0, g_released);
        EXPECT_EQ(std::vector<uint8_t>({0, 1, 2, 3, 4, 5, 6, 7}), b.ToVector());
        EXPECT_TRUE(b == PixelBytes(b.ToVector()));
        EXPECT_FALSE(b.SameBuffer(PixelBytes(b.ToVector())));
    }
    EXPECT_EQ(1, g_released);
    g_released = 0;
    {
        PixelBytes empty = PixelBytes::Adopt(nullptr, 100, &CountingFree);
        EXPECT_TRUE(empty.empty());
    }
    EXPECT_EQ(1, g_released);  // a null buffer is still handed to the release function once
}
