// The box rule and the decoded-picture records.
#include <gtest/gtest.h>

#include "decode/DecodedImage.h"
#include "decode/ImageDecoder.h"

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
        EXPECT_EQ((FitSize{c.ew, c.eh}), ImageDecoder::Fit(c.w, c.h, c.mw, c.mh))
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
