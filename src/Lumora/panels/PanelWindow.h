// What the small panels of a viewer window share: their Dear ImGui window opened with its own
// padding and closed on every path (a callback that throws must not leave Begin without End, or
// Dear ImGui aborts), and text drawn literally with wrapping.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <string_view>

namespace lumora {

// The flags of every panel: no title bar, resizing, moving, scroll bar, collapsing or saved
// settings.
constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;

class PanelWindow {
public:
    PanelWindow(const char* id, ImGuiWindowFlags flags, ImVec2 padding) {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
        visible_ = ImGui::Begin(id, nullptr, flags);
    }
    ~PanelWindow() {
        ImGui::End();
        ImGui::PopStyleVar();
    }
    PanelWindow(const PanelWindow&) = delete;
    PanelWindow& operator=(const PanelWindow&) = delete;

    // False while Dear ImGui skips the window's items (clipped away).
    bool Visible() const { return visible_; }

private:
    bool visible_ = false;
};

// Ends a window the caller began with its own Begin arguments, on every path (see above).
class WindowEnd {
public:
    WindowEnd() = default;
    ~WindowEnd() { ImGui::End(); }
    WindowEnd(const WindowEnd&) = delete;
    WindowEnd& operator=(const WindowEnd&) = delete;
};

// A panel side that never drops below one pixel, so a display narrower than the margins still
// gets a window Dear ImGui accepts.
inline float PanelSide(float wanted) {
    return std::max(1.0f, wanted);
}

// The text as it stands (no format string: "%" and everything else show as themselves), wrapped
// at the right edge of the window's content region.
inline void WrappedLiteral(std::string_view text) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
}

}  // namespace lumora
