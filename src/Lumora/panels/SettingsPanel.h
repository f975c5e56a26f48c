// The small centred window in which the user changes the everyday options: how pictures open,
// the sort order, the mouse wheel, how zoomed-in pixels are drawn, and six switches. It edits the
// shared settings record in place and reports each change by its change key the moment it
// happens; saving and applying the change is the caller's (the window forwards the key to the
// application, which applies it in every window and saves).
#pragma once

#include <functional>
#include <string>

#include "base/UserSettings.h"

namespace lumora {

class SettingsPanel {
public:
    using ChangedFn = std::function<void(const std::string& key)>;
    using MakeDefaultFn = std::function<void()>;

    SettingsPanel(UserSettings& settings, ChangedFn changed, MakeDefaultFn makeDefault);

    // Draws the panel inside the current Dear ImGui frame when open; nothing otherwise. An
    // exception from a callback leaves the panel's window and style pushes closed.
    void Draw();

    // Escape (virtual key 27) closes an open panel and is taken; every other key, and Escape
    // while closed, is left to the window.
    bool OnKey(int virtualKey);

    // One labelled row: the label centred in a row of rnd(22 s), the body from 190 s on.
    static void Row(const char* label, const std::function<void()>& body);

    UserSettings& Settings;
    ChangedFn Changed;
    MakeDefaultFn MakeDefault;
    bool IsOpen = false;

private:
    void DrawContent(float width);
};

}  // namespace lumora
