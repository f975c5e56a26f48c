// Bevels (rectangles and colours per relief, line width by scale, too-small rectangles) and the
// theme (no compounding, scaled sizes, the control height rule).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "UiTestContext.h"
#include "ui/Bevel.h"
#include "ui/Palette.h"
#include "ui/UiFonts.h"
#include "ui/UiTheme.h"

namespace lumora {
namespace {

using uitest::Quad;
using uitest::QuadsSince;
using uitest::UiContext;

struct Box {
    float x0, y0, x1, y1;
};

// The rectangles of Bevel::Draw around (10.4, 20.5)-(60.6, 42.5): the corners round to
// (10, 20)-(61, 42) (20.5 goes to the even 20), then rings top, left, bottom, right.
const std::vector<Box> kOuterL1{
    {10, 20, 60, 21}, {10, 21, 11, 41}, {10, 41, 61, 42}, {60, 20, 61, 41}};
const std::vector<Box> kInnerL1{
    {11, 21, 59, 22}, {11, 22, 12, 40}, {11, 40, 60, 41}, {59, 21, 60, 40}};
const std::vector<Box> kOuterL2{
    {10, 20, 59, 22}, {10, 22, 12, 40}, {10, 40, 61, 42}, {59, 20, 61, 40}};
const std::vector<Box> kInnerL2{
    {12, 22, 57, 24}, {12, 24, 14, 38}, {12, 38, 59, 40}, {57, 22, 59, 38}};

struct ReliefCase {
    Relief relief;
    // Colours of the rings' top-left and bottom-right halves, outer ring first.
    std::vector<ImVec4> colours;
};

std::vector<ReliefCase> ReliefCases() {
    return {
        {Relief::Raised,
         {Palette::BevelLight, Palette::BevelBlack, Palette::BevelMid, Palette::BevelDark}},
        {Relief::Sunken,
         {Palette::BevelDark, Palette::BevelLight, Palette::BevelBlack, Palette::BevelMid}},
        {Relief::SoftRaised, {Palette::BevelLight, Palette::BevelBlack}},
        {Relief::SoftSunken, {Palette::BevelBlack, Palette::BevelLight}},
    };
}

std::vector<Quad> DrawBevel(UiContext& ui, ImVec2 min, ImVec2 max, Relief relief) {
    std::vector<Quad> quads;
    ui.Frame([&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const int start = dl->IdxBuffer.Size;
        Bevel::Draw(dl, min, max, relief);
        quads = QuadsSince(dl, start);
    });
    return quads;
}

void ExpectBoxes(const std::vector<Quad>& quads, size_t first, const std::vector<Box>& boxes,
                 ImU32 topLeft, ImU32 bottomRight, const char* what) {
    for (size_t k = 0; k < boxes.size(); ++k) {
        SCOPED_TRACE(testing::Message() << what << " rectangle " << k);
        const Quad& q = quads.at(first + k);
        EXPECT_EQ(q.Min().x, boxes[k].x0);
        EXPECT_EQ(q.Min().y, boxes[k].y0);
        EXPECT_EQ(q.Max().x, boxes[k].x1);
        EXPECT_EQ(q.Max().y, boxes[k].y1);
        EXPECT_EQ(q.Colour, k < 2 ? topLeft : bottomRight);
    }
}

TEST(Bevel, RectanglesAndColoursPerReliefAtScales1And175) {
    for (float scale : {1.0f, 1.75f}) {
        UiContext ui(ImVec2(800, 600), scale);
        ASSERT_EQ(Bevel::Line(), scale == 1.0f ? 1.0f : 2.0f);
        const auto& outer = scale == 1.0f ? kOuterL1 : kOuterL2;
        const auto& inner = scale == 1.0f ? kInnerL1 : kInnerL2;
        for (const ReliefCase& c : ReliefCases()) {
            SCOPED_TRACE(testing::Message()
                         << "scale " << scale << " relief " << static_cast<int>(c.relief));
            const auto quads = DrawBevel(ui, ImVec2(10.4f, 20.5f), ImVec2(60.6f, 42.5f), c.relief);
            ASSERT_EQ(quads.size(), c.colours.size() * 2);
            ExpectBoxes(quads, 0, outer, Palette::Packed(c.colours[0]),
                        Palette::Packed(c.colours[1]), "outer");
            if (c.colours.size() == 4) {
                ExpectBoxes(quads, 4, inner, Palette::Packed(c.colours[2]),
                            Palette::Packed(c.colours[3]), "inner");
            }
        }
    }
}

TEST(Bevel, LineWidthFollowsScale) {
    UiContext ui;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float scale;
        float line;
    } cases[] = {{1, 1},    {1.74f, 1}, {1.75f, 2}, {nan, 1}, {inf, 1},
                 {-inf, 1}, {0.5f, 1},  {2.75f, 3}, {-3, 1}};
    for (const auto& c : cases) {
        Bevel::SetScale(c.scale);
        EXPECT_EQ(Bevel::Line(), c.line) << "scale " << c.scale;
    }
}

TEST(Bevel, LineIsPerContextAndForgotten) {
    UiContext a(ImVec2(800, 600), 2.0f);
    {
        UiContext b(ImVec2(800, 600), 1.0f);
        EXPECT_EQ(Bevel::Line(), 1.0f);
        ImGui::SetCurrentContext(a.Context());
        EXPECT_EQ(Bevel::Line(), 2.0f);
        ImGui::SetCurrentContext(b.Context());
    }
    ImGui::SetCurrentContext(a.Context());
    EXPECT_EQ(Bevel::Line(), 2.0f);
    UiKit::ForgetContext(a.Context());
    EXPECT_EQ(Bevel::Line(), 1.0f);
}

TEST(Bevel, TooSmallOrUnknownDrawsNothing) {
    UiContext ui(ImVec2(800, 600), 2.0f);  // L = 2
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        ImVec2 min, max;
        Relief relief;
        size_t quads;
    } cases[] = {
        {{0, 0}, {3, 10}, Relief::SoftRaised, 0},  // narrower than 2 L
        {{0, 0}, {10, 3}, Relief::SoftRaised, 0},  // lower than 2 L
        {{0, 0}, {4, 4}, Relief::SoftRaised, 4},   // exactly 2 L: drawn
        {{0, 0}, {6, 6}, Relief::Raised, 4},       // the inner ring is only 2 x 2... of 2 L: drawn
        {{0, 0}, {5, 5}, Relief::Raised, 4},       // inner ring 1 x 1: not drawn
        {{nan, 0}, {20, 20}, Relief::Raised, 0},   // not a number
        {{0, 0}, {20, 20}, static_cast<Relief>(9), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DrawBevel(ui, c.min, c.max, c.relief).size(), c.quads)
            << c.min.x << "," << c.min.y << " - " << c.max.x << "," << c.max.y;
    }
}

TEST(Bevel, ColoursTakeStyleAlphaAndWindowFramesTheWindow) {
    UiContext ui;
    ImGui::GetStyle().Alpha = 0.5f;
    const auto quads = DrawBevel(ui, ImVec2(0, 0), ImVec2(10, 10), Relief::SoftRaised);
    ASSERT_EQ(quads.size(), 4u);
    EXPECT_EQ(quads[0].Colour, Palette::Packed(Palette::BevelLight, 0.5f));
    ImGui::GetStyle().Alpha = 1.0f;

    std::vector<Quad> window;
    ui.Frame(
        [&] {
            ImGui::SetNextWindowPos(ImVec2(10.5f, 20.5f));
            ImGui::SetNextWindowSize(ImVec2(100, 50));
            ImGui::Begin("framed", nullptr, ImGuiWindowFlags_NoDecoration);
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const int start = dl->IdxBuffer.Size;
            Bevel::Window(Relief::SoftSunken);
            window = QuadsSince(dl, start);
            ImGui::End();
        },
        ImVec2(-FLT_MAX, -FLT_MAX), false, false);
    ASSERT_EQ(window.size(), 4u);
    // Dear ImGui keeps window positions on whole pixels: the ring lies on the window's edges.
    EXPECT_EQ(window[0].Min().x, 10);
    EXPECT_EQ(window[0].Min().y, 20);
    EXPECT_EQ(window[2].Max().x, 110);
    EXPECT_EQ(window[2].Max().y, 70);
    EXPECT_EQ(window[0].Colour, Palette::Packed(Palette::BevelBlack));
}

TEST(Bevel, EtchedGroove) {
    UiContext ui(ImVec2(800, 600), 2.0f);
    std::vector<Quad> quads;
    ui.Frame([&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const int start = dl->IdxBuffer.Size;
        Bevel::Etched(dl, ImVec2(5.5f, 7.4f), 30);
        quads = QuadsSince(dl, start);
    });
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0].Min().x, 6);  // 5.5 rounds to the even 6
    EXPECT_EQ(quads[0].Min().y, 7);
    EXPECT_EQ(quads[0].Max().y, 9);
    EXPECT_EQ(quads[1].Min().y, 9);
    EXPECT_EQ(quads[1].Max().y, 11);
    EXPECT_EQ(quads[1].Max().x, 36);
    EXPECT_EQ(quads[0].Colour, Palette::Packed(Palette::BevelBlack));
    EXPECT_EQ(quads[1].Colour, Palette::Packed(Palette::BevelMid));
}

// The fields the theme sets or scales, and every colour.
void ExpectSameStyle(const ImGuiStyle& a, const ImGuiStyle& b) {
    auto v2 = [](ImVec2 p, ImVec2 q) { return p.x == q.x && p.y == q.y; };
    EXPECT_TRUE(v2(a.WindowPadding, b.WindowPadding));
    EXPECT_TRUE(v2(a.FramePadding, b.FramePadding));
    EXPECT_TRUE(v2(a.ItemSpacing, b.ItemSpacing));
    EXPECT_TRUE(v2(a.ItemInnerSpacing, b.ItemInnerSpacing));
    EXPECT_TRUE(v2(a.CellPadding, b.CellPadding));
    EXPECT_TRUE(v2(a.WindowMinSize, b.WindowMinSize));
    EXPECT_TRUE(v2(a.TouchExtraPadding, b.TouchExtraPadding));
    EXPECT_TRUE(v2(a.DisplaySafeAreaPadding, b.DisplaySafeAreaPadding));
    EXPECT_EQ(a.IndentSpacing, b.IndentSpacing);
    EXPECT_EQ(a.ScrollbarSize, b.ScrollbarSize);
    EXPECT_EQ(a.GrabMinSize, b.GrabMinSize);
    EXPECT_EQ(a.ColumnsMinSpacing, b.ColumnsMinSpacing);
    EXPECT_EQ(a.LogSliderDeadzone, b.LogSliderDeadzone);
    EXPECT_EQ(a.TabMinWidthForCloseButton, b.TabMinWidthForCloseButton);
    EXPECT_EQ(a.MouseCursorScale, b.MouseCursorScale);
    EXPECT_EQ(a.PopupBorderSize, b.PopupBorderSize);
    EXPECT_EQ(a.WindowRounding, b.WindowRounding);
    for (int i = 0; i < ImGuiCol_COUNT; ++i) {
        EXPECT_EQ(Palette::Packed(a.Colors[i]), Palette::Packed(b.Colors[i])) << "colour " << i;
    }
}

TEST(UiTheme, ApplyingTwiceOrAtAnotherScaleFirstDoesNotCompound) {
    UiContext fresh;
    UiTheme::Apply(2.0f);
    const ImGuiStyle once = ImGui::GetStyle();

    UiContext other;
    UiTheme::Apply(1.5f);
    UiTheme::Apply(2.0f);
    ExpectSameStyle(once, ImGui::GetStyle());
    UiTheme::Apply(2.0f);
    ExpectSameStyle(once, ImGui::GetStyle());

    // Scaled last: the sizes are the base values times 2.
    EXPECT_EQ(once.WindowPadding.x, 16);
    EXPECT_EQ(once.WindowPadding.y, 12);
    EXPECT_EQ(once.FramePadding.x, 14);
    EXPECT_EQ(once.FramePadding.y, 6);
    EXPECT_EQ(once.ScrollbarSize, 28);
    EXPECT_EQ(once.IndentSpacing, 24);
    EXPECT_EQ(once.WindowRounding, 0);
    EXPECT_EQ(once.PopupBorderSize, 1);  // border sizes are not scaled
    EXPECT_GE(once.WindowMinSize.x, 1);
    EXPECT_GE(once.WindowMinSize.y, 1);
    EXPECT_EQ(Palette::Packed(once.Colors[ImGuiCol_Text]), Palette::Packed(Palette::TextBody));
    EXPECT_EQ(Palette::Packed(once.Colors[ImGuiCol_TabActive]),
              Palette::Packed(Palette::FaceActive));
    EXPECT_EQ(Palette::Packed(once.Colors[ImGuiCol_ModalWindowDimBg]),
              Palette::Packed(ImVec4(0, 0, 0, 0.5f)));
    EXPECT_EQ(once.Colors[ImGuiCol_ChildBg].w, 0);
}

TEST(UiTheme, ScaleIsSanitised) {
    UiContext a;
    UiTheme::Apply(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, 8);  // counts as 1
    UiTheme::Apply(100.0f);
    EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, 32);  // held at 4
    UiTheme::Apply(0.1f);
    EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, 6);  // held at 0.75
}

TEST(UiTheme, FitControlsMakesA22PixelRow) {
    UiContext ui;
    UiTheme::Apply(1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float fontSize, scale, paddingY;
    } cases[] = {
        {16, 1, 3},                   // (22 - 16) / 2: a 22-pixel frame
        {30, 1, 1},                   // too large a font: at least rnd(scale)
        {13, 1, 4.5f},  {16, 2, 14},  // (44 - 16) / 2
        {16, 1.25f, 6},               // rnd(27.5) = 28, halves to even: (28 - 16) / 2
    };
    for (const auto& c : cases) {
        ImGui::GetStyle().FramePadding = ImVec2(7, 3);
        UiTheme::FitControls(c.fontSize, c.scale);
        EXPECT_EQ(ImGui::GetStyle().FramePadding.y, c.paddingY) << c.fontSize << " at " << c.scale;
        EXPECT_EQ(ImGui::GetStyle().FramePadding.x, 7);
    }
    for (float bad : {nan, 0.0f, -4.0f}) {
        ImGui::GetStyle().FramePadding = ImVec2(7, 3);
        UiTheme::FitControls(bad, 1);
        EXPECT_EQ(ImGui::GetStyle().FramePadding.y, 3) << bad;
    }
}

TEST(UiFonts, FacesArePerContextAndForgotten) {
    UiContext a;
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    UiFonts::Current().Description = "Sans 13";
    UiFonts::Current().Sans = font;
    {
        UiContext b;
        EXPECT_EQ(UiFonts::Current().Sans, nullptr);  // made empty on first use
        EXPECT_EQ(UiFonts::For(a.Context()).Description, "Sans 13");
    }
    ImGui::SetCurrentContext(a.Context());
    EXPECT_EQ(UiFonts::Current().Sans, font);
    UiKit::ForgetContext(a.Context());
    EXPECT_EQ(UiFonts::Current().Sans, nullptr);
    EXPECT_EQ(UiFonts::Current().Description, "");
}

}  // namespace
}  // namespace lumora
