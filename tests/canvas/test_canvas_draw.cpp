// The canvas drawn into an offscreen target and read back: background, exposure, gamma,
// channel views, alpha, tiling, texel grid, filtering, clips, minification in linear light,
// and the upload checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "CanvasTestSupport.h"
#include "canvas/ArgumentErrors.h"
#include "common/Errors.h"
#include "image/DecodedImage.h"

namespace lumora::canvastest {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr RectF kWhole{0, 0, kSide, kSide};

void ExpectGrey(int expected, Pixel p, int tolerance, const char* what) {
    EXPECT_NEAR(expected, p.r, tolerance) << what;
    EXPECT_NEAR(expected, p.g, tolerance) << what;
    EXPECT_NEAR(expected, p.b, tolerance) << what;
    EXPECT_EQ(255, p.a) << what << ": the target's alpha is always 1";
}

bool IsRed(Pixel p) {
    return p.r > 200 && p.g < 30 && p.b < 30;
}
bool IsBlack(Pixel p) {
    return p.r == 0 && p.g == 0 && p.b == 0;
}

// Behind transparency: 8-pixel squares of 0.10 and 0.16 fixed to the target, or plain 0.04.
TEST(CanvasDraw, CheckerboardAndPlainBackground) {
    Target t;
    auto clear = t.Upload(Solid(8, 8, {255, 0, 0, 0}));
    CanvasOptions o;
    auto px = t.Draw(*clear, kWhole, o);
    ExpectGrey(26, Target::At(px, 0, 0), 1, "even cell");
    ExpectGrey(41, Target::At(px, 8, 0), 1, "odd cell");
    ExpectGrey(41, Target::At(px, 7, 8), 1, "odd cell below");
    ExpectGrey(26, Target::At(px, 15, 15), 1, "even cell diagonal");
    // Fixed to the target, not to the picture: moving the picture leaves the squares.
    px = t.Draw(*clear, RectF{3, 5, 40, 40}, o);
    ExpectGrey(26, Target::At(px, 7, 7), 1, "even cell, picture moved");
    ExpectGrey(41, Target::At(px, 8, 7), 1, "odd cell, picture moved");
    o.Checkerboard = false;
    px = t.Draw(*clear, kWhole, o);
    ExpectGrey(10, Target::At(px, 0, 0), 1, "plain");
    ExpectGrey(10, Target::At(px, 8, 0), 1, "plain");
}

// Exposure acts on linear light before the sRGB encode; raw values skip the encode. Gamma
// follows exposure.
TEST(CanvasDraw, ExposureGammaAndRaw) {
    Target t;
    auto grey = t.Upload(Solid(8, 8, {128, 128, 128, 255}));
    struct Case {
        float exposure, gamma;
        bool raw;
        int expected;
        const char* what;
    };
    const Case cases[] = {
        {0, 1, false, 128, "neutral"},
        {1, 1, false, 176, "sRGB 128 one stop up"},
        {1, 1, true, 255, "raw 128 one stop up"},
        {0, 1, true, 128, "raw neutral"},
        {-1, 1, true, 64, "raw one stop down"},
        {0, 2.2f, false, 186, "gamma 2.2"},
        {0, 0, false, 0, "gamma 0 counts as 0.05"},
    };
    for (const Case& c : cases) {
        CanvasOptions o;
        o.Exposure = c.exposure;
        o.Gamma = c.gamma;
        o.Raw = c.raw;
        ExpectGrey(c.expected, Target::At(t.Draw(*grey, kWhole, o), 20, 20), 1, c.what);
    }
}

TEST(CanvasDraw, ChannelViewsAndAlpha) {
    Target t;
    auto half = t.Upload(Solid(8, 8, {200, 100, 50, 128}));
    auto opaque = t.Upload(Solid(8, 8, {200, 100, 50, 255}));
    auto clear = t.Upload(Solid(8, 8, {200, 100, 50, 0}));
    // At (4, 4) the background is the even cell, 0.10 (25.5).
    const double a = 128.0 / 255, bg = 25.5;
    const double luma = 0.2126 * 200 + 0.7152 * 100 + 0.0722 * 50;
    struct Case {
        GpuImage* image;
        ChannelView channel;
        bool ignoreAlpha;
        int r, g, b;
        const char* what;
    };
    const int colourR = int(std::lround(bg + (200 - bg) * a));
    const int colourG = int(std::lround(bg + (100 - bg) * a));
    const int colourB = int(std::lround(bg + (50 - bg) * a));
    const int lumaGrey = int(std::lround(bg + (luma - bg) * a));
    const Case cases[] = {
        {half.get(), ChannelView::Color, false, colourR, colourG, colourB, "colour over the board"},
        {half.get(), ChannelView::Red, false, 200, 200, 200, "red is opaque grey"},
        {half.get(), ChannelView::Green, false, 100, 100, 100, "green"},
        {half.get(), ChannelView::Blue, false, 50, 50, 50, "blue"},
        {half.get(), ChannelView::Alpha, false, 128, 128, 128, "alpha as grey"},
        {half.get(), ChannelView::Luma, false, lumaGrey, lumaGrey, lumaGrey, "luma keeps alpha"},
        {half.get(), ChannelView::Luma, true, int(std::lround(luma)), int(std::lround(luma)),
         int(std::lround(luma)), "luma, alpha ignored"},
        {opaque.get(), ChannelView::Alpha, false, 255, 255, 255, "opaque alpha is white"},
        {clear.get(), ChannelView::Color, false, 26, 26, 26, "transparent shows the board"},
        {clear.get(), ChannelView::Color, true, 200, 100, 50, "IgnoreAlpha hides the board"},
        {clear.get(), ChannelView::Alpha, true, 0, 0, 0, "alpha view reads the stored alpha"},
    };
    for (const Case& c : cases) {
        CanvasOptions o;
        o.Channel = c.channel;
        o.IgnoreAlpha = c.ignoreAlpha;
        const Pixel p = Target::At(t.Draw(*c.image, kWhole, o), 4, 4);
        EXPECT_NEAR(c.r, p.r, 2) << c.what;
        EXPECT_NEAR(c.g, p.g, 2) << c.what;
        EXPECT_NEAR(c.b, p.b, 2) << c.what;
        EXPECT_EQ(255, p.a) << c.what;
    }
    // Exposure and gamma never touch the alpha view.
    CanvasOptions o;
    o.Channel = ChannelView::Alpha;
    o.Exposure = 2;
    o.Gamma = 2.2f;
    ExpectGrey(128, Target::At(t.Draw(*half, kWhole, o), 4, 4), 1, "alpha after exposure");
}

// Tiles are held within 1..5 and form a block centred on the picture's rectangle; the tile
// offset shifts the texture by a fraction of a tile through the wrap sampler.
TEST(CanvasDraw, TilesAndHalfTileShift) {
    Target t;
    auto red = t.Upload(Solid(8, 8, {255, 0, 0, 255}));
    const RectF rect{28, 28, 8, 8};
    struct Case {
        int32_t tiles;
        int inside, outside;  // a pixel on the diagonal just inside and just outside the block
    };
    const Case cases[] = {{0, 28, 27}, {1, 28, 27}, {3, 20, 19}, {9, 12, 11}, {-4, 28, 27}};
    for (const Case& c : cases) {
        CanvasOptions o;
        o.Tiles = c.tiles;
        const auto px = t.Draw(*red, rect, o);
        EXPECT_TRUE(IsRed(Target::At(px, c.inside, c.inside))) << "tiles " << c.tiles;
        EXPECT_TRUE(IsBlack(Target::At(px, c.outside, c.outside))) << "tiles " << c.tiles;
        const int far = kSide - 1 - c.outside;
        EXPECT_TRUE(IsBlack(Target::At(px, far, far))) << "tiles " << c.tiles;
    }

    Picture halves = Solid(8, 8, {255, 0, 0, 255});
    for (int y = 0; y < 8; ++y)
        for (int x = 4; x < 8; ++x)
            halves.Set(x, y, {0, 0, 255, 255});
    auto split = t.Upload(halves);
    CanvasOptions o;
    o.Tiles = 3;
    auto px = t.Draw(*split, rect, o);
    EXPECT_TRUE(IsRed(Target::At(px, 21, 30))) << "left half of the first copy";
    EXPECT_TRUE(IsRed(Target::At(px, 29, 30))) << "left half of the middle copy";
    EXPECT_GT(Target::At(px, 33, 30).b, 200) << "right half of the middle copy";
    o.TileOffset = {0.5f, 0.5f};
    px = t.Draw(*split, rect, o);
    EXPECT_GT(Target::At(px, 21, 30).b, 200) << "shifted by half a tile";
    EXPECT_TRUE(IsRed(Target::At(px, 25, 30))) << "the seam moves to the copy's middle";
}

// The grid appears only from 8 target pixels per texel, one pixel wide at each texel's
// top-left edge, 0.35 of the way to grey 0.5.
TEST(CanvasDraw, TexelGridOnlyFromScaleEight) {
    Target t;
    auto black = t.Upload(Solid(2, 2, {0, 0, 0, 255}));
    CanvasOptions o;
    o.TexelGrid = true;
    auto px = t.Draw(*black, RectF{0, 0, 16, 16}, o);
    const int line = int(std::lround(0.35 * 0.5 * 255));
    ExpectGrey(line, Target::At(px, 0, 5), 2, "left edge of the first texel");
    ExpectGrey(line, Target::At(px, 8, 5), 2, "left edge of the second texel");
    ExpectGrey(line, Target::At(px, 5, 8), 2, "top edge of the second row");
    ExpectGrey(0, Target::At(px, 3, 3), 0, "inside a texel");
    ExpectGrey(0, Target::At(px, 9, 5), 0, "inside a texel");

    px = t.Draw(*black, RectF{0, 0, 15, 15}, o);
    for (int x = 0; x < 15; ++x)
        ExpectGrey(0, Target::At(px, x, 5), 0, "no grid below a scale of 8");
    o.TexelGrid = false;
    px = t.Draw(*black, RectF{0, 0, 16, 16}, o);
    ExpectGrey(0, Target::At(px, 0, 5), 0, "grid not allowed");
}

// Nearest filtering: sharp above 100 %, auto from 200 %, smooth never; any other value is
// auto.
TEST(CanvasDraw, SamplerFollowsFilteringAndScale) {
    Target t;
    Picture edge = Solid(4, 4, {0, 0, 0, 255});
    for (int y = 0; y < 4; ++y)
        for (int x = 2; x < 4; ++x)
            edge.Set(x, y, {255, 255, 255, 255});
    auto image = t.Upload(edge);
    struct Case {
        int32_t filtering;
        float scale;
        bool nearest;
    };
    const Case cases[] = {
        {CanvasOptions::kSharp, 1.5f, true},
        {CanvasOptions::kAuto, 1.5f, false},
        {CanvasOptions::kSmooth, 1.5f, false},
        {CanvasOptions::kSharp, 2.5f, true},
        {CanvasOptions::kAuto, 2.5f, true},
        {CanvasOptions::kSmooth, 2.5f, false},
        {7, 2.5f, true},
        {7, 1.5f, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.nearest, ImageCanvas::Nearest(c.filtering, c.scale));
        CanvasOptions o;
        o.Filtering = c.filtering;
        const float side = 4 * c.scale;
        const auto px = t.Draw(*image, RectF{0, 0, side, side}, o);
        int between = 0;
        for (int x = 0; x < int(side); ++x) {
            const Pixel p = Target::At(px, x, 2);
            if (p.r > 20 && p.r < 235) ++between;
        }
        EXPECT_EQ(c.nearest, between == 0) << "filtering " << c.filtering << " at " << c.scale * 100
                                           << " %: " << between << " blended pixels";
    }
    EXPECT_FALSE(ImageCanvas::Nearest(CanvasOptions::kSharp, 1.0f));
    EXPECT_TRUE(ImageCanvas::Nearest(CanvasOptions::kAuto, 2.0f));
}

// The scissor is the clip's floor/ceil held inside the target; an empty, outside or NaN clip
// draws nothing, a huge one the whole target.
TEST(CanvasDraw, Clips) {
    Target t;
    auto red = t.Upload(Solid(8, 8, {255, 0, 0, 255}));
    struct Case {
        RectF clip;
        int firstRed, lastRed;  // columns on row 10 (-1: none)
    };
    const Case cases[] = {
        {{0, 0, 32, 64}, 0, 31},      {{32, 0, 32, 64}, 32, 63},
        {{10.5f, 0, 10, 64}, 10, 20}, {{100, 100, 10, 10}, -1, -1},
        {{-50, 0, 40, 64}, -1, -1},   {{kNaN, kNaN, kNaN, kNaN}, -1, -1},
        {{0, 0, 0, 64}, -1, -1},      {{-1e30f, -1e30f, 3e30f, 3e30f}, 0, 63},
    };
    for (const Case& c : cases) {
        CanvasOptions o;
        o.HasClip = true;
        o.Clip = c.clip;
        const auto px = t.Draw(*red, kWhole, o);
        for (int x = 0; x < kSide; ++x) {
            const bool inside = c.firstRed >= 0 && x >= c.firstRed && x <= c.lastRed;
            const Pixel p = Target::At(px, x, 10);
            EXPECT_EQ(inside, IsRed(p))
                << "clip x " << c.clip.X << " w " << c.clip.Width << ", column " << x;
            if (!inside) EXPECT_TRUE(IsBlack(p));
        }
    }
    CanvasOptions o;
    o.HasClip = true;
    o.Clip = {0, 0, 64, 32};
    const auto px = t.Draw(*red, kWhole, o);
    EXPECT_TRUE(IsRed(Target::At(px, 5, 31)));
    EXPECT_TRUE(IsBlack(Target::At(px, 5, 32))) << "top half only";
}

// Empty, NaN or infinite rectangles draw nothing; a huge finite one covers the target.
TEST(CanvasDraw, BadRectangles) {
    Target t;
    auto red = t.Upload(Solid(8, 8, {255, 0, 0, 255}));
    const RectF nothing[] = {{0, 0, 0, 64},
                             {0, 0, 64, -1},
                             {kNaN, 0, 64, 64},
                             {0, 0, kNaN, 64},
                             {0, 0, std::numeric_limits<float>::infinity(), 64}};
    for (const RectF& r : nothing) {
        const auto px = t.Draw(*red, r, CanvasOptions{});
        EXPECT_TRUE(IsBlack(Target::At(px, 32, 32))) << r.X << " " << r.Width;
    }
    const auto px = t.Draw(*red, RectF{-1e6f, -1e6f, 2e6f, 2e6f}, CanvasOptions{});
    EXPECT_TRUE(IsRed(Target::At(px, 32, 32)));
    // A target of no size draws nothing and does not fail.
    t.canvas->Draw(*red, kWhole, 0, 0, CanvasOptions{});
}

// A 2 x 2 black and white picture at 50 % reads the linear-light average: sRGB 187 or 188,
// not the 128 of averaging the stored values.
TEST(CanvasDraw, MinificationAveragesInLinearLight) {
    Target t;
    Picture checker = Solid(2, 2, {0, 0, 0, 255});
    checker.Set(1, 0, {255, 255, 255, 255});
    checker.Set(0, 1, {255, 255, 255, 255});
    auto image = t.Upload(checker);
    const Pixel p = Target::At(t.Draw(*image, RectF{10, 10, 1, 1}, CanvasOptions{}), 10, 10);
    EXPECT_GE(p.r, 187);
    EXPECT_LE(p.r, 188);
    EXPECT_EQ(p.r, p.g);
    EXPECT_EQ(p.r, p.b);
}

TEST(CanvasUpload, ErrorTable) {
    Target t;
    const std::vector<uint8_t> bytes(64, 0);
    struct Case {
        int32_t width, height;
        size_t bytes;
        const char* argument;  // null: passes
    };
    const Case cases[] = {
        {0, 1, 64, "width"},
        {16385, 1, 1 << 17, "width"},
        {1, 0, 64, "width"},
        {1, 16385, 1 << 17, "width"},
        {-3, 2, 64, "width"},
        {2, 2, 15, "rgba"},
        {4, 4, 63, "rgba"},
        {2, 2, 16, nullptr},
        {16384, 16384, size_t{16384} * 16384 * 4, nullptr},
        {16384, 16384, size_t{16384} * 16384 * 4 - 1, "rgba"},
    };
    for (const Case& c : cases) {
        try {
            ImageCanvas::CheckUpload(c.width, c.height, c.bytes, ImageCanvas::kMaxSide);
            EXPECT_EQ(nullptr, c.argument) << c.width << " x " << c.height;
        } catch (const ArgumentOutOfRangeError& e) {
            EXPECT_STREQ("width", c.argument);
            EXPECT_EQ("width", e.Argument());
            EXPECT_STREQ("Image size is outside what the GPU can hold.", e.what());
        } catch (const ArgumentError& e) {
            EXPECT_STREQ("rgba", c.argument);
            EXPECT_EQ("rgba", e.Argument());
            EXPECT_STREQ("Not enough pixel data.", e.what());
        }
    }
    // A device whose own limit is below 16384 refuses larger pictures the same way.
    EXPECT_THROW(ImageCanvas::CheckUpload(8193, 1, size_t{1} << 20, 8192), ArgumentOutOfRangeError);
    EXPECT_NO_THROW(ImageCanvas::CheckUpload(8192, 1, size_t{1} << 20, 8192));
    EXPECT_GE(t.device->MaxTextureSide(), 1u);
    EXPECT_LE(t.device->MaxTextureSide(), 16384u);

    // Through the device: refused before anything is made.
    EXPECT_THROW(t.canvas->Upload(0, 1, bytes), ArgumentOutOfRangeError);
    EXPECT_THROW(t.canvas->Upload(16385, 1, bytes), ArgumentOutOfRangeError);
    EXPECT_THROW(t.canvas->Upload(4, 5, bytes), ArgumentError);
    auto image = t.canvas->Upload(4, 4, bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(4, image->Width());
    EXPECT_EQ(3u, image->Texture()->Desc().MipLevels) << "the full chain: 4, 2, 1";
    EXPECT_EQ(gpu::Format::R8G8B8A8_Typeless, image->Texture()->Desc().Format);
    EXPECT_EQ(gpu::Format::R8G8B8A8_Unorm_Srgb, image->SrgbView()->Desc().Format);
    EXPECT_EQ(gpu::Format::R8G8B8A8_Unorm, image->RawView()->Desc().Format);
}

TEST(CanvasUpload, DecodedImageAndRelease) {
    Target t;
    ImageInfo info;
    info.Format = "Test";
    DecodedImage decoded(Solid(3, 5, {255, 0, 0, 255}).rgba, info, 3, 5, 3, 5);
    auto image = t.canvas->Upload(decoded);
    EXPECT_EQ(3, image->Width());
    EXPECT_EQ(5, image->Height());
    EXPECT_TRUE(IsRed(Target::At(t.Draw(*image, kWhole, CanvasOptions{}), 30, 30)));
    DecodedImage shortData(std::vector<uint8_t>(10), info, 3, 5, 3, 5);
    EXPECT_THROW(t.canvas->Upload(shortData), ArgumentError);

    image->Release();
    image->Release();
    EXPECT_TRUE(image->IsReleased());
    EXPECT_FALSE(image->SrgbView() || image->RawView() || image->Texture());
    EXPECT_THROW(t.canvas->Draw(*image, kWhole, kSide, kSide, CanvasOptions{}),
                 ObjectClosedException);
    auto other = t.Upload(Solid(2, 2, {0, 0, 0, 255}));
    t.canvas->Release();
    t.canvas->Release();
    EXPECT_TRUE(t.canvas->IsReleased());
    EXPECT_THROW(t.canvas->Draw(*other, kWhole, kSide, kSide, CanvasOptions{}),
                 ObjectClosedException);
    EXPECT_THROW(t.Upload(Solid(2, 2, {0, 0, 0, 255})), ObjectClosedException);
}

}  // namespace
}  // namespace lumora::canvastest
