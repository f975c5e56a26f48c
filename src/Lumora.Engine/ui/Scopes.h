// Scope guards for Dear ImGui's stacks: its assertions are live in the Debian build, so a push
// left without its pop (an exception from a callback, an early return) would abort the process.
#pragma once

#include <imgui.h>

#include <string>

#include "ui/UiFonts.h"

namespace lumora::ui {

class IdScope {
public:
    // A NUL-terminated id: Dear ImGui reads an empty range as "up to the NUL".
    explicit IdScope(const std::string& id) { ImGui::PushID(id.c_str()); }
    explicit IdScope(int id) { ImGui::PushID(id); }
    ~IdScope() { ImGui::PopID(); }
    IdScope(const IdScope&) = delete;
    IdScope& operator=(const IdScope&) = delete;
};

// Disabled only when asked: BeginDisabled(false) is allowed but pointless.
class DisabledScope {
public:
    explicit DisabledScope(bool disabled) : on_(disabled) {
        if (on_) ImGui::BeginDisabled();
    }
    ~DisabledScope() { End(); }
    void End() {
        if (on_) ImGui::EndDisabled();
        on_ = false;
    }
    DisabledScope(const DisabledScope&) = delete;
    DisabledScope& operator=(const DisabledScope&) = delete;

private:
    bool on_;
};

class FaceScope {
public:
    explicit FaceScope(ImFont* face) { UiFonts::Push(face); }
    ~FaceScope() { UiFonts::Pop(); }
    FaceScope(const FaceScope&) = delete;
    FaceScope& operator=(const FaceScope&) = delete;
};

class ColourScope {
public:
    ColourScope(ImGuiCol slot, const ImVec4& colour) { ImGui::PushStyleColor(slot, colour); }
    ~ColourScope() { ImGui::PopStyleColor(); }
    ColourScope(const ColourScope&) = delete;
    ColourScope& operator=(const ColourScope&) = delete;
};

}  // namespace lumora::ui
