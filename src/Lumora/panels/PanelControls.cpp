#include "panels/PanelControls.h"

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
