// The text prompt: its key table with Ctrl and Shift, typed units, paste filtering and cuts,
// the clipboard keys, refusals and the status line without a Dear ImGui context; then, drawn
// by the program's renderer through the panel harness, the growing and scrolling field, mouse
// placement, double click and drag, and the buttons.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PanelHarness.h"
#include "panels/TextPrompt.h"
#include "panels/Utf16Text.h"
#include "ui/VirtualKeys.h"

namespace lumora {
namespace {

using uitest::PanelHarness;

const std::u16string kEmoji = u"\U0001F600";

PromptRequest Ask(std::string text, std::optional<std::pair<int32_t, int32_t>> selection = {}) {
    PromptRequest r;
    r.Title = "Test";
    r.Text = std::move(text);
    r.Selection = selection;
    return r;
}

std::string Selected(const TextPrompt& p) {
    return Utf8FromUtf16(p.Edit().SelectedText());
}

TEST(TextPromptKeys, KeyTableWithCtrlAndShift) {
    struct Case {
        int32_t anchor;
        int32_t caret;
        int32_t key;
        bool ctrl;
        bool shift;
        const char* text;
        int32_t wantAnchor;
        int32_t wantCaret;
    };
    // All on "hello world" (11 units), one line: nothing has been drawn.
    const Case cases[] = {
        {11, 11, Vk::Left, false, false, "hello world", 10, 10},
        {11, 11, Vk::Left, true, false, "hello world", 6, 6},
        {11, 11, Vk::Left, true, true, "hello world", 11, 6},
        {2, 5, Vk::Left, false, false, "hello world", 2, 2},
        {2, 5, Vk::Right, false, false, "hello world", 5, 5},
        {2, 5, Vk::Right, false, true, "hello world", 2, 6},
        {0, 0, Vk::Right, true, false, "hello world", 6, 6},
        {0, 0, Vk::Right, true, true, "hello world", 0, 6},
        {5, 5, Vk::Home, false, false, "hello world", 0, 0},
        {5, 5, Vk::Home, false, true, "hello world", 5, 0},
        {5, 5, Vk::Home, true, true, "hello world", 5, 0},
        {3, 3, Vk::End, false, false, "hello world", 11, 11},
        {3, 3, Vk::End, false, true, "hello world", 3, 11},
        {3, 3, Vk::End, true, true, "hello world", 3, 11},
        {5, 5, Vk::Up, false, false, "hello world", 0, 0},
        {5, 5, Vk::Up, false, true, "hello world", 5, 0},
        {5, 5, Vk::Down, false, false, "hello world", 11, 11},
        {11, 11, Vk::Back, false, false, "hello worl", 10, 10},
        {11, 11, Vk::Back, true, false, "hello ", 6, 6},
        {0, 6, Vk::Back, true, false, "world", 0, 0},
        {0, 0, Vk::Back, false, false, "hello world", 0, 0},
        {0, 0, Vk::Delete, false, false, "ello world", 0, 0},
        {0, 0, Vk::Delete, true, false, "world", 0, 0},
        {3, 8, Vk::Delete, false, false, "helrld", 3, 3},
        {11, 11, Vk::Delete, true, false, "hello world", 11, 11},
        {4, 4, 'A', true, false, "hello world", 0, 11},
        {4, 4, 'A', false, false, "hello world", 4, 4},
        {4, 4, 'F', false, false, "hello world", 4, 4},
        {4, 4, Vk::Tab, false, false, "hello world", 4, 4},
        {4, 4, Vk::F2, true, true, "hello world", 4, 4},
        {4, 8, 'V', true, false, "hello world", 4, 8},  // no clipboard function: nothing
        {4, 8, 'X', true, false, "hello world", 4, 8},
        {4, 8, 'C', true, false, "hello world", 4, 8},
    };
    for (const Case& c : cases) {
        TextPrompt p;
        p.Show(Ask("hello world", std::make_pair(c.anchor, c.caret)));
        EXPECT_TRUE(p.OnKey(c.key, c.ctrl, c.shift));
        const std::string where = "key " + std::to_string(c.key) + (c.ctrl ? " ctrl" : "") +
                                  (c.shift ? " shift" : "") + " from " + std::to_string(c.anchor) +
                                  ".." + std::to_string(c.caret);
        EXPECT_EQ(c.text, p.Text()) << where;
        EXPECT_EQ(c.wantAnchor, p.Edit().Anchor()) << where;
        EXPECT_EQ(c.wantCaret, p.Edit().Caret()) << where;
        EXPECT_TRUE(p.IsOpen()) << where;
    }
}

TEST(TextPromptKeys, ClosedTakesNothingAndEscHandsNothingOver) {
    int accepted = 0;
    TextPrompt p;
    EXPECT_FALSE(p.IsOpen());
    EXPECT_FALSE(p.OnKey(Vk::Return, false, false));
    EXPECT_FALSE(p.OnChar('a'));
    PromptRequest r = Ask("abc");
    r.Accept = [&](const std::string&) { ++accepted; };
    p.Show(r);
    EXPECT_TRUE(p.OnKey(Vk::Escape, false, false));
    EXPECT_FALSE(p.IsOpen());
    p.Submit();  // a late submit on a closed prompt hands nothing over
    EXPECT_EQ(0, accepted);
    EXPECT_EQ("abc", p.Text());  // the text stays until the next Show
}

TEST(TextPromptChars, SurrogatesAndControls) {
    TextPrompt p;
    p.Show(Ask(""));
    for (uint16_t u : {0x09, 0x0A, 0x0D, 0x1B, 0x7F, 0x00})
        EXPECT_TRUE(p.OnChar(u));
    EXPECT_EQ("", p.Text());
    p.OnChar(0xD83D);
    p.OnChar(0xDE00);
    EXPECT_EQ(kEmoji, p.Edit().Text());
    p.OnChar(0xDE00);  // a lone low surrogate is no character
    p.OnChar(0xD83D);
    p.OnChar('a');  // drops the waiting high surrogate
    p.OnChar(0xDE00);
    EXPECT_EQ(kEmoji + u"a", p.Edit().Text());
    p.OnChar(0xD83D);
    p.OnChar(0xD83D);  // a second high surrogate replaces the first
    p.OnChar(0xDE00);
    EXPECT_EQ(kEmoji + u"a" + kEmoji, p.Edit().Text());
    p.OnChar(0x00E9);
    EXPECT_EQ(
        "\xF0\x9F\x98\x80"
        "a\xF0\x9F\x98\x80\xC3\xA9",
        p.Text());
}

TEST(TextPromptShow, RequestLimitsAndBadSelections) {
    TextPrompt p;
    PromptRequest r = Ask("abcdef", std::make_pair(-3, 40));
    p.Show(r);
    EXPECT_EQ(0, p.Edit().Anchor());
    EXPECT_EQ(6, p.Edit().Caret());

    r =
        Ask("ab\xF0\x9F\x98\x80"
            "cd");
    r.MaxLength = 3;  // the cut would split the pair: it goes whole
    p.Show(r);
    EXPECT_EQ("ab", p.Text());
    EXPECT_EQ(2, p.Edit().Caret());

    r = Ask("abc");
    r.MaxLength = -5;
    p.Show(r);
    EXPECT_EQ("", p.Text());
    p.OnChar('x');
    EXPECT_EQ("", p.Text());

    r =
        Ask("a\xFF"
            "b");  // malformed UTF-8 arrives as U+FFFD
    p.Show(r);
    EXPECT_EQ(u"a\uFFFDb", p.Edit().Text());
    EXPECT_EQ(1024, PromptRequest().MaxLength);
}

TEST(TextPromptPaste, FilteringAndCuts) {
    struct Case {
        std::string clipboard;
        int32_t maxLength;
        std::u16string text;  // after Ctrl+A, Ctrl+V over "old"
    };
    const std::string five000(5000, 'k');
    const Case cases[] = {
        {"x \r\ny\tz", 1024, u"x yz"},
        {"a\x7f\x01\x1f b", 1024, u"a b"},
        {"a\xC3\xA9\xF0\x9F\x98\x80", 1024, u"a\u00E9" + kEmoji},
        {"a\xFF\xFE"
         "b",
         1024, u"a\uFFFD\uFFFDb"},
        {five000, 4000, std::u16string(1024, u'k')},  // 1024 first, then the limit
        {five000, 10, std::u16string(10, u'k')},
        {std::string(1023, 'a') + "\xF0\x9F\x98\x80" + "b", 4000, std::u16string(1023, u'a')},
        {std::string(5000, '\n') + "z", 1024, u"z"},  // controls do not count towards 1024
        {"\r\n", 1024, u""},  // nothing left: the selection is still replaced
    };
    for (const Case& c : cases) {
        TextPrompt p;
        PromptRequest r = Ask("old");
        r.MaxLength = c.maxLength;
        p.Show(r);
        p.GetClipboardText = [&] { return std::optional<std::string>(c.clipboard); };
        p.OnKey('A', true, false);
        EXPECT_TRUE(p.OnKey('V', true, false));
        EXPECT_EQ(c.text, p.Edit().Text()) << c.clipboard.substr(0, 20);
        EXPECT_EQ(static_cast<int32_t>(c.text.size()), p.Edit().Caret());
    }
}

// Shift+Insert is the other paste key; with Ctrl, or without Shift, Insert does nothing.
TEST(TextPromptPaste, ShiftInsertPastesToo) {
    const struct {
        bool ctrl, shift;
        const char* text;
    } cases[] = {
        {false, true, "abXYZ"}, {false, false, "abc"}, {true, true, "abc"}, {true, false, "abc"}};
    for (const auto& c : cases) {
        TextPrompt p;
        p.Show(Ask("abc", std::make_pair(2, 3)));
        p.GetClipboardText = [] { return std::optional<std::string>("XYZ"); };
        EXPECT_TRUE(p.OnKey(Vk::Insert, c.ctrl, c.shift));
        EXPECT_EQ(c.text, p.Text()) << c.ctrl << c.shift;
    }
}

TEST(TextPromptPaste, EmptyClipboardChangesNothing) {
    TextPrompt p;
    PromptRequest r = Ask("abc", std::make_pair(0, 2));
    r.Check = [](const std::string&) { return std::optional<std::string>("no"); };
    p.Show(r);
    p.OnKey(Vk::Return, false, false);
    const std::function<std::optional<std::string>()> sources[] = {
        [] { return std::optional<std::string>(); },
        [] { return std::optional<std::string>(""); },
        {}};
    for (const auto& source : sources) {
        p.GetClipboardText = source;
        p.OnKey('V', true, false);
        EXPECT_EQ("abc", p.Text());
        EXPECT_EQ("ab", Selected(p));
        ASSERT_TRUE(p.Status());  // not an edit: the refusal stays
        EXPECT_EQ("no", p.Status()->Text);
    }
}

TEST(TextPromptClipboard, CopyCutAndAFailedWrite) {
    std::vector<std::string> written;
    bool works = true;
    TextPrompt p;
    p.SetClipboardText = [&](const std::string& text) {
        written.push_back(text);
        return works;
    };
    p.Show(Ask("caf\xC3\xA9 \xF0\x9F\x98\x80", std::make_pair(0, 7)));
    p.OnKey('C', true, false);
    p.OnKey('C', false, false);  // without Ctrl: nothing
    ASSERT_EQ(1u, written.size());
    EXPECT_EQ("caf\xC3\xA9 \xF0\x9F\x98\x80", written[0]);

    works = false;
    p.OnKey('X', true, false);
    EXPECT_EQ(2u, written.size());
    EXPECT_EQ(7, p.Edit().SelectionEnd());  // the write failed: the selection stays
    EXPECT_EQ("caf\xC3\xA9 \xF0\x9F\x98\x80", p.Text());

    works = true;
    p.OnKey(Vk::Left, false, true);  // over the pair, then the space: "café" is left
    p.OnKey(Vk::Left, false, true);
    p.OnKey('X', true, false);
    EXPECT_EQ("caf\xC3\xA9", written.back());
    EXPECT_EQ(" \xF0\x9F\x98\x80", p.Text());

    p.OnKey(Vk::End, false, false);
    const size_t before = written.size();
    p.OnKey('C', true, false);  // nothing selected: nothing written
    p.OnKey('X', true, false);
    EXPECT_EQ(before, written.size());
}

TEST(TextPromptStatus, LiveLineRefusalAndSubmit) {
    std::vector<std::string> asked;
    std::optional<std::string> result;
    TextPrompt p;
    PromptRequest r = Ask("ab");
    r.LiveLine = [&](const std::string& text) {
        asked.push_back(text);
        return PromptLine{true, std::to_string(text.size()) + " letters"};
    };
    r.Check = [](const std::string& text) -> std::optional<std::string> {
        if (text.find('!') != std::string::npos) return "No shouting.";
        return std::nullopt;
    };
    r.Accept = [&](const std::string& text) { result = text; };
    p.Show(r);
    ASSERT_TRUE(p.Status());
    EXPECT_EQ((PromptLine{true, "2 letters"}), *p.Status());
    p.OnChar('!');
    EXPECT_EQ((PromptLine{true, "3 letters"}), *p.Status());
    p.OnKey(Vk::Return, false, false);
    EXPECT_TRUE(p.IsOpen());
    EXPECT_FALSE(result);
    EXPECT_EQ((PromptLine{false, "No shouting."}), *p.Status());
    // Moving the caret is no edit: the refusal stays; the next edit brings the live line back.
    p.OnKey(Vk::Left, false, false);
    p.OnKey(Vk::Home, true, true);
    EXPECT_EQ((PromptLine{false, "No shouting."}), *p.Status());
    p.OnKey(Vk::End, false, false);
    p.OnKey(Vk::Back, false, false);
    EXPECT_EQ((PromptLine{true, "2 letters"}), *p.Status());
    EXPECT_EQ((std::vector<std::string>{"ab", "ab!", "ab"}), asked);
    p.OnKey(Vk::Return, true, false);  // Ctrl+Enter submits too
    EXPECT_FALSE(p.IsOpen());
    EXPECT_EQ("ab", result);

    // Without a live line there is no status until a refusal.
    PromptRequest plain = Ask("x");
    plain.Check = [](const std::string&) { return std::optional<std::string>("never"); };
    p.Show(plain);
    EXPECT_FALSE(p.Status());
    p.OnKey(Vk::Return, false, false);
    EXPECT_EQ((PromptLine{false, "never"}), *p.Status());
    p.OnChar('y');
    EXPECT_FALSE(p.Status());
}

TEST(TextPromptStatus, AcceptMayShowTheNextRequest) {
    TextPrompt p;
    std::vector<std::string> got;
    PromptRequest second = Ask("second");
    second.Accept = [&](const std::string& text) { got.push_back(text); };
    PromptRequest first = Ask("first");
    // The callback belongs to the request that Show replaces while it runs.
    first.Accept = [&, second](const std::string& text) {
        got.push_back(text);
        p.Show(second);
    };
    p.Show(first);
    p.OnKey(Vk::Return, false, false);
    EXPECT_TRUE(p.IsOpen());
    EXPECT_EQ("second", p.Text());
    p.OnKey(Vk::Return, false, false);
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), got);
}

// [SECTION] Drawn through the harness

class TextPromptDrawn : public ::testing::Test {
protected:
    TextPromptDrawn()
        : ui([this] {
              prompt.Draw();
              font = ImGui::GetFont();
              fontScale = ImGui::GetFontSize() / font->FontSize;
              lineHeight = ImGui::GetTextLineHeight();
          }) {}

    float Advance(char16_t u) const { return font->GetCharAdvance(u) * fontScale; }
    float Width(const std::u16string& text) const {
        float w = 0;
        for (char16_t u : text)
            w += Advance(u);
        return w;
    }
    // A point on the field's first text line, x units of text from its left edge.
    ImVec2 AtText(float x) const {
        const auto r = ui.Rects().Rect("prompt.field");
        return ImVec2(r.first.x + 6 + x, (r.first.y + r.second.y) / 2);
    }
    // A single click, after waiting out the double-click time of the click before.
    void Click(ImVec2 at) {
        ui.Frames(30);
        ui.Click(at);
    }
    float FieldHeight() const {
        const auto r = ui.Rects().Rect("prompt.field");
        return r.second.y - r.first.y;
    }

    TextPrompt prompt;
    PanelHarness ui;
    ImFont* font = nullptr;
    float fontScale = 1;
    float lineHeight = 0;
};

TEST_F(TextPromptDrawn, TwoLineFieldGrowsThenScrollsWithTheCaret) {
    PromptRequest r = Ask("");
    r.Lines = 2;
    r.Width = 220;
    prompt.Show(r);
    ui.Frames(2);
    EXPECT_EQ(22.0f, FieldHeight());
    EXPECT_NE(std::string::npos, ui.Log().find("Test"));

    const std::u16string words =
        u"the quick brown fox jumps over the lazy dog and then the quick brown fox sleeps "
        u"under the old oak tree until the sun goes down behind the hills";
    const float twoLines = std::round(8 + 2 * lineHeight);
    bool grew = false;
    bool scrolled = false;
    for (char16_t u : words) {
        prompt.OnChar(static_cast<uint16_t>(u));
        ui.Frame();
        const int32_t caretLine = prompt.Edit().CaretLine(TextEdit::Wrap(
            prompt.Edit().Text(), 220 - 20 - 12, [&](char16_t c) { return Advance(c); }));
        if (!grew && caretLine == 1) {
            grew = true;
            EXPECT_EQ(twoLines, FieldHeight());
            EXPECT_EQ(0, prompt.FirstVisibleLine());
        }
        if (caretLine >= 2) {
            scrolled = true;
            EXPECT_EQ(twoLines, FieldHeight());  // never more than the request's two lines
            EXPECT_EQ(caretLine - 1, prompt.FirstVisibleLine());
        }
    }
    EXPECT_TRUE(grew);
    ASSERT_TRUE(scrolled);
    // Ctrl+Home brings the first line back into view; Up and Down now follow wrapped lines.
    prompt.OnKey(Vk::Home, true, false);
    ui.Frame();
    EXPECT_EQ(0, prompt.FirstVisibleLine());
    prompt.OnKey(Vk::Down, false, false);
    EXPECT_GT(prompt.Edit().Caret(), 0);
    EXPECT_LT(prompt.Edit().Caret(), prompt.Edit().Length());
}

TEST_F(TextPromptDrawn, ClickLandsOnTheNearestGap) {
    prompt.Show(Ask("hello world"));
    ui.Frames(2);
    const float he = Width(u"he");
    const float l = Advance(u'l');
    Click(AtText(he + 0.4f * l));
    EXPECT_EQ(2, prompt.Edit().Caret());
    EXPECT_FALSE(prompt.Edit().HasSelection());
    Click(AtText(he + 0.6f * l));
    EXPECT_EQ(3, prompt.Edit().Caret());
    Click(AtText(400));  // inside the field, past the text
    EXPECT_EQ(11, prompt.Edit().Caret());
    Click(AtText(-3));
    EXPECT_EQ(0, prompt.Edit().Caret());

    // Shift+press extends from the anchor.
    ui.Renderer().AddKeyEvent(Vk::Shift, true);
    Click(AtText(Width(u"hello") + 0.2f));
    ui.Renderer().AddKeyEvent(Vk::Shift, false);
    ui.Frame();
    EXPECT_EQ("hello", Selected(prompt));
}

TEST_F(TextPromptDrawn, DoubleClickSelectsAWordAndADragExtends) {
    prompt.Show(Ask("hello world"));
    ui.Frames(2);
    ui.DoubleClick(AtText(Width(u"hello wo")));
    EXPECT_EQ("world", Selected(prompt));

    ui.Renderer().AddMousePosEvent(AtText(1).x, AtText(1).y);
    ui.Frame();
    ui.Renderer().AddMouseButtonEvent(0, true);
    ui.Frame();
    EXPECT_FALSE(prompt.Edit().HasSelection());
    for (float x : {20.0f, 40.0f, Width(u"hello w") + 1}) {
        ui.Renderer().AddMousePosEvent(AtText(x).x, AtText(x).y);
        ui.Frame();
    }
    ui.Renderer().AddMouseButtonEvent(0, false);
    ui.Frame();
    EXPECT_EQ(0, prompt.Edit().Anchor());
    EXPECT_EQ("hello w", Selected(prompt));
}

TEST_F(TextPromptDrawn, AcceptButtonSubmitsThroughDeferAndCancelCloses) {
    std::vector<std::function<void()>> deferred;
    std::optional<std::string> result;
    prompt.Defer = [&](std::function<void()> action) { deferred.push_back(std::move(action)); };
    PromptRequest r = Ask("name!");
    r.AcceptLabel = "Rename";
    r.Hint = "Keeps .jpg.";
    r.Check = [](const std::string& text) -> std::optional<std::string> {
        if (text.find('!') != std::string::npos) return "No shouting.";
        return std::nullopt;
    };
    r.Accept = [&](const std::string& text) { result = text; };
    prompt.Show(r);
    ui.Frames(2);
    EXPECT_NE(std::string::npos, ui.Log().find("Keeps .jpg."));
    ASSERT_TRUE(ui.Rects().Has("prompt.accept"));
    ASSERT_TRUE(ui.Rects().Has("prompt.cancel"));
    EXPECT_LT(ui.Rects().Centre("prompt.accept").x, ui.Rects().Centre("prompt.cancel").x);

    ui.Click(ui.Rects().Centre("prompt.accept"));
    ASSERT_EQ(1u, deferred.size());
    EXPECT_TRUE(prompt.IsOpen());  // nothing runs inside the frame
    deferred[0]();
    EXPECT_TRUE(prompt.IsOpen());
    ui.Frame();
    EXPECT_NE(std::string::npos, ui.Log().find("No shouting."));
    EXPECT_EQ(std::string::npos, ui.Log().find("Keeps .jpg."));

    prompt.OnKey(Vk::Back, false, false);
    ui.Click(ui.Rects().Centre("prompt.accept"));
    ASSERT_EQ(2u, deferred.size());
    deferred[1]();
    EXPECT_FALSE(prompt.IsOpen());
    EXPECT_EQ("name", result);

    // A deferred submit that arrives after the prompt closed hands nothing over again.
    result.reset();
    deferred[1]();
    EXPECT_FALSE(result);

    prompt.Show(r);
    ui.Frames(2);
    ui.Click(ui.Rects().Centre("prompt.cancel"));
    EXPECT_FALSE(prompt.IsOpen());
    EXPECT_EQ(2u, deferred.size());
    EXPECT_FALSE(result);
}

// The window draws the prompt before its panels (save as, edit, pack): a click on a panel
// while the prompt is open must not bring the panel over the prompt, which still holds the
// keyboard.
TEST(TextPromptOnTop, StaysAbovePanelsDrawnAfterIt) {
    TextPrompt prompt;
    PanelHarness ui([&] {
        prompt.Draw();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 400));
        ImGui::Begin("##panel", nullptr, ImGuiWindowFlags_NoTitleBar);
        ImGui::End();
    });
    auto hoveredAt = [&](ImVec2 at) {
        ui.Hover(at);
        ui.Frame();
        const ImGuiWindow* w = ImGui::GetCurrentContext()->HoveredWindow;
        return std::string(w ? w->Name : "");
    };
    ui.Frames(2);
    ui.Click(ImVec2(640, 200));
    prompt.Show(Ask("/home/a/b.png"));
    ui.Frames(2);
    ASSERT_TRUE(ui.Rects().Has("prompt.field"));
    const ImVec2 field = ui.Rects().Centre("prompt.field");
    EXPECT_EQ("##text-prompt", hoveredAt(field));
    ui.Click(ImVec2(20, 380));
    ui.Frames(2);
    EXPECT_EQ("##text-prompt", hoveredAt(field));
}

TEST_F(TextPromptDrawn, AFontSizeChangeMeasuresTheGlyphsAgain) {
    // About one and a half lines at scale 1; at scale 2 the width and the font both double, so
    // it still needs two lines, unless the advances of the old size were kept (then one).
    PromptRequest r = Ask("the quick brown fox jumps over the lazy dog and runs away");
    r.Lines = 3;
    r.Width = 300;
    prompt.Show(r);
    ui.Frames(2);
    ASSERT_EQ(std::round(8 + 2 * lineHeight), FieldHeight());
    struct ScaleBack {
        ~ScaleBack() { UiKit::SetScale(1.0f); }
    } back;
    UiKit::SetScale(2.0f);
    ui.Renderer().SetScale(2.0f);
    ui.Frames(2);
    EXPECT_EQ(std::round(16 + 2 * lineHeight), FieldHeight());
}

TEST_F(TextPromptDrawn, DefaultDeferSubmitsAtOnceAndTinyDisplaysDrawSafely) {
    std::optional<std::string> result;
    PromptRequest r = Ask("ok");
    r.Accept = [&](const std::string& text) { result = text; };
    prompt.Show(r);
    ui.Frames(2);
    ui.Click(ui.Rects().Centre("prompt.accept"));
    EXPECT_EQ("ok", result);

    PanelHarness tiny([this] { prompt.Draw(); }, 1.0f, 10, 10);
    r.Width = std::nanf("");
    r.Lines = -3;
    r.Text = "a long text " + std::string(300, 'w');
    prompt.Show(r);
    tiny.Frames(3);
    prompt.OnKey(Vk::End, false, false);
    prompt.OnKey(Vk::Up, false, true);
    tiny.Frames(2);
    EXPECT_TRUE(prompt.IsOpen());
    EXPECT_GE(prompt.FirstVisibleLine(), 0);
}

}  // namespace
}  // namespace lumora
