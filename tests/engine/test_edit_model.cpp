// The edit model: value equality of steps, adjustments and states (NaN included), the undo
// history's bounds and the raster's size checks and wrapping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "edit/EditModel.h"
#include "edit/Raster.h"

using namespace lumora;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

EditState Exposed(float stops) {
    return EditState::Empty().WithAdjust({.Exposure = stops});
}

}  // namespace

TEST(EditModel, NaNFieldsCompareEqualSoAStateEqualsItself) {
    EditStep a{.Kind = StepKind::Straighten, .Angle = kNaN};
    EXPECT_EQ(a, a);
    EXPECT_EQ(a, (EditStep{.Kind = StepKind::Straighten, .Angle = -kNaN}));
    EXPECT_NE(a, (EditStep{.Kind = StepKind::Straighten, .Angle = 0}));

    Adjustments n{.Contrast = kNaN, .Blur = kNaN};
    EXPECT_EQ(n, n);
    EXPECT_NE(n, Adjustments::Neutral());

    // Without NaN equality the history would record the same state over and over.
    EditHistory h;
    EditState s = EditState::Empty().With(a).WithAdjust(n);
    EXPECT_TRUE(h.Push(s));
    EXPECT_FALSE(h.Push(EditState::Empty().With(a).WithAdjust(n)));
    EXPECT_EQ(h.UndoCount(), 1);
}

TEST(EditModel, EveryFieldTakesPartInEquality) {
    // Fields a kind does not read still make steps different.
    EditStep base{.Kind = StepKind::RotateRight};
    EXPECT_NE(base, (EditStep{.Kind = StepKind::RotateRight, .Color = 1}));
    EXPECT_NE(base, (EditStep{.Kind = StepKind::RotateRight, .Height = 1}));

    const Adjustments variants[] = {
        {.Exposure = 1},     {.Contrast = 1},  {.Saturation = 1},    {.Temperature = 1},
        {.Tint = 1},         {.Hue = 1},       {.Gamma = 2},         {.BlackPoint = 1},
        {.WhitePoint = 1},   {.Sharpen = 1},   {.SharpenRadius = 2}, {.Blur = 1},
        {.Grayscale = true}, {.Invert = true},
    };
    for (size_t i = 0; i < std::size(variants); ++i)
        for (size_t j = 0; j < std::size(variants); ++j)
            EXPECT_EQ(variants[i] == variants[j], i == j) << i << " vs " << j;
}

TEST(EditModel, IdentityIgnoresOnlySharpenRadius) {
    EXPECT_TRUE(Adjustments{}.IsIdentity());
    EXPECT_TRUE(Adjustments::Neutral().IsIdentity());
    EXPECT_TRUE((Adjustments{.SharpenRadius = 7}).IsIdentity());
    EXPECT_FALSE((Adjustments{.Sharpen = 10, .SharpenRadius = 7}).IsIdentity());
    EXPECT_FALSE((Adjustments{.Exposure = kNaN}).IsIdentity());
    EXPECT_TRUE((Adjustments{.Gamma = 3}).ColorOnly());
    EXPECT_FALSE((Adjustments{.Blur = 1}).ColorOnly());
}

TEST(EditModel, StatesCompareStepsByValueAndShareThemAcrossAdjustments) {
    const EditStep flip{.Kind = StepKind::FlipHorizontal};
    EditState twice = EditState::Empty().With(flip).With(flip);
    EXPECT_FALSE(twice.IsEmpty());  // cancels out on the picture but is still an edit
    EXPECT_EQ(twice.Ops().size(), 2u);
    EXPECT_TRUE(EditState::Empty().Ops().empty());

    // An absent step list equals an empty one.
    EXPECT_EQ(EditState(std::vector<EditStep>{}), EditState::Empty());
    EXPECT_EQ(EditState::Empty().With(flip), EditState({flip}));

    // With() copies: the original state keeps its steps.
    EditState one = EditState::Empty().With(flip);
    EditState two = one.With(EditStep{.Kind = StepKind::RotateLeft});
    EXPECT_EQ(one.Ops().size(), 1u);
    EXPECT_EQ(two.Ops().size(), 2u);

    EditState brighter = two.WithAdjust({.Exposure = 1});
    EXPECT_EQ(&brighter.Ops(), &two.Ops());  // shared, not copied
    EXPECT_NE(brighter, two);
    EXPECT_EQ(brighter.WithAdjust({}), two);
}

TEST(EditHistory, StartsEmptyAndStepsBackAndForth) {
    EditHistory h;
    EXPECT_TRUE(h.Current().IsEmpty());
    EXPECT_FALSE(h.Undo());
    EXPECT_FALSE(h.Redo());

    EXPECT_TRUE(h.Push(Exposed(1)));
    EXPECT_TRUE(h.Push(Exposed(2)));
    EXPECT_TRUE(h.Undo());
    EXPECT_EQ(h.Current(), Exposed(1));
    // The same state again is not recorded and leaves redo alone.
    EXPECT_FALSE(h.Push(Exposed(1)));
    EXPECT_EQ(h.RedoCount(), 1);
    EXPECT_TRUE(h.Redo());
    EXPECT_EQ(h.Current(), Exposed(2));
    EXPECT_FALSE(h.Redo());

    EXPECT_TRUE(h.Undo());
    EXPECT_TRUE(h.Push(Exposed(3)));
    EXPECT_EQ(h.RedoCount(), 0);
    EXPECT_EQ(h.UndoCount(), 2);

    h.Clear();
    EXPECT_EQ(h.Current(), EditState::Empty());
    EXPECT_EQ(h.UndoCount() + h.RedoCount(), 0);
}

TEST(EditHistory, KeepsTheNewestHundredStates) {
    EditHistory h;
    for (int i = 1; i <= 150; ++i)
        ASSERT_TRUE(h.Push(Exposed(static_cast<float>(i))));
    EXPECT_EQ(h.UndoCount(), 100);
    int undos = 0;
    while (h.Undo())
        ++undos;
    EXPECT_EQ(undos, 100);
    EXPECT_EQ(h.Current(), Exposed(50));
    // Redo brings every state back without passing the bound.
    int redos = 0;
    while (h.Redo())
        ++redos;
    EXPECT_EQ(redos, 100);
    EXPECT_EQ(h.Current(), Exposed(150));
    EXPECT_EQ(h.UndoCount(), 100);
}

TEST(Raster, RefusesMismatchedOrImpossibleSizes) {
    EXPECT_THROW(Raster(std::vector<uint8_t>(16), 2, 3), std::invalid_argument);
    EXPECT_THROW(Raster(std::vector<uint8_t>(), 0, 1), std::invalid_argument);
    EXPECT_THROW(Raster(PixelBuffer(), 1, 1), std::invalid_argument);
    // Sides whose product overflows 32 bits, and one past the largest buffer, are refused
    // before anything is allocated.
    EXPECT_THROW(Raster::CheckedBytes(65536, 65536), RasterSizeException);
    EXPECT_THROW(Raster::CheckedBytes(INT32_MAX, INT32_MAX), RasterSizeException);
    EXPECT_THROW(Raster::CheckedBytes(Raster::kMaxBytes / 4 + 1, 1), RasterSizeException);
    EXPECT_EQ(Raster::CheckedBytes(Raster::kMaxBytes / 4, 1), size_t(Raster::kMaxBytes / 4) * 4);
}

TEST(Raster, WrapsDecodedPicturesWithoutCopying) {
    ImageInfo info;
    info.Format = "PNG";
    DecodedImage image(std::vector<uint8_t>(3 * 2 * 4, 9), info, 3, 2, 30, 20);
    Raster r = Raster::From(image);
    EXPECT_EQ(r.PixelsShared(), image.PixelsShared());
    EXPECT_EQ(r.Width(), 3);

    DecodedImage own = r.ToImage(info, 0, -5);
    EXPECT_EQ(own.PixelsShared(), image.PixelsShared());
    EXPECT_EQ(own.SourceWidth(), 3);
    EXPECT_EQ(own.SourceHeight(), 2);
    EXPECT_FALSE(own.IsReduced());
    DecodedImage reduced = r.ToImage(info, 30, 20);
    EXPECT_TRUE(reduced.IsReduced());
    EXPECT_EQ(reduced.Info().Format, "PNG");
}
