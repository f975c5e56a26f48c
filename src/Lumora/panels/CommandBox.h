// The Ctrl+K command box: a query field at the top centre of the viewer with up to 12 matching
// commands. Typing narrows the list, Up and Down move the highlight, Enter or a click chooses;
// the window takes the chosen command after the frame (TakeChosen) and runs it through the
// registry, so a command never runs inside the box's drawing. Everything but Draw runs without a
// Dear ImGui context. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/CommandRegistry.h"

namespace lumora {

class CommandBox {
public:
    static constexpr int32_t ResultLimit = 12;

    // The registry must outlive the box (both belong to one window).
    explicit CommandBox(const CommandRegistry& registry) : registry_(registry) {}

    bool IsOpen() const { return open_; }
    // Closes without choosing (the key list's command, the editor opening).
    void Close() { open_ = false; }
    // What the user typed, in UTF-16 units and as UTF-8.
    const std::u16string& QueryUnits() const { return query_; }
    std::string Query() const;
    const std::vector<CommandRegistry::CommandPtr>& Results() const { return results_; }
    int32_t Selected() const { return selected_; }

    // Shows the box with an empty query, the first result highlighted.
    void Open();
    // Searches again for the query and keeps the highlight within the results.
    void Refresh();
    // The highlighted result becomes the chosen command and the box closes; nothing without one.
    void Choose();
    // The chosen command, once: it is cleared by this call.
    CommandRegistry::CommandPtr TakeChosen();

    // A typed UTF-16 unit; false when closed. A surrogate pair arrives whole: a high surrogate
    // waits for its low surrogate and is dropped when anything else follows it.
    bool OnChar(uint16_t unit);
    // A key while open (every key is taken): Backspace (Ctrl: empty the query), Enter, Esc, Up,
    // Down. False when closed.
    bool OnKey(int32_t virtualKey, bool ctrl);

    // Draws the box when open, inside the window's Dear ImGui frame.
    void Draw();

private:
    void DrawField(float width);
    void Edited();

    const CommandRegistry& registry_;
    bool open_ = false;
    std::u16string query_;
    std::vector<CommandRegistry::CommandPtr> results_;
    int32_t selected_ = 0;
    uint16_t pendingHigh_ = 0;
    CommandRegistry::CommandPtr chosen_;
};

}  // namespace lumora
