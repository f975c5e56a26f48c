// The kit's controls on synthetic mouse input: icon-button looks per state, segmented and choice
// indices on clicks placed through the recorder, and caller errors that leave the frame intact.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>

#include <stdexcept>
#include <string>
#include <vector>

#include "UiTestContext.h"
#include "ui/Palette.h"

namespace lumora {
namespace {

using uitest::Quad;
using uitest::QuadsSince;
using uitest::RectRecorder;
using uitest::UiContext;
using uitest::Untextured;

// Ring colours per relief, outer ring first: top-left twice, bottom-right twice.
std::vector<ImU32> ReliefColours(Relief relief) {
    auto ring = [](const ImVec4& a, const ImVec4& b) {
        return std::vector<ImU32>{Palette::Packed(a), Palette::Packed(a), Palette::Packed(b),
                                  Palette::Packed(b)};
    };
    std::vector<ImU32> out;
    auto add = [&out](const std::vector<ImU32>& r) { out.insert(out.end(), r.begin(), r.end()); };
    switch (relief) {
        case Relief::Raised:
            add(ring(Palette::BevelLight, Palette::BevelBlack));
            add(ring(Palette::BevelMid, Palette::BevelDark));
            break;
        case Relief::Sunken:
            add(ring(Palette::BevelDark, Palette::BevelLight));
            add(ring(Palette::BevelBlack, Palette::BevelMid));
            break;
        case Relief::SoftRaised:
            add(ring(Palette::BevelLight, Palette::BevelBlack));
            break;
        case Relief::SoftSunken:
            add(ring(Palette::BevelBlack, Palette::BevelLight));
            break;
    }
    return out;
}

enum class Mouse { Away, Over, Down };

struct ButtonCase {
    const char* name;
    bool framed, enabled, on;
    Mouse mouse;
    // Expected look: the fill (alpha 0 for none), the relief (none when no fill), the icon.
    ImVec4 fill;
    float fillAlpha;
    Relief relief;
    ImVec4 icon;
    bool shifted;
};

TEST(IconButton, LookPerState) {
    const ImVec4 none(0, 0, 0, 0);
    const ButtonCase cases[] = {
        {"framed idle", true, true, false, Mouse::Away, Palette::FaceIdle, 0.92f, Relief::Raised,
         Palette::TextBody, false},
        {"framed hovered", true, true, false, Mouse::Over, Palette::FaceHover, 1, Relief::Raised,
         Palette::TextBright, false},
        {"framed pressed", true, true, false, Mouse::Down, Palette::WindowBack, 1, Relief::Sunken,
         Palette::TextBright, true},
        {"framed on", true, true, true, Mouse::Away, Palette::WindowBack, 1, Relief::Sunken,
         Palette::TextBright, true},
        {"framed disabled on", true, false, true, Mouse::Over, Palette::FaceIdle, 0.92f,
         Relief::Raised, Palette::TextOff, false},
        {"framed disabled pressed", true, false, false, Mouse::Down, Palette::FaceIdle, 0.92f,
         Relief::Raised, Palette::TextOff, false},
        {"unframed idle", false, true, false, Mouse::Away, none, 0, Relief::Raised,
         Palette::TextBody, false},
        {"unframed hovered", false, true, false, Mouse::Over, Palette::FaceHover, 1,
         Relief::SoftRaised, Palette::TextBright, false},
        {"unframed on", false, true, true, Mouse::Away, Palette::WindowBack, 1, Relief::SoftSunken,
         Palette::TextBright, true},
        {"unframed pressed", false, true, false, Mouse::Down, Palette::WindowBack, 1,
         Relief::SoftSunken, Palette::TextBright, true},
        {"unframed disabled on", false, false, true, Mouse::Over, none, 0, Relief::Raised,
         Palette::TextOff, false},
    };
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.name);
        UiContext ui;
        std::vector<Quad> quads;
        bool clicked = false;
        auto body = [&] {
            ImGui::SetCursorScreenPos(ImVec2(40, 40));
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const int start = dl->IdxBuffer.Size;
            clicked = UiKit::IconButton("menu", UiIcon::Menu, "", c.enabled, c.on, std::nullopt,
                                        c.framed);
            quads = Untextured(QuadsSince(dl, start));
        };
        const ImVec2 at = c.mouse == Mouse::Away ? ImVec2(300, 300) : ImVec2(55, 55);
        ui.Frame(body, at);
        ui.Frame(body, at, c.mouse == Mouse::Down);

        std::vector<ImU32> expected;
        if (c.fillAlpha > 0) {
            expected.push_back(Palette::Packed(c.fill, c.fillAlpha));
            const auto ring = ReliefColours(c.relief);
            expected.insert(expected.end(), ring.begin(), ring.end());
        }
        expected.insert(expected.end(), 3, Palette::Packed(c.icon));  // Menu: three lines
        std::vector<ImU32> actual;
        for (const Quad& q : quads)
            actual.push_back(q.Colour);
        EXPECT_EQ(actual, expected);
        if (c.fillAlpha > 0) {
            EXPECT_EQ(quads[0].Min().x, 40);
            EXPECT_EQ(quads[0].Max().x, 62);  // side rnd(22 s)
        }
        // The icon is drawn at half the side (u 7) around the centre (51, 51), moved by L when
        // sunk: Menu's top line starts at (rnd(51 - 5.95), rnd(51 - 3.85)) + 0.5.
        const Quad& top = quads[quads.size() - 3];
        const float shift = c.shifted ? 1.0f : 0.0f;
        EXPECT_NEAR(top.From().x, 45.5f + shift, 0.01f);
        EXPECT_NEAR(top.From().y, 47.5f + shift, 0.01f);
        EXPECT_FALSE(clicked);
    }
}

TEST(IconButton, ClicksOnlyWhenEnabledAndRecordsItsRectangle) {
    UiContext ui;
    RectRecorder rects;
    for (bool enabled : {true, false}) {
        int clicks = 0;
        auto body = [&] {
            ImGui::SetCursorScreenPos(ImVec2(40, 40));
            if (UiKit::IconButton("save", UiIcon::Save, "Save", enabled, false, 30.0f)) ++clicks;
        };
        ui.Click(body, ImVec2(50, 60));
        EXPECT_EQ(clicks, enabled ? 1 : 0);
        EXPECT_EQ(rects.Rect("save").second.x, 70);  // the given size
    }
    // Sizes Dear ImGui would refuse fall back to something drawable.
    for (float size : {0.0f, -5.0f, NAN}) {
        ui.Frame([&] { UiKit::IconButton("odd", UiIcon::Save, "", true, false, size); });
        EXPECT_GE(rects.Rect("odd").second.x - rects.Rect("odd").first.x, 1) << size;
    }
}

TEST(Segmented, IndexOnClicksPlacedThroughTheRecorder) {
    UiContext ui;
    RectRecorder rects;
    const std::vector<std::string> labels{"One", "Two", "Three"};
    int32_t selected = 0;
    bool enabled = true;
    auto body = [&] {
        selected = UiKit::Segmented("mode", labels, selected, std::nullopt, enabled, "seg");
    };
    ui.Frame(body);
    ASSERT_TRUE(rects.Has("seg.0") && rects.Has("seg.1") && rects.Has("seg.2"));
    // Segments abut, each label width + 14 s, from 1 s in.
    EXPECT_EQ(rects.Rect("seg.0").second.x, rects.Rect("seg.1").first.x);
    EXPECT_EQ(rects.Rect("seg.1").second.y - rects.Rect("seg.1").first.y, 22);

    ui.Click(body, rects.Centre("seg.2"));
    EXPECT_EQ(selected, 2);
    ui.Click(body, rects.Centre("seg.1"));
    EXPECT_EQ(selected, 1);
    ui.Click(body, ImVec2(rects.Rect("seg.2").second.x + 40, rects.Centre("seg.2").y));
    EXPECT_EQ(selected, 1);  // beyond the last segment

    enabled = false;
    ui.Click(body, rects.Centre("seg.0"));
    EXPECT_EQ(selected, 1);
}

TEST(Segmented, DownTextMovesByTheLineWidth) {
    UiContext ui(ImVec2(800, 600), 1.75f);  // L = 2
    RectRecorder rects;
    const std::vector<std::string> labels{"Aa", "Ab", "Ac"};
    std::vector<Quad> glyphs;
    ui.Frame([&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const int start = dl->IdxBuffer.Size;
        UiKit::Segmented("m", labels, 1, std::nullopt, true, "s");
        for (const Quad& q : QuadsSince(dl, start)) {
            if (q.Textured) glyphs.push_back(q);
        }
    });
    ASSERT_EQ(glyphs.size(), 6u);
    // The first glyph of each segment is the same "A", drawn at its text position (which the
    // text routine floors) plus the glyph's own offset: the down one is L further.
    const float s = 1.75f;
    const float idle = glyphs[0].Min().x - std::floor(rects.Rect("s.0").first.x + 7 * s);
    const float down = glyphs[2].Min().x - std::floor(rects.Rect("s.1").first.x + 7 * s + 2);
    EXPECT_EQ(down, idle);
    EXPECT_EQ(glyphs[2].Min().y - glyphs[0].Min().y, 2);
    EXPECT_EQ(glyphs[0].Colour, Palette::Packed(Palette::TextDim));
    EXPECT_EQ(glyphs[2].Colour, Palette::Packed(Palette::TextBright));
}

TEST(Segmented, FewerTipsThanLabelsThrowsAndLeavesTheFrameIntact) {
    UiContext ui;
    const std::vector<std::string> labels{"One", "Two"};
    const std::vector<std::string> tips{"only one"};
    ui.Frame([&] {
        const int ids = ImGui::GetCurrentWindow()->IDStack.Size;
        EXPECT_THROW(UiKit::Segmented("x", labels, 0, tips, true, ""), std::out_of_range);
        EXPECT_EQ(ImGui::GetCurrentWindow()->IDStack.Size, ids);  // nothing left pushed
        EXPECT_EQ(UiKit::Segmented("x", labels, 0, std::span<const std::string>(labels)), 0);
    });
    ui.Frame([] {});  // a stack left open would abort here
}

TEST(Choice, OpensItsPopupAndReturnsTheClickedItem) {
    UiContext ui;
    RectRecorder rects;
    const std::vector<std::string> labels{"Small", "Medium", "Large"};
    const std::vector<std::string> details{"50%", "100%", "200%"};
    int32_t selected = 0;
    bool popupOpen = false;
    auto body = [&] {
        ImGui::SetCursorScreenPos(ImVec2(20, 20));
        selected = UiKit::Choice("size", "Size: ", labels, selected, details, "ch");
        popupOpen = ImGui::IsPopupOpen("size-choice");
    };
    ui.Frame(body);
    ASSERT_TRUE(rects.Has("ch"));
    EXPECT_FALSE(rects.Has("ch.0"));
    EXPECT_FALSE(popupOpen);

    ui.Click(body, rects.Centre("ch"));
    ui.Frame(body);
    EXPECT_TRUE(popupOpen);
    ASSERT_TRUE(rects.Has("ch.2"));
    EXPECT_EQ(selected, 0);

    // Each detail starts 90 s from the popup's left edge, dimmed.
    const ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    std::vector<Quad> glyphs;
    for (const Quad& q : QuadsSince(popup->DrawList, 0)) {
        if (q.Textured) glyphs.push_back(q);
    }
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    const Quad& detail = glyphs.at(5);  // after "Small": the "5" of "50%"
    EXPECT_EQ(detail.Min().x - font->FindGlyph('5')->X0, popup->Pos.x + 90);
    EXPECT_EQ(detail.Colour, ImGui::GetColorU32(ImGuiCol_TextDisabled));

    ui.Click(body, rects.Centre("ch.2"));
    EXPECT_EQ(selected, 2);
    ui.Frame(body);
    EXPECT_FALSE(popupOpen);  // choosing closes the popup
}

TEST(Choice, CallerErrorsThrowBeforeDrawing) {
    UiContext ui;
    const std::vector<std::string> labels{"A", "B"};
    const std::vector<std::string> oneDetail{"a"};
    ui.Frame([&] {
        EXPECT_THROW(UiKit::Choice("c", "", {}, 0, {}), std::out_of_range);
        EXPECT_THROW(UiKit::Choice("c", "", labels, 0, oneDetail), std::out_of_range);
        // A selection outside the list shows the nearest label and comes back unchanged.
        EXPECT_EQ(UiKit::Choice("c", "", labels, 7, labels), 7);
    });
    ui.Frame([] {});
}

TEST(Field, TextCutAtItsStartAndArrowBox) {
    UiContext ui;
    RectRecorder rects;
    std::vector<Quad> quads;
    ui.Frame([&] {
        ImGui::SetCursorScreenPos(ImVec2(10, 10));
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const int start = dl->IdxBuffer.Size;
        UiKit::Field("f", "/a/very/long/folder/name/picture.png", 150);
        UiKit::Record("f");
        quads = QuadsSince(dl, start);
    });
    // width 150 leaves 150 - 7 - (3 + 22 - 2) = 120 for text: "…" and 16 glyphs of 7.
    const auto rect = rects.Rect("f");
    EXPECT_EQ(rect.second.x - rect.first.x, 7 * 17 + 7 + 23);
    EXPECT_EQ(quads.at(0).Colour, Palette::Packed(Palette::Well));
    // The arrow box: from fw - 2L - (h - 4L) to fw - 2L, inset 2L from top and bottom.
    const Quad& arrow = quads.at(9);
    EXPECT_EQ(arrow.Colour, Palette::Packed(Palette::FaceIdle));
    EXPECT_EQ(arrow.Min().x, 10 + 149 - 2 - 18);
    EXPECT_EQ(arrow.Max().x, 10 + 149 - 2);
    EXPECT_EQ(arrow.Min().y, 12);
    EXPECT_EQ(arrow.Max().y, 30);
}

// Texts with "%", broken UTF-8 and empty texts are drawn as they are, never as formats, and
// every control stays balanced with them.
TEST(Kit, OddTextsDrawSafely) {
    UiContext ui;
    const std::vector<std::string> labels{"", "100%", "%s%n", "\xFF\xFE"};
    auto body = [&] {
        UiKit::Segmented("odd", labels, 1, std::span<const std::string>(labels), true, "o");
        UiKit::Choice("pick", "%d ", labels, 2, labels, "c");
        UiKit::Field("", "", 0);
        UiKit::Field("broken", "ab\xC3", 40, Palette::Amber, Palette::Red, "%s");
        UiKit::RowText("%s %d", 22);
        UiKit::IconButton("", UiIcon::Info, "%n", true, false);
        UiKit::Separator();
        UiKit::Tip("%s", "%n");
    };
    RectRecorder rects;
    ui.Frame(body);
    ui.Click(body, rects.Centre("c"));    // open the choice over the odd labels
    ui.Frame(body, rects.Centre("o.0"));  // hover an empty segment
    ui.Frame(body, rects.Centre("o.0"));
    ui.Frame(body);
    EXPECT_TRUE(rects.Has("c.3"));
}

}  // namespace
}  // namespace lumora
