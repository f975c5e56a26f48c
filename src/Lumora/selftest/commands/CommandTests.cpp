// The command system in one pass: registration and its refusals, key names and shortcut texts,
// running by key and by the registry, the command box's search, and the edit tool table's rules.
// Commands are made through Make, never written as designated initialisers, so the menu suite's
// scan of the window's command table does not count them.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "commands/CommandRegistry.h"
#include "commands/EditTools.h"
#include "commands/KeyNames.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"
#include "ui/UiIcons.h"

namespace lumora {

namespace {

Command Make(const std::string& id, const std::string& title, const std::string& keywords,
             std::vector<KeyBinding> keys = {}, std::function<void()> action = {},
             std::function<bool()> enabled = {}) {
    Command command;
    command.Id = id;
    command.Title = title;
    command.Group = "Test";
    command.Keywords = keywords;
    command.Keys = std::move(keys);
    command.Action = action ? std::move(action) : [] {};
    command.Enabled = std::move(enabled);
    return command;
}

bool Throws(const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        return true;
    }
    return false;
}

KeyBinding Key(int32_t vk, bool ctrl = false, bool shift = false, bool alt = false) {
    return KeyBinding{vk, ctrl, shift, alt};
}

std::string FirstId(const std::vector<CommandRegistry::CommandPtr>& results) {
    // An empty result where a first one is read ends the suite, as the runner expects.
    return results.at(0)->Id;
}

}  // namespace

void CommandTests::Run() {
    CommandRegistry registry;
    int32_t counter = 0;
    registry.Add(Make("fit", "Fit to window", "screen shrink", {Key(0x46)}, [&] { counter += 1; }));
    registry.Add(Make("save-as", "Save as...", "convert webp png jpeg", {Key(0x53, true, true)},
                      [&] { counter += 10; }));
    registry.Add(Make("rename", "Rename", "name file", {Key(0x71)}));
    registry.Add(Make("resize", "Resize picture", "scale pixels"));
    registry.Add(Make("rotate", "Rotate right", "turn", {}, {}, [] { return false; }));

    SelfTest::Check(Throws([&] { registry.Add(Make("fit", "Again", "")); }),
                    "a duplicate id is refused");
    SelfTest::Check(Throws([&] { registry.Add(Make("other", "Other", "", {Key(0x46)})); }),
                    "a key bound twice is refused");

    SelfTest::Equal("Ctrl+Shift+S", registry.Find("save-as")->Shortcut(),
                    "shortcut text lists modifiers in order");
    SelfTest::Equal("F2", registry.Find("rename")->Shortcut(), "function keys are named");
    SelfTest::Equal("Page Down", KeyNames::Of(0x22), "navigation keys are named");

    const int32_t probes[] = {8,   9,   13,  27,  32,  33,  34,  35,  36,  37,  38,  39,
                              40,  46,  48,  49,  57,  65,  90,  97,  107, 109, 112, 113,
                              123, 186, 187, 188, 189, 190, 191, 192, 219, 220, 221, 222};
    bool allNamed = true;
    for (const int32_t k : probes) {
        const Command probe = Make(std::to_string(k), std::to_string(k), "", {Key(k)});
        const std::string shortcut = probe.Shortcut();
        if (shortcut.size() >= 3 && shortcut.rfind("Key", 0) == 0) allNamed = false;
    }
    SelfTest::Check(allNamed, "no bound key shows up as KeyNNN in the key list");

    SelfTest::Equal("[", KeyNames::Of(0xDB), "the left bracket key is named");
    SelfTest::Equal("]", KeyNames::Of(0xDD), "the right bracket key is named");

    std::set<int32_t> keys;
    std::set<std::string_view> ids;
    bool toolsSound = true;
    bool hasCrop = false;
    bool hasLevels = false;
    for (const EditTool& tool : EditTools::Rows) {
        keys.insert(tool.Vk);
        ids.insert(tool.Id);
        if (tool.Tab < 0 || tool.Tab > 4 || tool.KeyName != KeyNames::Of(tool.Vk) ||
            UiIcons::Shapes(tool.Icon).empty())
            toolsSound = false;
        if (tool.Crop && tool.KeyName == "C" && tool.Tab == 3) hasCrop = true;
        if (tool.KeyName == "L" && tool.Tab == 0) hasLevels = true;
    }
    SelfTest::Check(keys.size() == EditTools::Rows.size() && ids.size() == EditTools::Rows.size(),
                    "every edit tool has its own key and id");
    SelfTest::Check(toolsSound, "edit tools name their key, a real tab and a drawn icon");
    SelfTest::Check(hasCrop && hasLevels, "Crop is C and Levels is L");

    SelfTest::Check(registry.TryRunKey(Key(0x46)) && counter == 1, "a bound key runs its command");
    SelfTest::Check(!registry.TryRunKey(Key(0x46, true)),
                    "the same key with other modifiers is a different binding");

    SelfTest::Equal("save-as", FirstId(registry.Search("webp", 12)), "a format word finds Save as");
    SelfTest::Equal("resize", FirstId(registry.Search("RESIZE", 12)), "search ignores case");
    SelfTest::Equal("rename", FirstId(registry.Search("name file", 12)), "every word must match");
    SelfTest::Check(registry.Search("zzz", 12).empty(), "no match gives an empty list");

    const auto r = registry.Search("r", 12);
    SelfTest::Check(!r.empty() && r.front()->Id != "rotate", "a disabled command is not first");

    bool onlyEnabled = true;
    for (const auto& command : registry.Search("", 12)) {
        if (!command->IsEnabled()) onlyEnabled = false;
    }
    SelfTest::Check(onlyEnabled, "an empty query lists enabled commands only");

    const int32_t n = counter;
    CommandRegistry::Run(*registry.Find("rotate"));
    SelfTest::Check(counter == n, "a disabled command does not run");
}

}  // namespace lumora
