// A window's thumbnail textures with a release callback that records handles: which textures a
// trim gives back, in which order, and that none drawn this frame ever goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browse/ThumbnailTextures.h"

using namespace lumora;
using Handles = std::vector<ThumbnailTextures::Handle>;

namespace {

struct TexturesCase : ::testing::Test {
    Handles released;
    ThumbnailTextures textures{[this](ThumbnailTextures::Handle h) { released.push_back(h); }, 8};

    void AddRange(int from, int to) {
        for (int i = from; i <= to; ++i)
            textures.Add("p" + std::to_string(i), static_cast<ThumbnailTextures::Handle>(i));
    }
    bool Has(const std::string& path) {
        ThumbnailTextures::Handle h = 0;
        return textures.TryGet(path, h);
    }
};

}  // namespace

TEST_F(TexturesCase, OneFrameKeepsAllThenLaterFramesTrimOldestFirst) {
    textures.SetFrame(1);
    AddRange(1, 9);
    // All nine drawn this frame: over capacity, but none may go.
    EXPECT_EQ(textures.Count(), 9);
    EXPECT_TRUE(released.empty());

    textures.SetFrame(2);
    ThumbnailTextures::Handle h = 0;
    ASSERT_TRUE(textures.TryGet("p1", h));
    EXPECT_EQ(h, 1u);
    AddRange(10, 10);
    // 10 > 8: trim to 8 - 2 = 6, the frame-1 textures in the order they came, p1 spared.
    EXPECT_EQ(textures.Count(), 6);
    EXPECT_EQ(released, (Handles{2, 3, 4, 5}));
    EXPECT_TRUE(Has("p1"));
}

TEST_F(TexturesCase, TrimOrdersByLastUseThenArrival) {
    textures.SetCapacity(100);
    textures.SetFrame(1);
    AddRange(1, 4);
    textures.SetFrame(2);
    Has("p2");
    Has("p4");
    textures.SetFrame(3);
    Has("p4");
    textures.Trim(1);
    // Frame 1: p1, p3 (arrival order); frame 2: p2; p4 was drawn this frame and stays.
    EXPECT_EQ(released, (Handles{1, 3, 2}));
    EXPECT_EQ(textures.Count(), 1);
    // Only textures of this frame left: a trim below them releases nothing.
    textures.Trim(0);
    EXPECT_EQ(textures.Count(), 1);
}

TEST_F(TexturesCase, AddOfTheSameHandleKeepsItAndADifferentOneReleasesTheOld) {
    textures.Add("p", 5);
    textures.Add("p", 5);
    EXPECT_TRUE(released.empty());
    textures.Add("p", 6);
    EXPECT_EQ(released, (Handles{5}));
    EXPECT_EQ(textures.Count(), 1);
}

TEST_F(TexturesCase, CapacityIsSetWithoutTrimmingAndReleaseAllAndClearEmpty) {
    textures.SetFrame(1);
    AddRange(1, 8);
    textures.SetFrame(2);
    textures.SetCapacity(2);
    EXPECT_EQ(textures.Count(), 8);
    EXPECT_TRUE(released.empty());
    textures.Trim(textures.Capacity());
    EXPECT_EQ(textures.Count(), 2);

    released.clear();
    textures.ReleaseAll();
    EXPECT_EQ(textures.Count(), 0);
    EXPECT_EQ(released.size(), 2u);

    textures.Add("p20", 20);
    released.clear();
    textures.Clear();
    EXPECT_EQ(textures.Count(), 0);
    EXPECT_TRUE(released.empty());
}

TEST_F(TexturesCase, CaseTwinsHoldTwoTextures) {
    textures.Add("A.png", 1);
    textures.Add("a.png", 2);
    ThumbnailTextures::Handle h = 0;
    ASSERT_TRUE(textures.TryGet("A.png", h));
    EXPECT_EQ(h, 1u);
    ASSERT_TRUE(textures.TryGet("a.png", h));
    EXPECT_EQ(h, 2u);
    EXPECT_TRUE(released.empty());
}
