#include "ui/Bevel.h"

#include <cmath>

#include "ui/Palette.h"
#include "ui/PerContext.h"
#include "ui/UiMath.h"

namespace lumora {

namespace {

ui::PerContext<float>& Lines() {
    static ui::PerContext<float> table;
    return table;
}

}  // namespace

float Bevel::Line() {
    float line = 1.0f;
    if (ImGuiContext* context = ImGui::GetCurrentContext()) Lines().TryGet(context, line);
    return line;
}

void Bevel::SetScale(float scale) {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr) return;
    const float line = std::isfinite(scale) ? std::max(1.0f, std::floor(scale + 0.25f)) : 1.0f;
    Lines().Get(context) = line;
}

void Bevel::Ring(ImDrawList* drawList, ImVec2 min, ImVec2 max, ImU32 topLeft, ImU32 bottomRight) {
    const float l = Line();
    // Written as "fits" so that a NaN corner also draws nothing.
    if (drawList == nullptr || !(max.x - min.x >= 2 * l && max.y - min.y >= 2 * l)) return;
    drawList->AddRectFilled(ImVec2(min.x, min.y), ImVec2(max.x - l, min.y + l), topLeft);
    drawList->AddRectFilled(ImVec2(min.x, min.y + l), ImVec2(min.x + l, max.y - l), topLeft);
    drawList->AddRectFilled(ImVec2(min.x, max.y - l), ImVec2(max.x, max.y), bottomRight);
    drawList->AddRectFilled(ImVec2(max.x - l, min.y), ImVec2(max.x, max.y - l), bottomRight);
}

void Bevel::Draw(ImDrawList* drawList, ImVec2 min, ImVec2 max, Relief relief) {
    min = ui::Rnd(min);
    max = ui::Rnd(max);
    const float l = Line();
    const ImVec2 innerMin(min.x + l, min.y + l);
    const ImVec2 innerMax(max.x - l, max.y - l);
    const ImU32 light = ImGui::GetColorU32(Palette::BevelLight);
    const ImU32 mid = ImGui::GetColorU32(Palette::BevelMid);
    const ImU32 dark = ImGui::GetColorU32(Palette::BevelDark);
    const ImU32 black = ImGui::GetColorU32(Palette::BevelBlack);
    switch (relief) {
        case Relief::Raised:
            Ring(drawList, min, max, light, black);
            Ring(drawList, innerMin, innerMax, mid, dark);
            break;
        case Relief::Sunken:
            Ring(drawList, min, max, dark, light);
            Ring(drawList, innerMin, innerMax, black, mid);
            break;
        case Relief::SoftRaised:
            Ring(drawList, min, max, light, black);
            break;
        case Relief::SoftSunken:
            Ring(drawList, min, max, black, light);
            break;
    }
}

void Bevel::Etched(ImDrawList* drawList, ImVec2 start, float width) {
    if (drawList == nullptr) return;
    start = ui::Rnd(start);
    const float l = Line();
    drawList->AddRectFilled(start, ImVec2(start.x + width, start.y + l),
                            ImGui::GetColorU32(Palette::BevelBlack));
    drawList->AddRectFilled(ImVec2(start.x, start.y + l), ImVec2(start.x + width, start.y + 2 * l),
                            ImGui::GetColorU32(Palette::BevelMid));
}

void Bevel::Window(Relief relief) {
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const ImVec2 min(std::ceil(pos.x), std::ceil(pos.y));
    const ImVec2 max(std::floor(pos.x + size.x), std::floor(pos.y + size.y));
    drawList->PushClipRect(min, max, false);
    Draw(drawList, min, max, relief);
    drawList->PopClipRect();
}

void Bevel::ForgetContext(ImGuiContext* context) {
    Lines().Forget(context);
}

}  // namespace lumora
