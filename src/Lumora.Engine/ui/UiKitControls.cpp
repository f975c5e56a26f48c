// The kit's controls: icon buttons, segmented controls, the drop-down field and the choice.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "common/Utf8Text.h"
#include "ui/Palette.h"
#include "ui/Scopes.h"
#include "ui/UiFonts.h"
#include "ui/UiKit.h"
#include "ui/UiMath.h"

namespace lumora {

namespace {

float TextWidth(std::string_view text) {
    if (text.empty()) return 0.0f;
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

ImU32 Styled(ImVec4 colour, float alpha = 1.0f) {
    colour.w *= alpha;
    return ImGui::GetColorU32(colour);
}

// Dear ImGui aborts on an item whose id is the window's own, which an empty id at the root of a
// window is: such a control gets a fixed id of its own instead.
const char* ItemId(const std::string& id) {
    return id.empty() ? "##kit" : id.c_str();
}

size_t CodePoints(std::string_view text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++n)
        NextCodePoint(text, i);
    return n;
}

}  // namespace

// [SECTION] Icon button

bool UiKit::IconButton(const std::string& id, UiIcon icon, std::string_view tip, bool enabled,
                       bool on, std::optional<float> size, bool framed, std::string_view detail) {
    const float s = Scale();
    float side = size.value_or(ui::Rnd(22 * s));
    // Dear ImGui refuses a zero-sized button: an unusable size falls back to the default.
    if (!std::isfinite(side)) side = ui::Rnd(22 * s);
    side = std::max(side, 1.0f);

    bool clicked = false;
    bool hovered = false;
    bool pressed = false;
    {
        ui::DisabledScope disabled(!enabled);
        clicked = ImGui::InvisibleButton(ItemId(id), ImVec2(side, side));
        hovered = ImGui::IsItemHovered();
        pressed = Pressed();
    }
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const bool sunk = Sunken(enabled, pressed, on);
    const bool hot = enabled && hovered;

    if (framed || sunk || hot) {
        const int32_t state = FaceOf(enabled, hovered, pressed, on);
        drawList->AddRectFilled(min, max, Styled(Face(state), sunk || hot ? 1.0f : 0.92f));
        const Relief relief = framed ? (sunk ? Relief::Sunken : Relief::Raised)
                                     : (sunk ? Relief::SoftSunken : Relief::SoftRaised);
        Bevel::Draw(drawList, min, max, relief);
    }

    const float l = sunk ? Bevel::Line() : 0.0f;
    const ImVec2 centre((min.x + max.x) / 2 + l, (min.y + max.y) / 2 + l);
    const ImVec4& colour = !enabled          ? Palette::TextOff
                           : (on || hovered) ? Palette::TextBright
                                             : Palette::TextBody;
    DrawIcon(drawList, icon, centre, side / 2, Styled(colour));

    Record(id);
    Tip(tip, detail);
    return clicked && enabled;
}

// [SECTION] Segmented control

float UiKit::SegmentWidth(std::span<const std::string> labels) {
    const float s = Scale();
    float width = 2 * s;
    for (const std::string& label : labels)
        width += TextWidth(label) + 14 * s;
    return width;
}

int32_t UiKit::Segmented(const std::string& id, std::span<const std::string> labels,
                         int32_t selected, std::optional<std::span<const std::string>> tips,
                         bool enabled, std::string_view recordName) {
    // Checked before anything is pushed or drawn, so a caller error leaves the frame intact.
    if (tips && tips->size() < labels.size()) {
        throw std::out_of_range("Segmented: fewer tips than labels");
    }
    const float s = Scale();
    const float l = Bevel::Line();
    ui::IdScope scope(id);
    const float h = ui::Rnd(22 * s);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float offset = ui::Rnd((h - ImGui::GetTextLineHeight()) / 2);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    float x = p.x + s;
    int32_t result = selected;

    for (size_t i = 0; i < labels.size(); ++i) {
        const std::string& label = labels[i];
        const auto index = static_cast<int32_t>(i);
        const float w = TextWidth(label) + 14 * s;
        ImGui::SetCursorScreenPos(ImVec2(x, p.y));
        bool clicked = false;
        bool hovered = false;
        bool pressed = false;
        {
            // The index keeps two equal labels apart.
            ui::IdScope item(index);
            ui::DisabledScope disabled(!enabled);
            clicked = ImGui::InvisibleButton(label.c_str(), ImVec2(w, h));
            hovered = enabled && ImGui::IsItemHovered();
            pressed = enabled && Pressed();
        }
        const bool down = selected == index || pressed;
        if (tips) Tip((*tips)[i], {});
        if (!recordName.empty()) Record(std::string(recordName) + "." + std::to_string(i));

        const ImVec2 min(x, p.y);
        const ImVec2 max(x + w, p.y + h);
        const int32_t state = !enabled ? 0 : down ? 2 : hovered ? 1 : 0;
        drawList->AddRectFilled(min, max, Styled(Face(state)));
        Bevel::Draw(drawList, min, max, down ? Relief::Sunken : Relief::Raised);
        const ImVec4& colour = !enabled            ? Palette::TextOff
                               : selected == index ? Palette::TextBright
                               : hovered           ? Palette::TextBody
                                                   : Palette::TextDim;
        const float shift = down ? l : 0.0f;
        drawList->AddText(ImVec2(x + 7 * s + shift, p.y + offset + shift), Styled(colour),
                          label.data(), label.data() + label.size());
        if (clicked && enabled) result = index;
        x += w;
    }

    ImGui::SetCursorScreenPos(p);
    ImGui::Dummy(ImVec2(SegmentWidth(labels), h));
    return result;
}

// [SECTION] Field and choice

bool UiKit::Field(const std::string& id, std::string_view text, float width,
                  std::optional<ImVec4> textColour, std::optional<ImVec4> swatch,
                  std::string_view tooltip) {
    const float s = Scale();
    const float l = Bevel::Line();
    const float h = ui::Rnd(22 * s);
    const float inner = h - 4 * l;
    const float sw = swatch ? 11 * s : 0.0f;
    const float aw = 3 * s + h - 2 * l;

    const std::string shown = FitStart(text, std::max(30 * s, width - 7 * s - sw - aw));
    const float fw = TextWidth(shown) + 7 * s + sw + aw;

    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(ItemId(id), ImVec2(std::max(1.0f, fw), h));
    const bool hovered = ImGui::IsItemHovered();
    const bool pressed = Pressed();

    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 max(p.x + fw, p.y + h);
    drawList->AddRectFilled(p, max, Styled(Palette::Well));
    Bevel::Draw(drawList, p, max, Relief::Sunken);

    const ImVec2 arrowMin(p.x + fw - 2 * l - inner, p.y + 2 * l);
    const ImVec2 arrowMax(p.x + fw - 2 * l, p.y + h - 2 * l);
    drawList->AddRectFilled(arrowMin, arrowMax,
                            Styled(hovered ? Palette::FaceHover : Palette::FaceIdle));
    Bevel::Draw(drawList, arrowMin, arrowMax, pressed ? Relief::Sunken : Relief::Raised);

    if (swatch) {
        const ImVec2 c(p.x + 10 * s, p.y + h / 2);
        drawList->AddRectFilled(ImVec2(c.x - 3 * s, c.y - 3 * s), ImVec2(c.x + 3 * s, c.y + 3 * s),
                                Styled(*swatch));
    }
    if (!shown.empty()) {
        drawList->AddText(
            ImVec2(p.x + 7 * s + sw, p.y + ui::Rnd((h - ImGui::GetTextLineHeight()) / 2)),
            Styled(textColour.value_or(Palette::TextBody)), shown.data(),
            shown.data() + shown.size());
    }
    const float shift = pressed ? l : 0.0f;
    const ImVec2 arrowCentre((arrowMin.x + arrowMax.x) / 2 + shift,
                             (arrowMin.y + arrowMax.y) / 2 + shift);
    DrawIcon(drawList, UiIcon::Down, arrowCentre, 9 * s,
             Styled(hovered ? Palette::TextBright : Palette::TextBody));

    // A cut text shows whole on the marker.
    Tip(tooltip.empty() ? text : tooltip, {});
    return clicked;
}

float UiKit::ChoiceWidth(std::string_view prefix, std::span<const std::string> labels) {
    const float s = Scale();
    // The longest label by characters, the first of equals.
    std::string_view longest;
    size_t longestCount = 0;
    for (const std::string& label : labels) {
        const size_t count = CodePoints(label);
        if (longest.data() == nullptr || count > longestCount) {
            longest = label;
            longestCount = count;
        }
    }
    std::string widest(prefix);
    widest += longest;
    return ui::Rnd(22 * s) + TextWidth(widest) + 20 * s;
}

int32_t UiKit::Choice(const std::string& id, std::string_view prefix,
                      std::span<const std::string> labels, int32_t selected,
                      std::span<const std::string> details, std::string_view recordName) {
    if (labels.empty()) throw std::out_of_range("Choice: no labels");
    if (details.size() < labels.size())
        throw std::out_of_range("Choice: fewer details than labels");
    const float s = Scale();
    const auto last = static_cast<int32_t>(labels.size() - 1);
    const auto k = static_cast<size_t>(std::clamp(selected, 0, last));
    const std::string popup = id + "-choice";

    std::string current(prefix);
    current += labels[k];
    if (Field(id, current, ChoiceWidth(prefix, labels), std::nullopt, std::nullopt, details[k])) {
        ImGui::OpenPopup(popup.c_str());
    }
    if (!recordName.empty()) Record(recordName);

    int32_t result = selected;
    ui::FaceScope face(UiFonts::Current().Sans);
    if (ImGui::BeginPopup(popup.c_str())) {
        struct EndPopup {
            ~EndPopup() { ImGui::EndPopup(); }
        } endPopup;
        for (size_t i = 0; i < labels.size(); ++i) {
            const auto index = static_cast<int32_t>(i);
            const std::string item = labels[i] + "##" + id + std::to_string(i);
            if (ImGui::Selectable(item.c_str(), index == selected)) result = index;
            if (!recordName.empty()) Record(std::string(recordName) + "." + std::to_string(i));
            ImGui::SameLine(90 * s);
            ImGui::TextDisabled("%s", details[i].c_str());
        }
        Bevel::Window(Relief::Raised);
    }
    return result;
}

}  // namespace lumora
