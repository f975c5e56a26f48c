// Texture operations and the channel packer: rounding limits, codes with unknown sources,
// padding across rows and in diagonals, and packing with resizing.
#include <gtest/gtest.h>

#include "common/Parallel.h"
#include "edit/EditEngine.h"
#include "edit/TextureOps.h"
#include "selftest/edits/RasterFixtures.h"

using namespace lumora;
using fixtures::At;
using fixtures::Flat;
using fixtures::FromPixels;
using fixtures::Pixel;

TEST(TextureOps, PerPixelRoundingAndLimits) {
    struct Case {
        const char* what;
        Raster (*op)(const Raster&);
        Pixel in, out;
    } const cases[] = {
        // A colour above its alpha (not a real premultiplied value) saturates at 255.
        {"unpremultiply saturates",
         &TextureOps::Unpremultiply,
         {200, 10, 0, 100},
         {255, 26, 0, 100}},
        {"premultiply rounds", &TextureOps::Premultiply, {255, 1, 128, 1}, {1, 0, 1, 1}},
        {"premultiply clear", &TextureOps::Premultiply, {255, 1, 128, 0}, {0, 0, 0, 0}},
        {"opaque untouched", &TextureOps::Unpremultiply, {9, 8, 7, 255}, {9, 8, 7, 255}},
        {"luminance weights", &TextureOps::AlphaFromLuminance, {255, 0, 0, 9}, {255, 0, 0, 54}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(At(c.op(Flat(1, 1, c.in)), 0, 0), c.out) << c.what;

    const Raster px = Flat(1, 1, {10, 20, 30, 40});
    // Sources 7 to 15 are unknown and give 0, like Zero.
    EXPECT_EQ(At(TextureOps::Swizzle(px, 0xF987), 0, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(At(TextureOps::Swizzle(px, 0x3210), 0, 0), (Pixel{10, 20, 30, 40}));
    // Bits above the four nibbles are ignored.
    EXPECT_EQ(At(TextureOps::Swizzle(px, 0x7FFF3012), 0, 0), (Pixel{30, 20, 10, 40}));
    // Channels out of range are held within 0..3; masks above bit 3 are ignored.
    EXPECT_EQ(At(TextureOps::ExtractChannel(px, 99), 0, 0), (Pixel{40, 40, 40, 255}));
    EXPECT_EQ(At(TextureOps::ExtractChannel(px, -4), 0, 0), (Pixel{10, 10, 10, 255}));
    EXPECT_EQ(At(TextureOps::InvertChannels(px, 0x10 | 1), 0, 0), (Pixel{245, 20, 30, 40}));
    // The background's top byte is not alpha.
    EXPECT_EQ(At(TextureOps::RemoveAlpha(Flat(1, 1, {0, 0, 0, 0}), int32_t(0x80FF0000)), 0, 0),
              (Pixel{255, 0, 0, 255}));
}

TEST(TextureOps, PadEdgesSpreadsRingByRingInEveryDirection) {
    // 7 x 7, one opaque pixel in the middle: distance 2 colours the 5 x 5 square around it
    // (diagonals count), nothing further out, alpha unchanged everywhere.
    std::vector<Pixel> px(49, Pixel{0, 0, 0, 0});
    px[3 * 7 + 3] = {40, 80, 120, 255};
    const Raster dot = FromPixels(7, 7, px);
    Raster padded = TextureOps::PadEdges(dot, 2);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 7; ++x) {
            bool inside = std::abs(x - 3) <= 2 && std::abs(y - 3) <= 2;
            Pixel p = At(padded, x, y);
            EXPECT_EQ(p[0], inside ? 40 : 0) << x << "," << y;
            EXPECT_EQ(p[3], x == 3 && y == 3 ? 255 : 0);
        }
    EXPECT_EQ(TextureOps::PadEdges(dot, 0).Pixels(), dot.Pixels());
    EXPECT_EQ(TextureOps::PadEdges(dot, -3).Pixels(), dot.Pixels());

    // A partly visible pixel lends its colour too (only alpha 0 counts as empty).
    Raster faint = TextureOps::PadEdges(FromPixels(2, 1, {{90, 0, 0, 1}, {5, 5, 5, 0}}), 1);
    EXPECT_EQ(At(faint, 1, 0), (Pixel{90, 0, 0, 0}));

    // The same result for one thread and many on a picture with many rows.
    std::vector<Pixel> big(200 * 150, Pixel{0, 0, 0, 0});
    for (int i = 0; i < 40; ++i)
        big[(i * 7919) % big.size()] = {i * 6, 255 - i * 6, 99, 255};
    const Raster sparse = FromPixels(200, 150, big);
    Raster many = TextureOps::PadEdges(sparse, 300);
    ParallelThreadLimit one(1);
    EXPECT_EQ(TextureOps::PadEdges(sparse, 300).Pixels(), many.Pixels());
}

TEST(ChannelPacker, ResizesUsedInputsAndIgnoresTheRest) {
    using S = ChannelSource;
    const Raster small = Flat(2, 3, {10, 20, 30, 40});
    const Raster large = Flat(9, 5, {200, 100, 50, 25});
    // Inputs whose source is a constant are not used (and need not match in size).
    Raster k = ChannelPacker::Pack({small, large, small, large},
                                   {S::Alpha, S::Red, S::One, S::Zero}, 6, 4);
    ASSERT_EQ(k.Width(), 6);
    ASSERT_EQ(k.Height(), 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x)
            ASSERT_EQ(At(k, x, y), (Pixel{40, 200, 255, 0}));

    // Sizes are held within 1..65536; an unknown source takes luminance like Luminance.
    Raster tiny = ChannelPacker::Pack(
        {Flat(1, 1, {255, 255, 255, 255}), std::nullopt, std::nullopt, std::nullopt},
        {static_cast<S>(42), S::Red, S::Green, S::Blue}, 0, -7);
    EXPECT_EQ(tiny.Width(), 1);
    EXPECT_EQ(tiny.Height(), 1);
    EXPECT_EQ(At(tiny, 0, 0), (Pixel{255, 0, 0, 0}));
}
