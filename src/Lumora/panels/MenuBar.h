// The classic menus File, Edit, View, Image and Help of a viewer window. The bar owns no actions:
// a static table lists, per menu, the command ids it shows ("-" is a separator line); at draw
// time each id is looked up in the window's registry, ids it does not hold are left out and the
// lines are tidied. A chosen entry goes to the run callback (the window runs it through the
// registry). The window draws the titles at the left of its bar and the open menu as a popup
// below its title; menus open with the mouse and, once open, follow the keyboard.
//
// UI thread only. DrawTitles and DrawPopup need the window's Dear ImGui frame and must be called
// from the same window (the popup's id lives on its id stack); everything else needs no context.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/CommandRegistry.h"

namespace lumora {

class MenuBar {
public:
    struct Menu {
        std::string Title;
        std::vector<std::string> Ids;  // display order; "-" is a separator line
    };
    // A command, or null for a separator line.
    using Entry = CommandRegistry::CommandPtr;
    using Finder = std::function<CommandRegistry::CommandPtr(std::string_view id)>;
    using RunCallback = std::function<void(const Command&)>;
    using IsCommand = std::function<bool(const std::string& id)>;

    static constexpr int32_t MenuCount = 5;

    // The program's menu table, built once.
    static const std::vector<Menu>& Menus();
    // The two window commands, which a menu may list before they are registered.
    static const std::array<std::string_view, 2>& WindowCommands();
    static const std::array<std::string_view, 2>& OptionalIds() { return WindowCommands(); }

    // The registry must outlive the bar (both belong to one window).
    MenuBar(const CommandRegistry& registry, RunCallback run);

    // [SECTION] Rules without a frame
    // The entries shown for a list of ids: found ids become their commands, unknown ids are
    // skipped, and separators never start or end the list or follow each other.
    static std::vector<Entry> Resolve(const std::vector<std::string>& ids, const Finder& find);
    // The next enabled command after `from` in `direction` (+1 or -1), wrapping; from < 0 starts
    // before the first (+1) or after the last (-1). -1 when there is none.
    static int32_t NextEnabled(const std::vector<Entry>& entries, int32_t from, int32_t direction);
    // "##menu-" and the menu's title.
    static std::string PopupId(int32_t menu);
    // The problems of a menu table (the program's own without one) against a test of which ids
    // are commands, in table order; empty when all is tidy. Duplicates are found across menus,
    // letter case ignored.
    static std::vector<std::string> Problems(const IsCommand& isCommand,
                                             const std::vector<Menu>* menus = nullptr);

    // [SECTION] State
    int32_t OpenMenu() const { return openMenu_; }
    int32_t ShownPopup() const { return shownPopup_; }
    int32_t Highlighted() const { return highlighted_; }
    float TitlesWidth() const { return titlesWidth_; }
    // Opens menu `index` (clamped into the table) with nothing highlighted.
    void Open(int32_t index);
    void Close();

    // [SECTION] Keyboard
    // The open menu's keys: Up and Down move the highlight over enabled commands, Left and Right
    // switch menus (wrapping), Enter runs the highlighted command, Esc closes (each true). Shift,
    // Ctrl, Alt and the Windows keys alone are not used and leave the menu open; any other key
    // closes the menu and returns false, so it goes on to the window. False with no menu open.
    bool OnKey(int32_t virtualKey);

    // [SECTION] Drawing
    // The titles in a row at the cursor, each `height` tall; opens, closes and switches menus.
    void DrawTitles(float height);
    // The open menu as a popup below its title; `allowed` false closes any open menu first.
    void DrawPopup(bool allowed);

private:
    std::vector<Entry> ResolveOpen() const;
    void DrawEntries(const std::vector<Entry>& entries);

    const CommandRegistry& registry_;
    RunCallback run_;
    int32_t openMenu_ = -1;
    int32_t shownPopup_ = -1;
    int32_t highlighted_ = -1;
    std::array<ImVec2, MenuCount> titleMin_{};
    std::array<ImVec2, MenuCount> titleMax_{};
    float titlesWidth_ = 0;
};

}  // namespace lumora
