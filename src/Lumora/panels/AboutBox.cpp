#include "panels/AboutBox.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "base/Product.h"
#include "panels/AboutCredits.h"
#include "panels/PanelWindow.h"
#include "ui/Bevel.h"
#include "ui/Palette.h"
#include "ui/Scopes.h"
#include "ui/UiFonts.h"
#include "ui/UiKit.h"
#include "ui/UiMath.h"

namespace lumora {

namespace {

constexpr int kEnter = 13;
constexpr int kEscape = 27;

const ImVec4 kTitle = Palette::Rgb(232, 236, 239);
const ImVec4 kCredits = Palette::Rgb(125, 137, 146);
const ImVec4 kLink = Palette::Rgb(90, 167, 255);
const ImVec4 kLinkHovered = Palette::Rgb(232, 236, 239);

void Literal(std::string_view text) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

}  // namespace

AboutBox::AboutBox()
    : Version([] { return std::string(); }),
      OpenSite([] {}),
      OpenLicences([] {}),
      SiteAddress(Product::WebAddress()) {}

bool AboutBox::OnKey(int virtualKey) {
    if (!IsOpen || (virtualKey != kEnter && virtualKey != kEscape)) return false;
    IsOpen = false;
    return true;
}

void AboutBox::Draw() {
    if (!IsOpen) return;
    const float s = UiKit::Scale();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float width = PanelSide(std::min(460 * s, display.x - 24 * s));
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // Height 0: fitted to the content every frame (always auto-resize), the width held.
    ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
    PanelWindow window("##about", kPanelFlags | ImGuiWindowFlags_AlwaysAutoResize,
                       ImVec2(14 * s, 12 * s));
    if (!window.Visible()) return;

    {
        ui::FaceScope face(UiFonts::Current().Strong);
        ui::ColourScope colour(ImGuiCol_Text, kTitle);
        Literal("Lumora " + (Version ? Version() : std::string()));
    }
    UiKit::Separator();
    ImGui::Dummy(ImVec2(0, 2 * s));
    DrawLink();
    ImGui::Dummy(ImVec2(0, 6 * s));
    {
        ui::FaceScope face(UiFonts::Current().Sans);
        {
            ui::ColourScope colour(ImGuiCol_Text, kCredits);
            WrappedLiteral(AboutCreditLine());
        }
        ImGui::Dummy(ImVec2(0, 6 * s));
        WrappedLiteral(kGreeting);
    }

    ImGui::Dummy(ImVec2(0, 8 * s));
    const ImGuiStyle& style = ImGui::GetStyle();
    const float row = ImGui::CalcTextSize("Licences...").x + ImGui::CalcTextSize("Close").x +
                      4 * style.FramePadding.x + 6 * s;
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowWidth() - 14 * s - row));
    if (UiKit::Pushed(ImGui::Button("Licences...")) && OpenLicences) OpenLicences();
    UiKit::Tip("Opens the folder with the licence texts of everything Lumora uses");
    UiKit::Record("about.licences");
    ImGui::SameLine(0, 6 * s);
    if (UiKit::Pushed(ImGui::Button("Close"))) IsOpen = false;
    UiKit::Tip("Close", "Esc");
    UiKit::Record("about.close");

    Bevel::Window(Relief::Raised);
}

void AboutBox::DrawLink() {
    if (SiteAddress.empty()) {
        // No server in this build: the maker's name without the dot that would follow a link.
        Literal(std::string_view(kMaker).substr(4));
        return;
    }
    const float s = UiKit::Scale();
    const std::string text = Product::WithoutScheme(SiteAddress);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    const bool clicked =
        ImGui::InvisibleButton("##site", ImVec2(std::max(1.0f, size.x), std::max(1.0f, size.y)));
    const bool hovered = ImGui::IsItemHovered();
    UiKit::Record("about.site");
    if (hovered) {
        ImGui::BeginTooltip();
        struct EndTooltip {
            ~EndTooltip() { ImGui::EndTooltip(); }
        } end;
        Literal("Opens " + SiteAddress + " in your browser");
    }

    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImU32 colour = Palette::Packed(hovered ? kLinkHovered : kLink, ImGui::GetStyle().Alpha);
    drawList->AddText(at, colour, text.data(), text.data() + text.size());
    if (hovered) {
        const float top = ui::Rnd(at.y + size.y);
        drawList->AddRectFilled(ImVec2(at.x, top),
                                ImVec2(at.x + size.x, top + std::max(1.0f, ui::Rnd(s))), colour);
    }
    ImGui::SameLine(0, 0);
    Literal(kMaker);

    if (clicked && OpenSite) OpenSite();
}

}  // namespace lumora
