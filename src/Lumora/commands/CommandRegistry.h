// The commands of one viewer window: registered while the window is built, then found by id, by
// key binding (the last stop of the window's key routing) and by the command box's search. UI
// thread only; enabled tests and actions run inside Run and Search, so they must be quick.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/Command.h"

namespace lumora {

class CommandRegistry {
public:
    using CommandPtr = std::shared_ptr<const Command>;

    CommandRegistry() = default;

    // Registers a command. Refuses with InvalidOperationError "Duplicate command id <id>" when
    // the id is taken (in any letter case), or "<binding> is bound to both <earlier> and <new>"
    // when one of its bindings is. A refused command leaves the registry exactly as it was, so
    // a corrected retry is not refused as a false duplicate.
    CommandPtr Add(Command command);

    // The command with that id, letter case ignored; null when none.
    CommandPtr Find(std::string_view id) const;

    // Runs the action unless the command's enabled test answers false (then nothing happens and
    // nothing is reported).
    static void Run(const Command& command);

    // True when a command is bound to exactly this binding, after Run on it, also when Run did
    // nothing because the command is disabled: the key is used up either way.
    bool TryRunKey(const KeyBinding& binding) const;

    // The command box's search: every blank-separated term must be found in the title (+100 at
    // the start of a word, +60 inside one), else the keywords (+40), else the group (+20), letter
    // case ignored; minus the title's UTF-16 length / 8 and 500 more when disabled; best first,
    // equal scores shorter title first, then in registration order. No terms: the enabled
    // commands in registration order. At most `limit`; nothing for a limit below 1.
    std::vector<CommandPtr> Search(std::string_view query, int32_t limit) const;

    const std::vector<CommandPtr>& Commands() const { return commands_; }

private:
    std::vector<CommandPtr> commands_;
    std::unordered_map<std::string, CommandPtr> byId_;  // keyed by the folded id
    std::unordered_map<KeyBinding, CommandPtr> byKey_;
};

}  // namespace lumora
