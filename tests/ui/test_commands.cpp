// Key names, binding texts, registration and its refusals, running by key, and the command
// box's search scores, ties and limits. None of this needs a Dear ImGui context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/CommandRegistry.h"
#include "commands/KeyNames.h"
#include "common/Errors.h"

namespace lumora {
namespace {

Command Cmd(std::string id, std::string title, std::string keywords = {},
            std::vector<KeyBinding> keys = {}, bool enabled = true, std::string group = {}) {
    Command c;
    c.Id = std::move(id);
    c.Title = std::move(title);
    c.Keywords = std::move(keywords);
    c.Keys = std::move(keys);
    c.Group = std::move(group);
    c.Action = [] {};
    if (!enabled) c.Enabled = [] { return false; };
    return c;
}

std::vector<std::string> Ids(const std::vector<CommandRegistry::CommandPtr>& list) {
    std::vector<std::string> ids;
    for (const auto& c : list)
        ids.push_back(c->Id);
    return ids;
}

TEST(KeyNames, TableOfCodes) {
    const struct {
        int32_t vk;
        const char* text;
    } cases[] = {
        {8, "Backspace"}, {9, "Tab"},        {13, "Enter"},   {27, "Esc"},     {32, "Space"},
        {33, "Page Up"},  {34, "Page Down"}, {35, "End"},     {36, "Home"},    {37, "Left"},
        {38, "Up"},       {39, "Right"},     {40, "Down"},    {46, "Delete"},  {48, "0"},
        {57, "9"},        {65, "A"},         {90, "Z"},       {96, "Num0"},    {105, "Num9"},
        {107, "Num +"},   {109, "Num -"},    {112, "F1"},     {113, "F2"},     {123, "F12"},
        {186, ";"},       {187, "+"},        {188, ","},      {189, "-"},      {190, "."},
        {191, "/"},       {192, "`"},        {219, "["},      {220, "\\"},     {221, "]"},
        {222, "'"},       {91, "Key91"},     {124, "Key124"}, {47, "Key47"},   {64, "Key64"},
        {106, "Key106"},  {0, "Key0"},       {-5, "Key-5"},   {255, "Key255"}, {70000, "Key70000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, KeyNames::Of(c.vk)) << c.vk;
}

TEST(KeyBinding, TextsAndIdentity) {
    EXPECT_EQ("Ctrl+Shift+S", (KeyBinding{'S', true, true, false}).Text());
    EXPECT_EQ("Ctrl+Shift+Alt+Delete", (KeyBinding{46, true, true, true}).Text());
    EXPECT_EQ("Alt+Enter", (KeyBinding{13, false, false, true}).Text());
    EXPECT_EQ("F2", (KeyBinding{113}).Text());
    EXPECT_NE((KeyBinding{'S'}), (KeyBinding{'S', true}));
    EXPECT_NE(std::hash<KeyBinding>{}(KeyBinding{'S'}),
              std::hash<KeyBinding>{}(KeyBinding{'S', true}));
    EXPECT_EQ("", Cmd("a", "A").Shortcut());
    EXPECT_EQ("Ctrl+K", Cmd("a", "A", "", {{'K', true}, {'P', true}}).Shortcut());
}

TEST(CommandRegistry, RefusalsLeaveTheRegistryAsItWas) {
    const struct {
        Command command;
        const char* message;
    } cases[] = {
        {Cmd("FIT", "Again"), "Duplicate command id FIT"},
        {Cmd("other", "Other", "", {{'F'}}), "F is bound to both fit and other"},
        // The earlier bindings of a refused command must not stay behind either.
        {Cmd("two", "Two", "", {{'T'}, {'S', true, true}}),
         "Ctrl+Shift+S is bound to both save-as and two"},
        {Cmd("self", "Self", "", {{'Y'}, {'Y'}}), "Y is bound to both self and self"},
    };
    for (const auto& c : cases) {
        CommandRegistry registry;
        registry.Add(Cmd("fit", "Fit to window", "", {{'F'}}));
        registry.Add(Cmd("save-as", "Save as...", "", {{'S', true, true}}));
        try {
            registry.Add(c.command);
            ADD_FAILURE() << c.message << " was not refused";
        } catch (const InvalidOperationError& e) {
            EXPECT_EQ(c.message, std::string(e.what()));
        }
        EXPECT_EQ((std::vector<std::string>{"fit", "save-as"}), Ids(registry.Commands()));
        if (c.command.Id != "FIT") EXPECT_EQ(nullptr, registry.Find(c.command.Id));
        EXPECT_FALSE(registry.TryRunKey({'T'}));
        EXPECT_FALSE(registry.TryRunKey({'Y'}));
        // A corrected retry goes in.
        Command fixed = c.command;
        fixed.Id = "fixed";
        fixed.Keys = {{'Q'}};
        EXPECT_NO_THROW(registry.Add(fixed));
        EXPECT_EQ("fixed", registry.Find("FIXED")->Id);
    }
}

TEST(CommandRegistry, FindRunAndKeys) {
    CommandRegistry registry;
    int runs = 0;
    Command s = Cmd("s", "S", "", {{'S'}});
    s.Action = [&] { ++runs; };
    Command cs = Cmd("save", "Save", "", {{'S', true}});
    cs.Action = [&] { runs += 10; };
    Command off = Cmd("off", "Off", "", {{'O'}}, false);
    off.Action = [&] { runs += 100; };
    registry.Add(s);
    registry.Add(cs);
    registry.Add(off);

    EXPECT_EQ(nullptr, registry.Find("nothing"));
    EXPECT_EQ("save", registry.Find("SAVE")->Id);
    EXPECT_TRUE(registry.TryRunKey({'S'}));
    EXPECT_EQ(1, runs);
    EXPECT_TRUE(registry.TryRunKey({'S', true}));
    EXPECT_EQ(11, runs);
    EXPECT_FALSE(registry.TryRunKey({'S', true, true}));
    EXPECT_FALSE(registry.TryRunKey({-1}));
    // A key bound to a disabled command is used up and runs nothing.
    EXPECT_TRUE(registry.TryRunKey({'O'}));
    CommandRegistry::Run(*registry.Find("off"));
    EXPECT_EQ(11, runs);
    // A command without an action runs nothing rather than throwing.
    Command bare = Cmd("bare", "Bare");
    bare.Action = nullptr;
    EXPECT_NO_THROW(CommandRegistry::Run(bare));
}

class Search : public ::testing::Test {
protected:
    void SetUp() override {
        registry.Add(Cmd("fit", "Fit to window", "screen shrink", {}, true, "View"));
        registry.Add(Cmd("save-as", "Save as or convert...",
                         "export png jpeg jpg webp tiff bmp tga dds format quality resize", {},
                         true, "File"));
        registry.Add(Cmd("rotate", "Rotate right", "turn", {}, false, "Edit"));
        registry.Add(Cmd("resize", "Resize picture", "scale pixels", {}, true, "Edit"));
        registry.Add(Cmd("rename", "Rename", "name file", {}, true, "File"));
        registry.Add(Cmd("prefit", "Prefitted", "", {}, true, "View"));
        registry.Add(Cmd("rot-off", "Rotate", "", {}, true, "Edit"));
    }
    CommandRegistry registry;
};

TEST_F(Search, ScoresTiesAndLimits) {
    const struct {
        const char* query;
        int32_t limit;
        std::vector<std::string> ids;
    } cases[] = {
        // keywords 40 - 21/8 = 38, and the group "File" is not reached.
        {"webp", 12, {"save-as"}},
        // "resize" starts a title word (100 - 1) before a keyword hit (40 - 2).
        {"RESIZE", 12, {"resize", "save-as"}},
        {"resize zzz", 12, {}},
        {"zzz", 12, {}},
        // Start of a word 100 - 0/1, middle of a word 60; equal scores: shorter title first.
        {"fit", 12, {"fit", "prefit"}},
        // "rot" starts both rotate titles: the shorter "Rotate" first; the disabled one last.
        {"rot", 12, {"rot-off", "rotate"}},
        {"name file", 12, {"rename"}},
        // A group word alone scores 20.
        {"edit", 12, {"rot-off", "resize", "rotate"}},
        {"fit", 0, {}},
        {"fit", -3, {}},
        {"fit", 1, {"fit"}},
        // No terms: enabled commands in registration order, at most the limit.
        {"", 12, {"fit", "save-as", "resize", "rename", "prefit", "rot-off"}},
        {"   ", 3, {"fit", "save-as", "resize"}},
        {"", 0, {}},
        {"  webp   ", 12, {"save-as"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.ids, Ids(registry.Search(c.query, c.limit))) << '"' << c.query << '"';
}

TEST_F(Search, EqualScoresKeepRegistrationOrder) {
    CommandRegistry r;
    r.Add(Cmd("b", "Zeta one"));
    r.Add(Cmd("a", "Zeta two"));
    r.Add(Cmd("c", "Zeta", "", {}, false));
    EXPECT_EQ((std::vector<std::string>{"b", "a", "c"}), Ids(r.Search("zeta", 12)));
}

TEST_F(Search, IgnoresCaseBeyondAscii) {
    CommandRegistry r;
    r.Add(Cmd("street", "STRASSE öffnen"));
    r.Add(Cmd("greek", "Ω mega"));
    EXPECT_EQ((std::vector<std::string>{"street"}), Ids(r.Search("ÖFFNEN", 12)));
    EXPECT_EQ((std::vector<std::string>{"greek"}), Ids(r.Search("ω", 12)));
}

TEST_F(Search, LongQueryStaysQuick) {
    const std::string query(10000, 'a');
    EXPECT_TRUE(registry.Search(query, 12).empty());
}

}  // namespace
}  // namespace lumora
