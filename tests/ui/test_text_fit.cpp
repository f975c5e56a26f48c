// Text fitting with an ellipsis (whole code points only), row text and the tip marker.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "UiTestContext.h"
#include "ui/Palette.h"

namespace lumora {
namespace {

using uitest::QuadsSince;
using uitest::UiContext;

// Well-formed UTF-8: no sequence is cut or stray.
bool IsWholeUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                         : (c >> 3) == 30 ? 4
                                          : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

class TextFit : public testing::Test {
protected:
    void SetUp() override {
        ui_.Frame([] {});
        ImGui::NewFrame();
        // The built-in font is monospaced, and characters it lacks ("…", CJK) take the
        // fallback glyph's advance: every code point below is one glyph width g wide.
        g_ = ImGui::CalcTextSize("M").x;
        ASSERT_GT(g_, 0);
        for (const char* c : {"\xE2\x80\xA6", "\xC3\xA9", "\xE6\x97\xA5", "%"}) {
            ASSERT_EQ(ImGui::CalcTextSize(c).x, g_) << c;
        }
    }
    void TearDown() override { ImGui::Render(); }

    UiContext ui_;
    float g_ = 0;
};

TEST_F(TextFit, EndAndStartTable) {
    const std::string e = "\xE2\x80\xA6";
    const struct {
        const char* text;
        float glyphs;  // width in glyph widths
        float extra;   // plus pixels
        std::string fit, fitStart;
    } cases[] = {
        {"Hello", 5, 0, "Hello", "Hello"},       // fits exactly
        {"Hello", 5, -1, "Hel" + e, e + "llo"},  // one pixel short
        {"Hello", 2, 0, "H" + e, e + "o"},
        {"Hello", 2, -1, e, ""},  // room for the ellipsis alone
        {"Hello", 1, 1, e, ""},
        {"Hello", 1, 0, "", ""},  // not more than the ellipsis
        {"Hello", 0, 0, "", ""},
        {"", 0, 0, "", ""},
        {"100% sure", 5, 0, "100%" + e, e + "sure"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, 0, "\xC3\xA9\xC3\xA9\xC3\xA9" + e,
         e + "\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 2, 0, "\xE6\x97\xA5" + e, e + "\xE8\xAA\x9E"},
        {"/home/user/Pictures/a.png", 10, 0, "/home/use" + e, e + "res/a.png"},
    };
    for (const auto& c : cases) {
        const float width = c.glyphs * g_ + c.extra;
        EXPECT_EQ(UiKit::Fit(c.text, width), c.fit) << c.text << " in " << width;
        EXPECT_EQ(UiKit::FitStart(c.text, width), c.fitStart) << c.text << " in " << width;
    }
}

TEST_F(TextFit, NeverCutsInsideACodePoint) {
    const std::vector<std::string> texts{
        "na\xC3\xAFve caf\xC3\xA9 cr\xC3\xA8me",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\x86\x99\xE7\x9C\x9F.jpg",
        "\xF0\x9F\x93\xB7 photo \xF0\x9F\x8C\x84",
    };
    for (const std::string& text : texts) {
        for (float width = 0; width <= 30 * g_; width += 1) {
            const std::string end = UiKit::Fit(text, width);
            const std::string start = UiKit::FitStart(text, width);
            EXPECT_TRUE(IsWholeUtf8(end)) << text << " " << width;
            EXPECT_TRUE(IsWholeUtf8(start)) << text << " " << width;
            EXPECT_LE(ImGui::CalcTextSize(end.c_str()).x, std::max(width, 0.0f));
            EXPECT_LE(ImGui::CalcTextSize(start.c_str()).x, std::max(width, 0.0f));
        }
    }
}

TEST_F(TextFit, OddInputIsHandled) {
    // Dear ImGui stops measuring at a malformed byte; the search still ends and cuts only
    // where it stepped.
    const std::string broken =
        "ab\xFF\xFE"
        "cd";
    EXPECT_EQ(UiKit::Fit(broken, 100 * g_), broken);
    EXPECT_EQ(UiKit::Fit(broken, g_ + 1), "\xE2\x80\xA6");
    EXPECT_EQ(UiKit::Fit("Hello", std::numeric_limits<float>::quiet_NaN()), "");
    EXPECT_EQ(UiKit::Fit("Hello", std::numeric_limits<float>::infinity()), "Hello");
    EXPECT_EQ(UiKit::FitStart("Hello", -5), "");
}

TEST(RowText, CentresInTheRowAndReserves) {
    UiContext ui;
    float plainY = 0, rowY = 0, shortY = 0, advance = 0;
    ui.Frame([&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 p = ImGui::GetCursorScreenPos();
        int start = dl->IdxBuffer.Size;
        dl->AddText(p, IM_COL32_WHITE, "Hi");
        plainY = QuadsSince(dl, start).at(0).Min().y;
        start = dl->IdxBuffer.Size;
        UiKit::RowText("Hi", 22);  // (22 - 13) / 2 = 4.5, which rounds to the even 4
        const auto quads = QuadsSince(dl, start);
        rowY = quads.at(0).Min().y;
        EXPECT_EQ(quads.at(0).Colour, Palette::Packed(Palette::TextBody));
        advance = ImGui::GetCursorScreenPos().y - p.y;
        start = dl->IdxBuffer.Size;
        UiKit::RowText("Hi", 5, Palette::Amber);  // lower than the text: no offset
        shortY = QuadsSince(dl, start).at(0).Min().y - (p.y + advance);
        EXPECT_EQ(QuadsSince(dl, start).at(0).Colour, Palette::Packed(Palette::Amber));
        UiKit::RowText("", 22);  // nothing to draw, still a row
    });
    ASSERT_EQ(ImGui::GetTextLineHeight(), 13);
    EXPECT_EQ(rowY - plainY, 4);
    EXPECT_EQ(advance, 22 + ImGui::GetStyle().ItemSpacing.y);
    EXPECT_EQ(shortY, plainY - 8);  // the window's padding is 8: same place as plain text
}

TEST(Tip, MarkerWhileHoveredAndTooltipNearIt) {
    UiContext ui;
    auto body = [] {
        ImGui::SetCursorScreenPos(ImVec2(100, 100));
        ImGui::Button("Item", ImVec2(80, 40));
        UiKit::Tip("What it does", "Ctrl+I");
    };
    auto marker = [] {
        std::vector<ImU32> colours;
        for (const auto& q : QuadsSince(ImGui::GetForegroundDrawList(), 0)) {
            if (q.Min().x == 101 && q.Min().y == 101 && q.Max().x == 107)
                colours.push_back(q.Colour);
        }
        return colours;
    };
    auto tooltipOpen = [] {
        const ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
        return w != nullptr && w->Active;
    };

    ui.Frame(body, ImVec2(20, 20));
    ui.Frame(body, ImVec2(20, 20));
    EXPECT_TRUE(marker().empty());  // not hovered: no marker
    EXPECT_FALSE(tooltipOpen());

    ui.Frame(body, ImVec2(160, 130));  // over the item, far from its corner
    ui.Frame(body, ImVec2(160, 130));
    EXPECT_EQ(marker(), std::vector<ImU32>{Palette::Packed(Palette::TextDim, 0.7f)});
    EXPECT_FALSE(tooltipOpen());

    ui.Frame(body, ImVec2(109, 107));  // within 8 of the anchor (104, 104)
    ui.Frame(body, ImVec2(109, 107));
    EXPECT_EQ(marker(), std::vector<ImU32>{Palette::Packed(Palette::TextBright)});
    EXPECT_TRUE(tooltipOpen());

    ui.Frame(body, ImVec2(111, 110));  // just beyond 8
    ui.Frame(body, ImVec2(111, 110));
    EXPECT_FALSE(tooltipOpen());
}

}  // namespace
}  // namespace lumora
