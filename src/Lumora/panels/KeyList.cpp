#include "panels/KeyList.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "panels/PanelWindow.h"
#include "ui/Bevel.h"
#include "ui/Palette.h"
#include "ui/UiKit.h"
#include "ui/VirtualKeys.h"

namespace lumora {

namespace {

constexpr const char* kHeading = "Keys   (Ctrl+K finds any command by name)";

void Text(const std::string& text) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

}  // namespace

bool KeyList::OnKey(int32_t virtualKey) {
    if (!open_ || virtualKey != Vk::Escape) return false;
    open_ = false;
    return true;
}

std::string KeyList::GroupHeading(const std::string& group) {
    return group.empty() ? std::string("Other") : group;
}

std::string KeyList::KeysText(const Command& command) {
    std::string text;
    for (size_t i = 0; i < command.Keys.size(); ++i) {
        if (i > 0) text += "  /  ";
        text += command.Keys[i].Text();
    }
    return text;
}

void KeyList::Draw() {
    if (!open_) return;
    const float s = UiKit::Scale();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float width = std::max(1.0f, std::min(520 * s, display.x - 24 * s));
    const float height = std::max(1.0f, std::min(520 * s, display.y - 60 * s));
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
    if (fromTop_) {
        ImGui::SetNextWindowScroll(ImVec2(0, 0));
        fromTop_ = false;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * s, 8 * s));
    ImGui::Begin("##key-list", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    WindowEnd end;

    ImGui::TextUnformatted(kHeading);
    UiKit::Separator();

    const ImVec4 dim = Palette::TextDim;
    const float right = ImGui::GetWindowWidth() - 14 * s;
    bool first = true;
    std::string group;
    for (const auto& command : registry_.Commands()) {
        if (command->Keys.empty()) continue;
        // A heading at every change of group: a group registered in two runs gets two.
        if (first || command->Group != group) {
            first = false;
            group = command->Group;
            ImGui::Dummy(ImVec2(0, 4 * s));
            ImGui::PushStyleColor(ImGuiCol_Text, Palette::Sand);
            Text(GroupHeading(group));
            ImGui::PopStyleColor();
        }
        Text(command->Title);
        UiKit::Record("key-list." + command->Id);
        const std::string keys = KeysText(*command);
        const float w = ImGui::CalcTextSize(keys.data(), keys.data() + keys.size()).x;
        ImGui::SameLine(std::max(0.0f, right - w));
        ImGui::PushStyleColor(ImGuiCol_Text, dim);
        Text(keys);
        ImGui::PopStyleColor();
    }

    // A press on one of our own items makes it the active item, which would otherwise count as
    // the window not being hovered and close it before the click could choose.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
        !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows |
                                ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
        open_ = false;
    Bevel::Window(Relief::Raised);
}

}  // namespace lumora
