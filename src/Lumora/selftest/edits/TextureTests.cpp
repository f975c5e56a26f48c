// The "texture" suite: channel inversion, swizzles, alpha tools, premultiplication, edge
// padding, normal-map repair, the channel packer, and texture steps inside an edit's step list.
// All pictures are a few pixels built in memory.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "edit/EditEngine.h"
#include "edit/TextureOps.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"
#include "selftest/edits/RasterFixtures.h"

namespace lumora {

namespace {

using fixtures::At;
using fixtures::Flat;
using fixtures::FromPixels;
using fixtures::Pixel;
using fixtures::SameBytes;

Pixel Only(const Raster& r) {
    return At(r, 0, 0);
}

void Invert() {
    const Raster n = Flat(1, 1, {120, 200, 250, 255});
    SelfTest::Check(Only(TextureOps::InvertChannels(n, 2)) == Pixel{120, 55, 250, 255},
                    "invert green flips only green (DirectX and OpenGL normal maps)");
    SelfTest::Check(Only(TextureOps::InvertChannels(n, 5)) == Pixel{135, 200, 5, 255},
                    "red and blue can be flipped together");
    SelfTest::Check(Only(TextureOps::InvertChannels(n, 8)) == Pixel{120, 200, 250, 0},
                    "alpha can be flipped too");
    SelfTest::Check(SameBytes(TextureOps::InvertChannels(TextureOps::InvertChannels(n, 2), 2), n),
                    "flipping green twice gives the picture back");
    Raster none = TextureOps::InvertChannels(n, 0);
    SelfTest::Check(!none.SameAs(n) && Only(n) == Pixel{120, 200, 250, 255},
                    "the input is never changed");
}

void Swizzles() {
    const Raster c = Flat(1, 1, {10, 20, 30, 40});
    const Raster w = Flat(1, 1, {255, 255, 255, 255});
    SelfTest::Check(Only(TextureOps::Swizzle(c, 0x3012)) == Pixel{30, 20, 10, 40},
                    "swapping red and blue works");
    SelfTest::Check(Only(TextureOps::Swizzle(c, 0x6000)) == Pixel{10, 10, 10, 255},
                    "one channel can feed all three");
    SelfTest::Check(Only(TextureOps::Swizzle(c, 0x3565)) == Pixel{0, 255, 0, 40},
                    "constants zero and one are allowed");
    const std::array<ChannelSource, 4> expected = {ChannelSource::Alpha, ChannelSource::One,
                                                   ChannelSource::Luminance, ChannelSource::Zero};
    SelfTest::Check(Only(TextureOps::Swizzle(w, 0x6444))[0] == 255 &&
                        TextureOps::SwizzleSources(0x5463) == expected,
                    "luminance of white is white and the code round-trips");
    SelfTest::Check(
        Only(TextureOps::ExtractChannel(c, static_cast<int32_t>(ChannelSource::Green))) ==
                Pixel{20, 20, 20, 255} &&
            Only(TextureOps::ExtractChannel(c, static_cast<int32_t>(ChannelSource::Alpha))) ==
                Pixel{40, 40, 40, 255},
        "extracting a channel gives an opaque grayscale picture");
}

void Alpha() {
    const Raster h = Flat(1, 1, {200, 100, 0, 128});
    Pixel white = Only(TextureOps::RemoveAlpha(h, 0xFFFFFF));
    SelfTest::Check(white[3] == 255 && white[0] >= 226 && white[0] <= 228 && white[1] >= 177 &&
                        white[1] <= 179 && white[2] >= 126 && white[2] <= 128,
                    "removing alpha lays the picture over white");
    SelfTest::Check(
        Only(TextureOps::RemoveAlpha(Flat(1, 1, {1, 2, 3, 0}), 0x112233)) == Pixel{17, 34, 51, 255},
        "fully clear pixels become the background colour");
    SelfTest::Check(
        Only(TextureOps::AlphaFromLuminance(Flat(1, 1, {255, 255, 255, 3})))[3] == 255 &&
            Only(TextureOps::AlphaFromLuminance(Flat(1, 1, {0, 0, 0, 200})))[3] == 0,
        "alpha from luminance follows brightness");
    SelfTest::Check(Only(TextureOps::Premultiply(h)) == Pixel{100, 50, 0, 128},
                    "premultiply scales the colour by alpha");
    Pixel back = Only(TextureOps::Unpremultiply(TextureOps::Premultiply(h)));
    SelfTest::Check(std::abs(back[0] - 200) <= 2 && std::abs(back[1] - 100) <= 2 && back[3] == 128,
                    "unpremultiply gets it back (within rounding)");
    SelfTest::Check(Only(TextureOps::Unpremultiply(Flat(1, 1, {9, 9, 9, 0}))) == Pixel{9, 9, 9, 0},
                    "unpremultiply leaves clear pixels alone");
}

void Padding() {
    std::vector<Pixel> row(9, Pixel{0, 0, 0, 0});
    row[4] = {255, 0, 0, 255};
    const Raster d = FromPixels(9, 1, row);
    Raster p2 = TextureOps::PadEdges(d, 2);
    SelfTest::Check(At(p2, 2, 0)[0] == 255 && At(p2, 3, 0)[0] == 255 && At(p2, 6, 0)[0] == 255 &&
                        At(p2, 1, 0)[0] == 0 && At(p2, 7, 0)[0] == 0,
                    "padding spreads the colour the chosen number of pixels");
    SelfTest::Check(At(p2, 3, 0)[3] == 0 && At(p2, 4, 0)[3] == 255, "alpha is not changed");
    Raster far = TextureOps::PadEdges(d, 50);
    SelfTest::Check(At(far, 0, 0)[0] == 255 && At(far, 8, 0)[0] == 255,
                    "a large distance fills the whole picture");
    SelfTest::Check(At(d, 3, 0)[0] == 0, "the input is never changed");
    SelfTest::Check(Only(TextureOps::PadEdges(Flat(1, 1, {1, 2, 3, 0}), 5))[0] == 1,
                    "a picture with nothing opaque is left as it is");
    Raster meet = TextureOps::PadEdges(
        FromPixels(3, 1, {{255, 0, 0, 255}, {0, 0, 0, 0}, {0, 0, 255, 255}}), 1);
    Pixel mid = At(meet, 1, 0);
    SelfTest::Check(mid[0] >= 127 && mid[0] <= 128 && mid[2] >= 127 && mid[2] <= 128 && mid[3] == 0,
                    "where two colours meet the padding averages them");
}

void Normals() {
    Pixel flat = Only(TextureOps::Normals(Flat(1, 1, {128, 128, 255, 255}), false));
    SelfTest::Check(std::abs(flat[0] - 128) <= 1 && std::abs(flat[1] - 128) <= 1 && flat[2] == 255,
                    "a flat normal stays flat");
    Pixel longer = Only(TextureOps::Normals(Flat(1, 1, {255, 255, 255, 255}), false));
    SelfTest::Check(
        longer[0] >= 200 && longer[0] <= 202 && longer[1] == longer[0] && longer[2] == longer[0],
        "normalising shortens a too-long normal");
    SelfTest::Check(Only(TextureOps::Normals(Flat(1, 1, {128, 128, 128, 255}), false))[2] == 255,
                    "a zero vector becomes straight up");
    Pixel sideways = Only(TextureOps::Normals(Flat(1, 1, {255, 128, 0, 255}), true));
    SelfTest::Check(sideways[0] == 255 && sideways[2] >= 127 && sideways[2] <= 129,
                    "blue is rebuilt from red and green (a normal leaning fully along X has Z 0, "
                    "encoded 128)");
    SelfTest::Check(Only(TextureOps::Normals(Flat(1, 1, {128, 128, 3, 255}), true))[2] == 255,
                    "and a flat one gets Z of one");
}

void Packing() {
    const Raster p1 = Flat(2, 2, {200, 200, 200, 255});
    const Raster p2 = Flat(4, 4, {90, 90, 90, 255});
    const Raster p3 = Flat(1, 1, {33, 99, 11, 77});
    using S = ChannelSource;
    Raster k =
        ChannelPacker::Pack({p1, p2, p3, std::nullopt}, {S::Red, S::Green, S::Blue, S::One}, 4, 4);
    SelfTest::Check(k.Width() == 4 && k.Height() == 4, "the packed picture has the size asked for");
    SelfTest::Check(At(k, 1, 2) == Pixel{200, 90, 11, 255},
                    "red from the first picture, green from the second, blue from the third, "
                    "alpha one");
    Raster alpha = ChannelPacker::Pack({std::nullopt, std::nullopt, std::nullopt, p3},
                                       {S::Zero, S::Zero, S::Zero, S::Alpha}, 2, 2);
    SelfTest::Check(At(alpha, 1, 1) == Pixel{0, 0, 0, 77},
                    "a channel can come from another picture's alpha, the rest zero");
    Raster luma = ChannelPacker::Pack(
        {Flat(1, 1, {255, 255, 255, 255}), std::nullopt, std::nullopt, std::nullopt},
        {S::Luminance, S::Zero, S::Zero, S::One}, 1, 1);
    SelfTest::Check(Only(luma) == Pixel{255, 0, 0, 255},
                    "luminance of a white picture packs as 255");
}

void Steps() {
    const Raster t = Flat(4, 2, {10, 200, 30, 255});
    const std::vector<EditStep> mixed = {
        EditStep{.Kind = StepKind::InvertChannels, .X = 2},
        EditStep{.Kind = StepKind::Crop, .X = 0, .Y = 0, .Width = 2, .Height = 2},
        EditStep{.Kind = StepKind::Swizzle, .X = 0x6201},
    };
    Raster r = EditEngine::ApplySteps(t, mixed);
    SelfTest::Check(r.Width() == 2 && r.Height() == 2 && At(r, 0, 0) == Pixel{55, 10, 30, 255},
                    "texture steps and shape steps run together in order");
    const std::vector<EditStep> texture = {
        EditStep{.Kind = StepKind::InvertChannels, .X = 2},
        EditStep{.Kind = StepKind::Premultiply},
        EditStep{.Kind = StepKind::PadEdges, .X = 4},
    };
    SelfTest::Check(EditEngine::OutputSize(4, 2, texture) == PixelSize{4, 2},
                    "texture steps do not change the size");
    const EditStep invertGreen{.Kind = StepKind::InvertChannels, .X = 2};
    const EditState e = EditState::Empty().With(invertGreen).With(invertGreen);
    SelfTest::Check(!e.IsEmpty() && SameBytes(EditEngine::Render(t, e, 1), t),
                    "a step done twice that cancels out still counts as an edit but changes "
                    "nothing");
}

}  // namespace

void TextureTests::Run() {
    Invert();
    Swizzles();
    Alpha();
    Padding();
    Normals();
    Packing();
    Steps();
}

}  // namespace lumora
