// The settings panel on synthetic clicks: the values and change keys each row and switch
// reports, no report for the shown choice, Escape, clicks outside, and its width.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "UiTestContext.h"
#include "panels/SettingsPanel.h"
#include "ui/Palette.h"
#include "ui/UiTheme.h"

namespace lumora {
namespace {

using uitest::Quad;
using uitest::QuadsSince;
using uitest::UiContext;

bool Is(ImU32 colour, const ImVec4& palette) {
    return colour == Palette::Packed(palette);
}

class PanelTest : public testing::Test {
protected:
    explicit PanelTest(ImVec2 display = ImVec2(800, 600)) : ui_(display) {
        UiTheme::Apply(1.0f);
        UiTheme::FitControls(ImGui::GetFontSize() > 0 ? ImGui::GetFontSize() : 13.0f, 1.0f);
    }

    SettingsPanel MakePanel() {
        return SettingsPanel(
            settings_, [this](const std::string& key) { keys_.push_back(key); },
            [this] { madeDefault_ = true; });
    }

    // Draws the panel for two frames so its auto-sized window has settled.
    void Settle(SettingsPanel& panel) {
        panel.IsOpen = true;
        Frame(panel);
        Frame(panel);
    }

    void Frame(SettingsPanel& panel, ImVec2 mouse = ImVec2(-FLT_MAX, -FLT_MAX), bool down = false) {
        ui_.Frame([&] { panel.Draw(); }, mouse, down, false);
    }

    void Click(SettingsPanel& panel, ImVec2 at) {
        Frame(panel, at);
        Frame(panel, at, true);
        Frame(panel, at);
    }

    static ImGuiWindow* Window() { return ImGui::FindWindowByName("##settings"); }

    // The faces of the segments, in row order: the 22-pixel-high fills in face colours. The
    // "Close" button at the bottom is one too; it comes after them.
    static std::vector<Quad> Segments() {
        std::vector<Quad> out;
        for (const Quad& q : QuadsSince(Window()->DrawList, 0)) {
            const bool face = Is(q.Colour, Palette::FaceIdle) || Is(q.Colour, Palette::FaceHover) ||
                              Is(q.Colour, Palette::WindowBack);
            const float w = q.Max().x - q.Min().x;
            if (!q.Textured && face && q.Max().y - q.Min().y == 22 && w > 20 && w < 200)
                out.push_back(q);
        }
        return out;
    }

    // The check boxes' frames in drawing order: "Reverse", then the five switches.
    static std::vector<Quad> Checkboxes() {
        std::vector<Quad> out;
        const float side = ImGui::GetFrameHeight();
        for (const Quad& q : QuadsSince(Window()->DrawList, 0)) {
            const bool frame = Is(q.Colour, Palette::Well) ||
                               Is(q.Colour, Palette::Rgb(18, 22, 27)) ||
                               Is(q.Colour, Palette::FaceActive);
            if (!q.Textured && frame && q.Max().x - q.Min().x == side &&
                q.Max().y - q.Min().y == side) {
                out.push_back(q);
            }
        }
        return out;
    }

    static ImVec2 Centre(const Quad& q) {
        return ImVec2((q.Min().x + q.Max().x) / 2, (q.Min().y + q.Max().y) / 2);
    }

    UiContext ui_;
    UserSettings settings_;
    std::vector<std::string> keys_;
    bool madeDefault_ = false;
};

// Segment order: fit 0-1, sort 2-5, wheel 6-7, filter 8-10.
TEST_F(PanelTest, ChoicesStoreValuesAndReportTheirKeys) {
    SettingsPanel panel = MakePanel();
    Settle(panel);
    ASSERT_EQ(Segments().size(), 12u);
    const struct {
        size_t segment;
        std::string UserSettings::*field;
        const char* value;
        const char* key;
    } cases[] = {
        {3, &UserSettings::Sort, "modified", "sort"},  // "Date"
        {1, &UserSettings::Fit, "fit-all", "fit"},
        {7, &UserSettings::Wheel, "browse", "wheel"},
        {9, &UserSettings::Filtering, "sharp", "filter"},
        {5, &UserSettings::Sort, "type", "sort"},
    };
    for (const auto& c : cases) {
        keys_.clear();
        Click(panel, Centre(Segments().at(c.segment)));
        EXPECT_EQ(settings_.*c.field, c.value);
        EXPECT_EQ(keys_, std::vector<std::string>{c.key}) << c.value;
        EXPECT_TRUE(panel.IsOpen);  // a click inside keeps it open
    }
}

TEST_F(PanelTest, ChoosingTheShownIndexIsNoChange) {
    settings_.Sort = "colour";  // not in the list: the first segment shows
    SettingsPanel panel = MakePanel();
    Settle(panel);
    Click(panel, Centre(Segments().at(2)));  // "Name", the shown one
    EXPECT_EQ(settings_.Sort, "colour");
    EXPECT_TRUE(keys_.empty());
    Click(panel, Centre(Segments().at(0)));  // "Shrink to fit", the current value
    EXPECT_EQ(settings_.Fit, "fit-down");
    EXPECT_TRUE(keys_.empty());
}

TEST_F(PanelTest, SwitchesToggleTheirFieldsAndReportTheirKeys) {
    SettingsPanel panel = MakePanel();
    Settle(panel);
    ASSERT_EQ(Checkboxes().size(), 6u);
    const UserSettings before = settings_;
    const struct {
        bool UserSettings::*field;
        const char* key;
    } cases[] = {
        {&UserSettings::SortDescending, "sort"},       {&UserSettings::Wrap, "wrap"},
        {&UserSettings::Checkerboard, "checkerboard"}, {&UserSettings::TexelGrid, "grid"},
        {&UserSettings::HideBarInFullscreen, "bar"},   {&UserSettings::AutoUpdate, "autoupdate"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        keys_.clear();
        Click(panel, Centre(Checkboxes().at(i)));
        EXPECT_EQ(settings_.*cases[i].field, !(before.*cases[i].field)) << cases[i].key;
        EXPECT_EQ(keys_, std::vector<std::string>{cases[i].key});
    }
}

TEST_F(PanelTest, EscapeIsTakenOnlyWhileOpen) {
    SettingsPanel panel = MakePanel();
    EXPECT_FALSE(panel.IsOpen);  // closed when built
    EXPECT_FALSE(panel.OnKey(27));
    panel.IsOpen = true;
    EXPECT_FALSE(panel.OnKey(13));
    EXPECT_TRUE(panel.IsOpen);
    EXPECT_TRUE(panel.OnKey(27));
    EXPECT_FALSE(panel.IsOpen);
    EXPECT_FALSE(panel.OnKey(27));
}

TEST_F(PanelTest, ClickOutsideClosesButNotTheOpeningClick) {
    SettingsPanel panel = MakePanel();
    panel.IsOpen = true;
    // The click that opened the panel is still this frame's click.
    Frame(panel, ImVec2(5, 5), true);
    EXPECT_TRUE(panel.IsOpen);
    Frame(panel, ImVec2(5, 5), false);
    Frame(panel, ImVec2(5, 5), false);
    EXPECT_TRUE(panel.IsOpen);

    const ImVec2 inside(Window()->Pos.x + 20, Window()->Pos.y + 4);
    Click(panel, inside);
    EXPECT_TRUE(panel.IsOpen);
    Click(panel, ImVec2(5, 5));
    EXPECT_FALSE(panel.IsOpen);
    EXPECT_TRUE(keys_.empty());
}

TEST_F(PanelTest, ButtonsClose) {
    SettingsPanel panel = MakePanel();
    Settle(panel);
    // The two buttons are the last face-coloured fills of 22 pixels.
    std::vector<Quad> buttons;
    for (const Quad& q : QuadsSince(Window()->DrawList, 0)) {
        if (!q.Textured && Is(q.Colour, Palette::FaceIdle) && q.Max().y - q.Min().y == 22 &&
            q.Max().x - q.Min().x > 30) {
            buttons.push_back(q);
        }
    }
    ASSERT_GE(buttons.size(), 2u);
    const Quad close = buttons.back();
    const Quad makeDefault = buttons[buttons.size() - 2];

    Click(panel, Centre(close));
    EXPECT_FALSE(panel.IsOpen);
    EXPECT_FALSE(madeDefault_);

    bool openWhenCalled = true;
    panel.MakeDefault = [&] {
        openWhenCalled = panel.IsOpen;
        madeDefault_ = true;
    };
    Settle(panel);
    Click(panel, Centre(makeDefault));
    EXPECT_TRUE(madeDefault_);
    EXPECT_FALSE(openWhenCalled);  // closed first, then the callback
    EXPECT_FALSE(panel.IsOpen);
}

TEST_F(PanelTest, AThrowingCallbackLeavesDearImGuiBalanced) {
    SettingsPanel panel(
        settings_, [](const std::string&) { throw std::runtime_error("save failed"); }, [] {});
    Settle(panel);
    const ImVec2 date = Centre(Segments().at(3));
    Frame(panel, date);
    Frame(panel, date, true);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = date;
    io.MouseDown[0] = false;
    ImGui::NewFrame();
    EXPECT_THROW(panel.Draw(), std::runtime_error);
    ImGui::Render();  // would abort with the panel's window or padding left open
    EXPECT_EQ(settings_.Sort, "modified");
    Frame(panel);
}

struct WidthCase {
    float display, scale, width;
};

class PanelWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(PanelWidth, NarrowDisplaysLoseThePadding) {
    const WidthCase c = GetParam();
    UiContext ui(ImVec2(c.display, 600), c.scale);
    UserSettings settings;
    SettingsPanel panel(
        settings, [](const std::string&) {}, [] {});
    panel.IsOpen = true;
    for (int i = 0; i < 3; ++i)
        ui.Frame([&] { panel.Draw(); }, ImVec2(-FLT_MAX, -FLT_MAX), false, false);
    const ImGuiWindow* w = ImGui::FindWindowByName("##settings");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Size.x, c.width);
    EXPECT_FLOAT_EQ(w->Pos.x + w->Size.x / 2, c.display / 2);  // centred
}

INSTANTIATE_TEST_SUITE_P(Displays, PanelWidth,
                         testing::Values(WidthCase{800, 1, 500}, WidthCase{524, 1, 500},
                                         WidthCase{400, 1, 376}, WidthCase{800, 2, 752},
                                         WidthCase{1200, 2, 1000}));

}  // namespace
}  // namespace lumora
