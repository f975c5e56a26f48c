// One user action of a viewer window. An aggregate, so a window's command table reads
// `{.Id = "open", .Title = "Open...", ...}`; members are set once, when the window builds it, and
// the registry then holds it as an immutable shared command.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "commands/KeyBinding.h"

namespace lumora {

struct Command {
    std::string Id;        // lower-case words joined by hyphens; unique per registry, any case
    std::string Title;     // shown in menus, the command box and the key list
    std::string Group;     // "App", "Browse", "View", ...; empty reads "Other" in the key list
    std::string Keywords;  // extra search words separated by spaces, never shown
    std::vector<KeyBinding> Keys;  // every key that runs it; the first is its shortcut
    std::function<void()> Action;
    std::function<bool()> Enabled;  // none: always enabled

    // The text of the first binding, or the empty text without keys.
    std::string Shortcut() const { return Keys.empty() ? std::string() : Keys.front().Text(); }
    // No test, or the test answers true.
    bool IsEnabled() const { return !Enabled || Enabled(); }
};

}  // namespace lumora
