// Commands group of the "windows" suite: the window commands of a viewer window made without a
// Win32 window keep their titles and keys, no key belongs to two commands, and the command box
// finds them by the words a user types.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/LumoraApp.h"
#include "common/Errors.h"
#include "selftest/SelfTest.h"
#include "selftest/app/WindowTests.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

namespace {

bool Binds(const Command& command, const KeyBinding& key) {
    return std::find(command.Keys.begin(), command.Keys.end(), key) != command.Keys.end();
}

bool Contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

void WindowTests::Commands() {
    std::unique_ptr<LumoraApp> app;
    std::shared_ptr<ViewerWindow> window;
    try {
        app =
            std::make_unique<LumoraApp>(Options{}, SelfTest::Join(SelfTest::Root(), "windows-app"));
        window = std::make_shared<ViewerWindow>(*app);
    } catch (const InvalidOperationError& e) {
        SelfTest::Check(false,
                        std::string("the command table builds without a key clash: ") + e.what());
        return;
    }
    const CommandRegistry& commands = window->Commands;
    const CommandRegistry::CommandPtr newWindow = commands.Find("new-window");
    const CommandRegistry::CommandPtr openNew = commands.Find("open-new-window");
    const CommandRegistry::CommandPtr close = commands.Find("close");

    SelfTest::Check(newWindow && newWindow->Title == "New window (same picture)" &&
                        newWindow->Shortcut() == "Ctrl+N" && newWindow->Keys.size() == 1,
                    "New window is Ctrl+N");
    SelfTest::Check(openNew && openNew->Title == "Open in a new window..." &&
                        openNew->Shortcut() == "Ctrl+Shift+N" && openNew->Keys.size() == 1,
                    "Open in a new window is Ctrl+Shift+N");
    const KeyBinding esc{.Key = 0x1B};
    const KeyBinding ctrlW{.Key = 0x57, .Ctrl = true};
    SelfTest::Check(close && close->Title == "Close this window" &&
                        close->Keys == std::vector<KeyBinding>{esc, ctrlW},
                    "Close this window is Esc and Ctrl+W");
    std::string joined;
    if (close) {
        for (const KeyBinding& k : close->Keys)
            joined += (joined.empty() ? "" : "  /  ") + k.Text();
    }
    SelfTest::Equal("Esc  /  Ctrl+W", joined, "the F1 list shows Esc / Ctrl+W for closing");

    const KeyBinding keys[] = {
        {.Key = 0x4E, .Ctrl = true}, {.Key = 0x4E, .Ctrl = true, .Shift = true}, ctrlW, esc};
    bool each = true;
    for (const KeyBinding& key : keys) {
        const auto all = commands.Commands();
        const auto owners =
            std::count_if(all.begin(), all.end(), [&](const auto& c) { return Binds(*c, key); });
        each = each && owners == 1;
    }
    SelfTest::Check(each, "Ctrl+N, Ctrl+Shift+N, Ctrl+W and Esc each belong to one command");

    std::vector<std::string> keyed;
    for (const auto& c : commands.Commands()) {
        if (!c->Keys.empty()) keyed.push_back(c->Id);
    }
    SelfTest::Check(Contains(keyed, "new-window") && Contains(keyed, "open-new-window") &&
                        Contains(keyed, "close"),
                    "the F1 key list shows the window keys");

    std::vector<std::string> found;
    for (const auto& c : commands.Search("new window", 12))
        found.push_back(c->Id);
    SelfTest::Check(Contains(found, "new-window") && Contains(found, "open-new-window"),
                    "Ctrl+K finds both new-window commands by 'new window'");
    const auto closeHits = commands.Search("close window", 12);
    SelfTest::Equal("close", closeHits.empty() ? std::string() : closeHits.front()->Id,
                    "Ctrl+K finds 'Close this window'");

    const CommandRegistry::CommandPtr open = commands.Find("open");
    const CommandRegistry::CommandPtr fullscreen = commands.Find("fullscreen");
    SelfTest::Check(
        open && open->Shortcut() == "Ctrl+O" && fullscreen && fullscreen->Keys.size() == 2,
        "Ctrl+O and full screen keep their keys");
}

}  // namespace lumora
