// The command box and the key list drawn by the program's renderer without a device, with
// clicks and typing scripted through the panel harness.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PanelHarness.h"
#include "panels/CommandBox.h"
#include "panels/KeyList.h"
#include "ui/VirtualKeys.h"

namespace lumora {
namespace {

using uitest::PanelHarness;

Command Cmd(std::string id, std::string title, std::string group = {},
            std::vector<KeyBinding> keys = {}, bool enabled = true, std::string keywords = {}) {
    Command c;
    c.Id = std::move(id);
    c.Title = std::move(title);
    c.Group = std::move(group);
    c.Keys = std::move(keys);
    c.Keywords = std::move(keywords);
    c.Action = [] {};
    if (!enabled) c.Enabled = [] { return false; };
    return c;
}

// Sixteen commands, the third disabled; "save-as" is found by its keywords only.
void Fill(CommandRegistry& registry) {
    registry.Add(Cmd("open", "Open...", "File", {{'O', true}}));
    registry.Add(Cmd("next", "Next picture", "Browse", {{Vk::Right}, {Vk::Next}, {Vk::Space}}));
    registry.Add(Cmd("rotate", "Rotate right", "Edit", {{'R'}}, false));
    registry.Add(Cmd("save-as", "Save as or convert...", "File", {{'S', true, true}}, true,
                     "export png jpeg jpg webp tiff bmp tga dds format quality resize"));
    for (int i = 0; i < 12; ++i)
        registry.Add(Cmd("view-" + std::to_string(i), "View step " + std::to_string(i), "View"));
}

std::vector<std::string> Ids(const std::vector<CommandRegistry::CommandPtr>& list) {
    std::vector<std::string> ids;
    for (const auto& c : list)
        ids.push_back(c->Id);
    return ids;
}

class CommandBoxTest : public ::testing::Test {
protected:
    CommandBoxTest() : box(registry), ui([this] { box.Draw(); }) { Fill(registry); }
    void Type(const std::u16string& text) {
        for (char16_t u : text)
            box.OnChar(static_cast<uint16_t>(u));
    }
    CommandRegistry registry;
    CommandBox box;
    PanelHarness ui;
};

TEST_F(CommandBoxTest, OpenListsTwelveEnabledCommands) {
    EXPECT_FALSE(box.IsOpen());
    EXPECT_FALSE(box.OnChar('a'));
    EXPECT_FALSE(box.OnKey(Vk::Return, false));
    box.Open();
    ui.Frames(2);
    ASSERT_EQ(12u, box.Results().size());
    EXPECT_EQ("open", box.Results()[0]->Id);
    EXPECT_EQ("save-as", box.Results()[2]->Id);  // the disabled rotate is left out
    EXPECT_EQ(0, box.Selected());
    EXPECT_TRUE(ui.Rects().Has("command-box.row.11"));
    EXPECT_FALSE(ui.Rects().Has("command-box.row.12"));
}

TEST_F(CommandBoxTest, TypingNarrowsAndCtrlBackspaceEmpties) {
    box.Open();
    box.OnKey(Vk::Down, false);
    Type(u"webp");
    ui.Frame();
    EXPECT_EQ("webp", box.Query());
    EXPECT_EQ(std::vector<std::string>{"save-as"}, Ids(box.Results()));
    EXPECT_EQ(0, box.Selected());
    box.OnKey(Vk::Back, false);
    EXPECT_EQ("web", box.Query());
    box.OnKey(Vk::Back, true);
    EXPECT_EQ("", box.Query());
    EXPECT_EQ(12u, box.Results().size());
    EXPECT_TRUE(box.OnKey(Vk::Back, false));  // an empty query stays empty
    EXPECT_EQ("", box.Query());
}

TEST_F(CommandBoxTest, UpAndDownClampWithoutWrapping) {
    box.Open();
    box.OnKey(Vk::Up, false);
    EXPECT_EQ(0, box.Selected());
    for (int i = 0; i < 20; ++i)
        box.OnKey(Vk::Down, false);
    EXPECT_EQ(11, box.Selected());
    Type(u"zzz");
    EXPECT_EQ(0, box.Selected());
    box.OnKey(Vk::Down, false);
    EXPECT_EQ(0, box.Selected());
}

TEST_F(CommandBoxTest, EnterWithoutResultsKeepsItOpenAndEscChoosesNothing) {
    box.Open();
    Type(u"zzz");
    ui.Frame();
    EXPECT_NE(std::string::npos, ui.Log().find("Nothing matches."));
    EXPECT_TRUE(box.OnKey(Vk::Return, false));
    EXPECT_TRUE(box.IsOpen());
    EXPECT_EQ(nullptr, box.TakeChosen());
    EXPECT_TRUE(box.OnKey('A', false));  // every key is taken while open
    EXPECT_TRUE(box.OnKey(Vk::Escape, false));
    EXPECT_FALSE(box.IsOpen());
    EXPECT_EQ(nullptr, box.TakeChosen());
}

TEST_F(CommandBoxTest, EnterChoosesOnceAndADisabledChoiceRunsNothing) {
    bool ran = false;
    CommandRegistry r;
    Command off = Cmd("off", "Switched off", "", {}, false);
    off.Action = [&] { ran = true; };
    r.Add(off);
    CommandBox b(r);
    b.Open();
    b.OnChar('o');
    b.OnChar('f');
    ASSERT_EQ(1u, b.Results().size());
    b.OnKey(Vk::Return, false);
    EXPECT_FALSE(b.IsOpen());
    auto chosen = b.TakeChosen();
    ASSERT_NE(nullptr, chosen);
    EXPECT_EQ(nullptr, b.TakeChosen());
    CommandRegistry::Run(*chosen);
    EXPECT_FALSE(ran);
}

TEST_F(CommandBoxTest, ARowClickChoosesAndAClickOutsideCloses) {
    box.Open();
    ui.Frames(2);
    ui.Click(ui.Rects().Centre("command-box.row.3"));
    EXPECT_FALSE(box.IsOpen());
    auto chosen = box.TakeChosen();
    ASSERT_NE(nullptr, chosen);
    EXPECT_EQ("next", box.Results()[1]->Id);
    EXPECT_EQ(box.Results()[3]->Id, chosen->Id);
    EXPECT_EQ(3, box.Selected());

    box.Open();
    ui.Frames(2);
    ui.Click(ImVec2(5, 790));
    EXPECT_FALSE(box.IsOpen());
    EXPECT_EQ(nullptr, box.TakeChosen());
}

// The fill of the row `name` in the box's draw list (its opaque background quad); 0 when none.
float RowBrightness(const uitest::PanelHarness& ui, const std::string& name) {
    const ImGuiWindow* w = ImGui::FindWindowByName("##command-box");
    if (!w) return 0;
    const auto rect = ui.Rects().Rect(name);
    for (const uitest::Quad& q : uitest::Untextured(uitest::QuadsSince(w->DrawList, 0))) {
        if (q.Min().x != rect.first.x || q.Min().y != rect.first.y || q.Max().x != rect.second.x ||
            q.Max().y != rect.second.y)
            continue;
        const ImVec4 c = ImGui::ColorConvertU32ToFloat4(q.Colour);
        return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
    }
    return 0;
}

// Enter runs the highlighted row: it must stand out more than the row the pointer rests on, and
// keep standing out while the pointer rests on it.
TEST_F(CommandBoxTest, TheRowEnterRunsIsBrighterThanTheRowUnderThePointer) {
    box.Open();
    ui.Frames(2);
    ui.Hover(ui.Rects().Centre("command-box.row.2"));
    ui.Frame();
    const float selected = RowBrightness(ui, "command-box.row.0");
    const float hovered = RowBrightness(ui, "command-box.row.2");
    EXPECT_GT(hovered, 0.0f);  // hovering still shows
    EXPECT_GT(selected, hovered);

    ui.Hover(ui.Rects().Centre("command-box.row.0"));
    ui.Frame();
    EXPECT_EQ(selected, RowBrightness(ui, "command-box.row.0"));
    EXPECT_EQ(0.0f, RowBrightness(ui, "command-box.row.2"));  // no longer hovered: no fill
}

TEST_F(CommandBoxTest, SurrogatePairsArriveWholeAndControlsAreIgnored) {
    box.Open();
    box.OnChar(0xD83D);
    box.OnChar(0xDE00);
    EXPECT_EQ("\xF0\x9F\x98\x80", box.Query());
    EXPECT_EQ(2u, box.QueryUnits().size());
    box.OnChar(9);
    box.OnChar(127);
    box.OnChar(0xDC00);  // a lone low surrogate is dropped
    EXPECT_EQ(2u, box.QueryUnits().size());
    // A high surrogate followed by anything but its low half is dropped, so a later stray low
    // surrogate cannot make a character that was never typed.
    box.OnChar(0xD83D);
    box.OnChar('x');
    box.OnChar(0xDE00);
    EXPECT_EQ("\xF0\x9F\x98\x80x", box.Query());
    box.OnKey(Vk::Back, false);
    box.OnKey(Vk::Back, false);  // the pair goes as one
    EXPECT_EQ("", box.Query());
}

TEST_F(CommandBoxTest, LongQueriesAndNarrowDisplaysStillDraw) {
    box.Open();
    for (int i = 0; i < 10000; ++i)
        box.OnChar('a' + i % 26);
    box.OnChar('Z');
    ui.Frame();
    EXPECT_TRUE(box.Results().empty());
    const auto field = ui.Rects().Rect("command-box.field");
    EXPECT_LE(field.second.x - field.first.x, 560.0f);

    CommandBox narrow(registry);
    PanelHarness tiny([&] { narrow.Draw(); }, 1.0f, 10, 10);
    narrow.Open();
    tiny.Frames(2);
    const auto small = tiny.Rects().Rect("command-box.field");
    EXPECT_GE(small.second.x - small.first.x, 1.0f);
}

// Keys and characters as the window routes them to an open box: every key pressed in a frame
// with the frame's Ctrl, every queued character unit.
TEST_F(CommandBoxTest, RoutedInputThroughTheHarness) {
    PanelHarness routed([&] {
        const ImGuiIO& io = ImGui::GetIO();
        for (int32_t vk : {int32_t{Vk::Back}, int32_t{Vk::Down}, int32_t{Vk::Return}})
            if (ImGui::IsKeyPressed(vk, false)) box.OnKey(vk, io.KeyCtrl);
        for (ImWchar c : io.InputQueueCharacters)
            box.OnChar(static_cast<uint16_t>(c));
        box.Draw();
    });
    box.Open();
    routed.Type(u"pic");
    EXPECT_EQ("pic", box.Query());
    EXPECT_EQ(std::vector<std::string>{"next"}, Ids(box.Results()));
    routed.Key(Vk::Back, true);
    EXPECT_EQ("", box.Query());
    routed.Type(u"zoom\t");
    EXPECT_EQ("zoom", box.Query());
    routed.Key(Vk::Back);
    routed.Key(Vk::Down);
    routed.Key(Vk::Return);
    EXPECT_TRUE(box.IsOpen());  // "zoo" matches nothing: Enter keeps the box open
}

TEST(KeyList, GroupsInRunOrderWithAllBindings) {
    CommandRegistry registry;
    registry.Add(Cmd("fit", "Fit to window", "View", {{'F'}}));
    registry.Add(Cmd("open", "Open...", "File", {{'O', true}, {'O'}}));
    registry.Add(Cmd("plain", "Not listed", "File"));
    registry.Add(Cmd("zoom", "Zoom in", "View", {{Vk::OemPlus}, {Vk::Add}}));
    registry.Add(Cmd("about", "About 100% sure", "", {{Vk::F12}}));
    KeyList list(registry);
    PanelHarness ui([&] { list.Draw(); });
    ui.Frame();
    EXPECT_EQ(std::string::npos, ui.Log().find("Keys"));
    list.Toggle();
    ui.Frames(2);
    const std::string& log = ui.Log();
    EXPECT_EQ(std::string::npos, log.find("Not listed"));
    size_t at = 0;
    for (const char* text : {"Keys   (Ctrl+K finds any command by name)", "View", "Fit to window",
                             "F", "File", "Open...", "Ctrl+O  /  O", "View", "Zoom in",
                             "+  /  Num +", "Other", "About 100% sure", "F12"}) {
        const size_t found = log.find(text, at);
        ASSERT_NE(std::string::npos, found) << text << " after " << at << " in\n" << log;
        at = found + std::string(text).size();
    }
    EXPECT_TRUE(ui.Rects().Has("key-list.zoom"));

    EXPECT_FALSE(list.OnKey(Vk::F1));
    EXPECT_TRUE(list.IsOpen());
    EXPECT_TRUE(list.OnKey(Vk::Escape));
    EXPECT_FALSE(list.IsOpen());
    EXPECT_FALSE(list.OnKey(Vk::Escape));

    list.SetOpen(true);
    ui.Frames(2);
    ui.Click(ImVec2(3, 3));
    EXPECT_FALSE(list.IsOpen());

    PanelHarness tiny([&] { list.Draw(); }, 1.0f, 8, 8);
    list.SetOpen(true);
    tiny.Frames(2);
    EXPECT_TRUE(list.IsOpen());
}

// The list has no scroll bar: reopened where the last opening was scrolled to, it would hide its
// heading and first groups with no sign that there is more above.
TEST(KeyList, EveryOpeningStartsAtTheTop) {
    CommandRegistry registry;
    for (int i = 0; i < 60; ++i)
        registry.Add(Cmd("c" + std::to_string(i), "Command " + std::to_string(i),
                         "Group " + std::to_string(i / 6), {{'A' + i % 26, i >= 26, i >= 52}}));
    KeyList list(registry);
    float scrolled = -1;
    PanelHarness ui(
        [&] {
            list.Draw();
            if (const ImGuiWindow* w = ImGui::FindWindowByName("##key-list"))
                scrolled = w->Scroll.y;
        },
        1.0f, 800, 400);
    list.SetOpen(true);
    ui.Frames(2);
    EXPECT_EQ(0.0f, scrolled);
    ui.Renderer().AddMousePosEvent(400, 200);
    for (int i = 0; i < 5; ++i) {
        ui.Renderer().AddMouseWheelEvent(0, -3);
        ui.Frame();
    }
    ASSERT_GT(scrolled, 0.0f);  // the wheel scrolls a long list

    for (bool byToggle : {false, true}) {
        SCOPED_TRACE(byToggle ? "Toggle" : "SetOpen");
        ui.Renderer().AddMouseWheelEvent(0, -3);
        ui.Frames(2);
        ASSERT_GT(scrolled, 0.0f);
        if (byToggle) {
            list.Toggle();
        } else {
            list.SetOpen(false);
        }
        ui.Frame();
        if (byToggle) {
            list.Toggle();
        } else {
            list.SetOpen(true);
        }
        ui.Frame();
        EXPECT_EQ(0.0f, scrolled);
        EXPECT_NE(std::string::npos, ui.Log().find("Keys   (Ctrl+K finds any command by name)"));
    }
    // An opening that was already open keeps the place the user scrolled to.
    ui.Renderer().AddMouseWheelEvent(0, -3);
    ui.Frames(2);
    const float kept = scrolled;
    list.SetOpen(true);
    ui.Frame();
    EXPECT_EQ(kept, scrolled);
}

}  // namespace
}  // namespace lumora
