#include "ui/UiTheme.h"

#include <algorithm>
#include <cmath>

#include "ui/Palette.h"
#include "ui/PerContext.h"
#include "ui/UiMath.h"

namespace lumora {

namespace {

ui::PerContext<ImGuiStyle>& Bases() {
    static ui::PerContext<ImGuiStyle> table;
    return table;
}

void SetColours(ImGuiStyle& style) {
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = Palette::TextBody;
    c[ImGuiCol_TextDisabled] = Palette::TextDim;
    c[ImGuiCol_WindowBg] = Palette::WindowBack;
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = Palette::FaceIdle;
    c[ImGuiCol_Border] = Palette::BevelMid;
    c[ImGuiCol_FrameBg] = Palette::Well;
    c[ImGuiCol_FrameBgHovered] = Palette::Rgb(18, 22, 27);
    c[ImGuiCol_FrameBgActive] = Palette::FaceActive;
    c[ImGuiCol_TitleBgActive] = Palette::FaceIdle;
    c[ImGuiCol_ScrollbarBg] = Palette::Rgb(10, 12, 15);
    c[ImGuiCol_ScrollbarGrab] = Palette::Rgb(91, 103, 114);
    c[ImGuiCol_ScrollbarGrabHovered] = Palette::BevelLight;
    c[ImGuiCol_ScrollbarGrabActive] = Palette::TextBright;
    c[ImGuiCol_CheckMark] = Palette::TextBright;
    c[ImGuiCol_SliderGrab] = Palette::Rgb(91, 103, 114);
    c[ImGuiCol_SliderGrabActive] = Palette::TextBright;
    c[ImGuiCol_Button] = Palette::FaceIdle;
    c[ImGuiCol_Header] = Palette::FaceIdle;
    c[ImGuiCol_ButtonHovered] = Palette::FaceHover;
    c[ImGuiCol_HeaderHovered] = Palette::FaceHover;
    c[ImGuiCol_ButtonActive] = Palette::FaceActive;
    c[ImGuiCol_HeaderActive] = Palette::FaceActive;
    c[ImGuiCol_Separator] = Palette::BevelBlack;
    c[ImGuiCol_TabHovered] = Palette::Rgb(26, 32, 39);
    c[ImGuiCol_Tab] = Palette::FaceIdle;
    // Dear ImGui 1.86 calls the selected tab's colour TabActive.
    c[ImGuiCol_TabActive] = Palette::FaceActive;
    c[ImGuiCol_TableHeaderBg] = Palette::TableHeader;
    c[ImGuiCol_TableBorderStrong] = Palette::TableBorder;
    c[ImGuiCol_TableBorderLight] = Palette::TableLine;
    c[ImGuiCol_TableRowBgAlt] = Palette::Rgb(7, 9, 11);
    c[ImGuiCol_TextSelectedBg] = Palette::Rgb(43, 74, 110);
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.5f);
}

}  // namespace

void UiTheme::Apply(float scale) {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr) return;
    scale = ui::SanitizeScale(scale);

    ImGuiStyle& current = ImGui::GetStyle();
    ImGuiStyle base;
    if (!Bases().TryGet(context, base)) {
        base = current;
        Bases().Get(context) = base;
    }

    ImGuiStyle style = base;
    ImGui::StyleColorsDark(&style);
    style.WindowMinSize = ImVec2(1, 1);
    style.WindowRounding = 0;
    style.ChildRounding = 0;
    style.FrameRounding = 0;
    style.PopupRounding = 0;
    style.GrabRounding = 0;
    style.ScrollbarRounding = 0;
    style.TabRounding = 0;
    style.WindowPadding = ImVec2(8, 6);
    style.FramePadding = ImVec2(7, 3);
    style.ItemSpacing = ImVec2(6, 4);
    style.ItemInnerSpacing = ImVec2(5, 3);
    style.CellPadding = ImVec2(6, 2);
    style.IndentSpacing = 12;
    style.ScrollbarSize = 14;
    style.GrabMinSize = 8;
    style.WindowBorderSize = 0;
    style.ChildBorderSize = 0;
    style.PopupBorderSize = 1;
    style.FrameBorderSize = 0;
    SetColours(style);
    // A click on a scrollbar track jumps there: Dear ImGui 1.86 has no paging by track clicks,
    // so there is nothing to switch off.

    style.ScaleAllSizes(scale);
    style.WindowMinSize.x = std::max(style.WindowMinSize.x, 1.0f);
    style.WindowMinSize.y = std::max(style.WindowMinSize.y, 1.0f);
    current = style;
}

void UiTheme::FitControls(float fontSize, float scale) {
    if (ImGui::GetCurrentContext() == nullptr) return;
    scale = ui::SanitizeScale(scale);
    if (!std::isfinite(fontSize) || fontSize <= 0) return;
    ImGuiStyle& style = ImGui::GetStyle();
    style.FramePadding.y = std::max(ui::Rnd(scale), (ui::Rnd(22 * scale) - fontSize) / 2);
}

void UiTheme::ForgetContext(ImGuiContext* context) {
    Bases().Forget(context);
}

}  // namespace lumora
