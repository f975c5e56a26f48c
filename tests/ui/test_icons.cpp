// Icon geometry on the pixel grid, fills, channel colours and the derived shapes of the table.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "UiTestContext.h"
#include "ui/Palette.h"
#include "ui/UiIcons.h"

namespace lumora {
namespace {

using uitest::Quad;
using uitest::QuadsSince;
using uitest::UiContext;

std::vector<Quad> DrawIconQuads(UiContext& ui, UiIcon icon, ImVec2 centre, float size,
                                ImU32 colour = IM_COL32(200, 100, 50, 255)) {
    std::vector<Quad> quads;
    ui.Frame([&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const int start = dl->IdxBuffer.Size;
        UiKit::DrawIcon(dl, icon, centre, size, colour);
        quads = QuadsSince(dl, start);
    });
    return quads;
}

float Fraction(float v) {
    return v - std::floor(v);
}

// Stroked lines come back through Dear ImGui's approximate normals: compare fractions within a
// hundredth of a pixel, across the wrap from 0.999 to 0.
bool OnFraction(float v, float fraction) {
    const float d = std::fabs(Fraction(v) - fraction);
    return std::min(d, 1 - d) < 0.01f;
}

TEST(DrawIcon, LinesOnHalfPixelsAtScale1AndWholePixelsAt15) {
    const struct {
        float scale;
        float stroke;
        float fraction;
        // Menu's top line from (-0.85, -0.55) to (0.85, -0.55) around (100, 100) with u = 13:
        // x = rnd(100 -/+ 11.05), y = rnd(100 - 7.15), plus the offset.
        float x0, x1, y;
    } cases[] = {
        {1.0f, 1, 0.5f, 89.5f, 111.5f, 93.5f},
        {1.5f, 2, 0.0f, 89.0f, 111.0f, 93.0f},
        {2.0f, 3, 0.5f, 89.5f, 111.5f, 93.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale);
        UiContext ui(ImVec2(800, 600), c.scale);
        EXPECT_EQ(UiKit::IconStroke(), c.stroke);
        // The centre is rounded first: 100.4, 99.6 -> 100, 100.
        const auto menu = DrawIconQuads(ui, UiIcon::Menu, ImVec2(100.4f, 99.6f), 22);
        ASSERT_EQ(menu.size(), 3u);
        EXPECT_NEAR(menu[0].From().x, c.x0, 0.01f);
        EXPECT_NEAR(menu[0].To().x, c.x1, 0.01f);
        EXPECT_NEAR(menu[0].From().y, c.y, 0.01f);
        EXPECT_NEAR(menu[0].Thickness(), c.stroke, 0.01f);

        // Every line end of every icon drawn only with lines lands on the same fraction
        // (circles are not on the grid, and fills are told apart from lines by their kind).
        for (int32_t v = 0; v < UiIconCount; ++v) {
            const auto icon = static_cast<UiIcon>(v);
            bool linesOnly = true;
            for (const IconShape& shape : UiIcons::Shapes(icon)) {
                linesOnly &=
                    shape.Kind != IconPrimitive::Fill && shape.Kind != IconPrimitive::Circle;
            }
            if (!linesOnly) continue;
            for (const Quad& q : DrawIconQuads(ui, icon, ImVec2(100, 100), 22)) {
                EXPECT_NEAR(q.Thickness(), c.stroke, 0.01f) << UiIconName(icon);
                EXPECT_TRUE(OnFraction(q.From().x, c.fraction)) << UiIconName(icon);
                EXPECT_TRUE(OnFraction(q.From().y, c.fraction)) << UiIconName(icon);
                EXPECT_TRUE(OnFraction(q.To().x, c.fraction)) << UiIconName(icon);
                EXPECT_TRUE(OnFraction(q.To().y, c.fraction)) << UiIconName(icon);
            }
        }
    }
}

TEST(DrawIcon, UnitFollowsSize) {
    UiContext ui;
    const struct {
        float size;
        float from;  // Close's first line starts at -0.65 u around 50
    } cases[] = {
        {22, 42.5f},  // u 13: rnd(41.55) = 42
        {11, 45.5f},  // u 7 (an icon button of side 22): rnd(45.45) = 45
        {2, 48.5f},   // u never below 3: rnd(48.05) = 48
    };
    for (const auto& c : cases) {
        const auto close = DrawIconQuads(ui, UiIcon::Close, ImVec2(50, 50), c.size);
        ASSERT_EQ(close.size(), 2u);
        EXPECT_NEAR(close[0].From().x, c.from, 0.01f) << c.size;
        EXPECT_NEAR(close[0].From().y, c.from, 0.01f) << c.size;
    }
}

TEST(DrawIcon, FillsAreAtLeastOnePixel) {
    UiContext ui;
    for (float size : {1.0f, 4.0f, 7.0f, 22.0f}) {
        for (UiIcon icon : {UiIcon::ActualSize, UiIcon::Info, UiIcon::Levels, UiIcon::Channels,
                            UiIcon::Compare, UiIcon::Texture, UiIcon::Fit}) {
            for (const Quad& q : DrawIconQuads(ui, icon, ImVec2(50, 50), size)) {
                // Fills are axis-aligned rectangles on whole pixels.
                if (q.V[0].y != q.V[1].y || q.V[0].x != q.V[3].x) continue;
                if (Fraction(q.Min().x) != 0 || Fraction(q.Min().y) != 0) continue;
                EXPECT_GE(q.Max().x - q.Min().x, 1) << UiIconName(icon) << " at " << size;
                EXPECT_GE(q.Max().y - q.Min().y, 1) << UiIconName(icon) << " at " << size;
            }
        }
    }
    // ActualSize's dots are 0.2 u wide: at u 3 that rounds to nothing and is widened to 1.
    const auto dots = DrawIconQuads(ui, UiIcon::ActualSize, ImVec2(50, 50), 4);
    int fills = 0;
    for (const Quad& q : dots) {
        if (q.V[0].y == q.V[1].y && q.V[0].x == q.V[3].x && Fraction(q.Min().x) == 0 &&
            Fraction(q.Min().y) == 0 && q.Max().x - q.Min().x == 1) {
            ++fills;
        }
    }
    EXPECT_EQ(fills, 2);
}

TEST(DrawIcon, ChannelTintsAndUnknownIcons) {
    UiContext ui;
    const ImU32 given = IM_COL32(1, 2, 3, 255);
    const auto quads = DrawIconQuads(ui, UiIcon::Channels, ImVec2(50, 50), 22, given);
    ASSERT_EQ(quads.size(), 4u);
    EXPECT_EQ(quads[0].Colour, Palette::Packed(Palette::Red));
    EXPECT_EQ(quads[1].Colour, Palette::Packed(Palette::Green));
    EXPECT_EQ(quads[2].Colour, Palette::Packed(Palette::Blue));
    EXPECT_EQ(quads[3].Colour, Palette::Packed(Palette::TextBright, 0.8f));
    EXPECT_EQ(DrawIconQuads(ui, UiIcon::Grid, ImVec2(50, 50), 22, given).at(0).Colour, given);
    EXPECT_TRUE(DrawIconQuads(ui, static_cast<UiIcon>(999), ImVec2(50, 50), 22).empty());
    EXPECT_TRUE(DrawIconQuads(ui, static_cast<UiIcon>(-1), ImVec2(50, 50), 22).empty());
    EXPECT_TRUE(DrawIconQuads(ui, UiIcon::Grid, ImVec2(NAN, 50), 22).empty());

    EXPECT_EQ(UiKit::ChannelColor(2, given, 0.5f), Palette::Packed(Palette::Green, 0.5f));
    EXPECT_EQ(UiKit::ChannelColor(0, given, 0.5f), given);
    EXPECT_EQ(UiKit::ChannelColor(9, given, 0.5f), given);
}

TEST(UiIcons, SharedAndDerivedShapes) {
    EXPECT_EQ(&UiIcons::Shapes(UiIcon::Previous), &UiIcons::Shapes(UiIcon::Left));
    EXPECT_EQ(&UiIcons::Shapes(UiIcon::Next), &UiIcons::Shapes(UiIcon::Right));
    EXPECT_NE(&UiIcons::Shapes(UiIcon::Previous), &UiIcons::Shapes(UiIcon::Next));
    EXPECT_EQ(UiIcons::Shapes(UiIcon::ZoomOut).size(), 3u);
    EXPECT_EQ(UiIcons::Shapes(UiIcon::ZoomOut)[0], UiIcons::Shapes(UiIcon::ZoomIn)[0]);

    const auto& left = UiIcons::Shapes(UiIcon::RotateLeft);
    const auto& right = UiIcons::Shapes(UiIcon::RotateRight);
    ASSERT_EQ(left.size(), right.size());
    for (size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(left[i].Values().size(), right[i].Values().size());
        EXPECT_FALSE(left[i] == right[i]);  // a new array, so a different shape
        for (size_t k = 0; k < left[i].Values().size(); ++k) {
            const float l = left[i].Values()[k];
            EXPECT_EQ(right[i].Values()[k], k % 2 == 0 ? -l : l);
        }
    }
    const auto& h = UiIcons::Shapes(UiIcon::FlipHorizontal);
    const auto& v = UiIcons::Shapes(UiIcon::FlipVertical);
    ASSERT_EQ(h.size(), v.size());
    for (size_t i = 0; i < h.size(); ++i) {
        for (size_t k = 0; k + 1 < h[i].Values().size(); k += 2) {
            EXPECT_EQ(v[i].Values()[k], h[i].Values()[k + 1]);
            EXPECT_EQ(v[i].Values()[k + 1], h[i].Values()[k]);
        }
    }

    // Rectangles stay ordered under a mirror; a circle moves its centre only.
    const auto mirrored = UiIcons::Mirror(
        {UiIcons::Rect(-1, -0.5f, 0.25f, 1), UiIcons::Circle(0.5f, 0.25f, 0.4f)}, true);
    EXPECT_EQ(mirrored[0].Values(), (std::vector<float>{-0.25f, -0.5f, 1, 1}));
    EXPECT_EQ(mirrored[1].Values(), (std::vector<float>{-0.5f, 0.25f, 0.4f}));
    const auto flipped = UiIcons::Mirror({UiIcons::Rect(-1, -0.5f, 0.25f, 1)}, false);
    EXPECT_EQ(flipped[0].Values(), (std::vector<float>{-1, -1, 0.25f, 0.5f}));
    const auto transposed = UiIcons::Transpose({UiIcons::Circle(0.5f, 0.25f, 0.4f)});
    EXPECT_EQ(transposed[0].Values(), (std::vector<float>{0.25f, 0.5f, 0.4f}));
}

TEST(UiIcons, ArcPointsRoundToThreeDecimals) {
    const IconShape arc = UiIcons::Arc(0.8f, -135, 135, 14);
    EXPECT_EQ(arc.Kind, IconPrimitive::Path);
    ASSERT_EQ(arc.Values().size(), 30u);
    EXPECT_FLOAT_EQ(arc.Values()[0], -0.566f);  // 0.8 cos(-135) = -0.56569
    EXPECT_FLOAT_EQ(arc.Values()[1], -0.566f);
    EXPECT_FLOAT_EQ(arc.Values()[28], -0.566f);
    EXPECT_FLOAT_EQ(arc.Values()[29], 0.566f);  // positive angles turn down the screen
    for (float value : arc.Values()) {
        EXPECT_NEAR(value * 1000, std::nearbyint(value * 1000), 1e-3);
    }
    // A quarter circle of radius 1 in two segments: the middle point is (0.707, 0.707).
    const IconShape quarter = UiIcons::Arc(1, 0, 90, 2);
    EXPECT_EQ(quarter.Values(), (std::vector<float>{1, 0, 0.707f, 0.707f, 0, 1}));
    EXPECT_EQ(UiIcons::Arc(1, 0, 90, 0).Values().size(), 4u);  // at least one segment
}

}  // namespace
}  // namespace lumora
