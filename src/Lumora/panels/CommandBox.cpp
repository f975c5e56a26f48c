#include "panels/CommandBox.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "common/Utf8Text.h"
#include "panels/PanelWindow.h"
#include "ui/Bevel.h"
#include "ui/Palette.h"
#include "ui/Scopes.h"
#include "ui/UiKit.h"
#include "ui/VirtualKeys.h"

namespace lumora {

namespace {

constexpr const char* kPlaceholder = "Type what you want to do: fit, rename, webp...";

bool IsHigh(uint16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(uint16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

float Rnd(float v) {
    return std::round(v);
}

}  // namespace

std::string CommandBox::Query() const {
    std::string out;
    for (size_t i = 0; i < query_.size(); ++i) {
        const uint16_t u = query_[i];
        if (IsHigh(u) && i + 1 < query_.size() && IsLow(query_[i + 1])) {
            AppendUtf8(out, 0x10000u + ((u - 0xD800u) << 10) + (query_[i + 1] - 0xDC00u));
            ++i;
        } else if (IsHigh(u) || IsLow(u)) {
            AppendUtf8(out, 0xFFFD);  // never stored by OnChar; kept safe all the same
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

void CommandBox::Open() {
    open_ = true;
    query_.clear();
    selected_ = 0;
    pendingHigh_ = 0;
    Refresh();
}

void CommandBox::Refresh() {
    results_ = registry_.Search(Query(), ResultLimit);
    const int32_t last = static_cast<int32_t>(results_.size()) - 1;
    selected_ = std::max(0, std::min(selected_, last));
}

void CommandBox::Choose() {
    if (selected_ < 0 || selected_ >= static_cast<int32_t>(results_.size())) return;
    chosen_ = results_[static_cast<size_t>(selected_)];
    open_ = false;
}

CommandRegistry::CommandPtr CommandBox::TakeChosen() {
    CommandRegistry::CommandPtr chosen = std::move(chosen_);
    chosen_.reset();
    return chosen;
}

void CommandBox::Edited() {
    selected_ = 0;
    Refresh();
}

bool CommandBox::OnChar(uint16_t unit) {
    if (!open_) return false;
    if (IsHigh(unit)) {
        pendingHigh_ = unit;  // a high surrogate already waiting is dropped: it never got its pair
        return true;
    }
    if (IsLow(unit)) {
        if (pendingHigh_ != 0) {
            query_.push_back(pendingHigh_);
            query_.push_back(unit);
        }
        pendingHigh_ = 0;
        Edited();
        return true;
    }
    // Anything else ends a pending pair, so a later stray low surrogate cannot complete it into
    // a character that was never typed.
    pendingHigh_ = 0;
    if (unit < 32 || unit == 127) return true;
    query_.push_back(unit);
    Edited();
    return true;
}

bool CommandBox::OnKey(int32_t virtualKey, bool ctrl) {
    if (!open_) return false;
    const int32_t count = static_cast<int32_t>(results_.size());
    switch (virtualKey) {
        case Vk::Back:
            if (ctrl) {
                query_.clear();
            } else if (!query_.empty()) {
                const bool pair = query_.size() >= 2 && IsLow(query_.back());
                query_.resize(query_.size() - (pair ? 2 : 1));
            }
            Edited();
            break;
        case Vk::Return:
            Choose();
            break;
        case Vk::Escape:
            open_ = false;
            break;
        case Vk::Up:
            selected_ = std::max(selected_ - 1, 0);
            break;
        case Vk::Down:
            selected_ = std::max(std::min(selected_ + 1, count - 1), 0);
            break;
        default:
            break;
    }
    return true;
}

void CommandBox::DrawField(float width) {
    const float s = UiKit::Scale();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float height = Rnd(22 * s);
    const ImVec2 max(min.x + width, min.y + height);
    drawList->AddRectFilled(min, max, ImGui::GetColorU32(Palette::Well));
    Bevel::Draw(drawList, min, max, Relief::Sunken);

    const float lineHeight = ImGui::GetTextLineHeight();
    const float textY = min.y + Rnd((height - lineHeight) / 2);
    const float textX = min.x + 6 * s;
    float caretX = textX;
    if (!query_.empty()) {
        // The start is cut so the end of a long query, where the caret is, stays in view.
        const std::string shown = UiKit::FitStart(Query(), std::max(0.0f, width - 16 * s));
        drawList->AddText(ImVec2(textX, textY), ImGui::GetColorU32(Palette::TextBright),
                          shown.data(), shown.data() + shown.size());
        caretX += ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).x;
    } else {
        drawList->AddText(ImVec2(textX, textY), ImGui::GetColorU32(Palette::TextDim), kPlaceholder);
    }
    const float caretWidth = std::max(1.0f, Rnd(s));
    const float x = Rnd(caretX);
    drawList->AddRectFilled(ImVec2(x, textY), ImVec2(x + caretWidth, textY + lineHeight),
                            ImGui::GetColorU32(Palette::TextBright));
    ImGui::Dummy(ImVec2(width, height));
    UiKit::Record("command-box.field");
}

void CommandBox::Draw() {
    if (!open_) return;
    const float s = UiKit::Scale();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // A display narrower than the margins still gets a box of one pixel, never a negative one.
    const float width = std::max(1.0f, std::min(560 * s, display.x - 24 * s));
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, 70 * s), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6 * s, 6 * s));
    ImGui::Begin("##command-box", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    WindowEnd end;

    DrawField(std::max(1.0f, width - 12 * s));
    ImGui::Dummy(ImVec2(0, 3 * s));

    const float rowHeight = Rnd(22 * s);
    const ImU32 bright = ImGui::GetColorU32(Palette::TextBright);
    const ImU32 dim = ImGui::GetColorU32(Palette::TextDim);
    // Rows are drawn from a copy: a click below calls Choose, and an enabled test may not
    // change the list under the loop.
    const auto results = results_;
    // The row Enter runs is the most prominent one, also under the pointer; the row under the
    // pointer gets only a lighter cue, so that hovering never looks like choosing.
    const ImVec4 selectedFill = ImGui::GetStyleColorVec4(ImGuiCol_TextSelectedBg);
    for (size_t i = 0; i < results.size(); ++i) {
        const Command& command = *results[i];
        const int32_t index = static_cast<int32_t>(i);
        const bool isSelected = index == selected_;
        bool clicked = false;
        {
            ui::ColourScope fill(ImGuiCol_Header, selectedFill);
            ui::ColourScope hovered(ImGuiCol_HeaderHovered,
                                    isSelected ? selectedFill : Palette::FaceHover);
            ui::ColourScope held(ImGuiCol_HeaderActive,
                                 isSelected ? selectedFill : Palette::FaceActive);
            ui::IdScope id(index);
            clicked = ImGui::Selectable("##row", isSelected, 0, ImVec2(0, rowHeight));
        }
        UiKit::Record("command-box.row." + std::to_string(i));
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        ImDrawList* drawList = ImGui::GetWindowDrawList();
        const float textY = min.y + Rnd((max.y - min.y - ImGui::GetTextLineHeight()) / 2);
        drawList->AddText(ImVec2(min.x + 6 * s, textY), command.IsEnabled() ? bright : dim,
                          command.Title.data(), command.Title.data() + command.Title.size());
        const std::string shortcut = command.Shortcut();
        if (!shortcut.empty()) {
            const float w =
                ImGui::CalcTextSize(shortcut.data(), shortcut.data() + shortcut.size()).x;
            drawList->AddText(ImVec2(max.x - 6 * s - w, textY), dim, shortcut.data(),
                              shortcut.data() + shortcut.size());
        }
        if (clicked) {
            selected_ = index;
            Choose();
        }
    }
    if (results.empty()) ImGui::TextDisabled("%s", "Nothing matches.");

    // A press on one of our own items makes it the active item, which would otherwise count as
    // the window not being hovered and close it before the click could choose.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
        !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows |
                                ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
        open_ = false;
    Bevel::Window(Relief::Raised);
}

}  // namespace lumora
