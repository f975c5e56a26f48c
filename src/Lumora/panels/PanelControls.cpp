#include "panels/PanelControls.h"

#include <string>

#include "panels/PanelWindow.h"
#include "ui/Bevel.h"
#include "ui/Palette.h"
#include "ui/Scopes.h"
#include "ui/UiKit.h"
#include "ui/UiMath.h"

namespace lumora::panel {

std::string RecordName(std::string_view panel, std::string_view id) {
    if (id.starts_with("##")) id.remove_prefix(2);
    std::string name(panel);
    name += '.';
    name += id;
    return name;
}

void RowLabel(std::string_view label, float column) {
    UiKit::RowText(label, ui::Rnd(22 * UiKit::Scale()), Palette::TextBody);
    ImGui::SameLine(column);
}

bool SunkenCheckbox(std::string_view panel, const char* label, bool* value) {
    const UiKit::FrameBox frame = UiKit::NextFrame(ImGui::GetFrameHeight());
    const bool toggled = ImGui::Checkbox(label, value);
    Bevel::Draw(frame.DrawList, frame.Min, frame.Max, Relief::Sunken);
    UiKit::Record(RecordName(panel, label));
    return toggled;
}

bool IntField(std::string_view panel, const char* id, int32_t* value, float width) {
    int v = *value;
    ImGui::SetNextItemWidth(width);
    const bool edited = ImGui::InputInt(id, &v, 0, 0);
    UiKit::ItemRelief(Relief::Sunken);
    UiKit::Record(RecordName(panel, id));
    if (!edited || v == *value) return false;
    *value = v;
    return true;
}

bool Button(std::string_view panel, const char* label) {
    const bool clicked = UiKit::Pushed(ImGui::Button(label));
    UiKit::Record(RecordName(panel, label));
    return clicked;
}

bool SmallButton(std::string_view panel, const char* label) {
    const bool clicked = UiKit::Pushed(ImGui::SmallButton(label));
    UiKit::Record(RecordName(panel, label));
    return clicked;
}

namespace {

// The part of a label that is shown (up to "##").
std::string_view Visible(const char* label) {
    std::string_view v(label);
    if (const size_t hidden = v.find("##"); hidden != std::string_view::npos)
        v = v.substr(0, hidden);
    return v;
}

float ButtonWidth(std::string_view visible) {
    return ImGui::CalcTextSize(visible.data(), visible.data() + visible.size()).x +
           2 * ImGui::GetStyle().FramePadding.x;
}

// The right edge of the content region, in window coordinates.
float ContentRight() {
    return ImGui::GetWindowContentRegionMax().x;
}

}  // namespace

void SameLineIfFits(const char* label) {
    const float lastRight = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    if (lastRight + spacing + ButtonWidth(Visible(label)) <= ContentRight()) ImGui::SameLine();
}

bool WrappingButton(std::string_view panel, const char* label) {
    const std::string_view visible = Visible(label);
    const float room =
        ContentRight() - ImGui::GetCursorPosX() - 2 * ImGui::GetStyle().FramePadding.x;
    if (ButtonWidth(visible) - 2 * ImGui::GetStyle().FramePadding.x <= room)
        return Button(panel, label);
    // Words go on a line while it stays within the room; a word wider than the room alone
    // stands on its own line (and is cut by the button's clipping, as before).
    std::string lines;
    std::string line;
    size_t at = 0;
    while (at < visible.size()) {
        size_t end = visible.find(' ', at);
        if (end == std::string_view::npos) end = visible.size();
        const std::string word(visible.substr(at, end - at));
        const std::string joined = line.empty() ? word : line + " " + word;
        if (!line.empty() && ImGui::CalcTextSize(joined.c_str()).x > room) {
            lines += line + "\n";
            line = word;
        } else {
            line = joined;
        }
        at = end + 1;
    }
    lines += line;
    // The id stays the whole label's, so a click is the same button at every width.
    const std::string shown = lines + "###" + std::string(label);
    const bool clicked = UiKit::Pushed(ImGui::Button(shown.c_str()));
    UiKit::Record(RecordName(panel, label));
    return clicked;
}

void Note(std::string_view text) {
    ui::ColourScope colour(ImGuiCol_Text, Palette::TextDim);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void Heading(std::string_view text) {
    ui::ColourScope colour(ImGuiCol_Text, Palette::TextBody);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void Wrapped(std::string_view text, const ImVec4* colour) {
    // Never through TextWrapped: it formats into a 3 KB buffer and reads "%" as a format, so a
    // long message or a file name with "%" in it would be cut or garbled.
    if (colour == nullptr) {
        WrappedLiteral(text);
        return;
    }
    ui::ColourScope scope(ImGuiCol_Text, *colour);
    WrappedLiteral(text);
}

}  // namespace lumora::panel
