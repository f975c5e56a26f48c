// The F1 key list: a centred window listing every command that has keys, grouped in the order
// the groups were first registered, with all of each command's key texts. UI thread only; Draw
// needs the window's Dear ImGui frame, OnKey needs no context.
#pragma once

#include <cstdint>
#include <string>

#include "commands/CommandRegistry.h"

namespace lumora {

class KeyList {
public:
    // The registry must outlive the list (both belong to one window).
    explicit KeyList(const CommandRegistry& registry) : registry_(registry) {}

    bool IsOpen() const { return open_; }
    // Every opening shows the top of the list: the heading and the first groups.
    void SetOpen(bool open) {
        if (open && !open_) fromTop_ = true;
        open_ = open;
    }
    void Toggle() { SetOpen(!open_); }

    // Esc while open closes the list (true); every other key goes on to the window (false), so
    // F1 reaches the key-list command and closes the list.
    bool OnKey(int32_t virtualKey);

    void Draw();

    // The heading of a group: its name, or "Other" for the empty group.
    static std::string GroupHeading(const std::string& group);
    // The texts of all of a command's bindings, in binding order, joined by "  /  ".
    static std::string KeysText(const Command& command);

private:
    const CommandRegistry& registry_;
    bool open_ = false;
    // The next Draw starts at the top instead of where the last opening was scrolled to (the
    // list has no scroll bar to show that there is more above).
    bool fromTop_ = false;
};

}  // namespace lumora
