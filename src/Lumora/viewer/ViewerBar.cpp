// The viewer window's interface pass: the empty screen, the bar along the top (menu titles,
// navigation, tool buttons, the status text with toasts, the zoom controls) and the panels on
// top of it, in drawing order.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "browse/ImageSession.h"
#include "panels/AboutBox.h"
#include "panels/CommandBox.h"
#include "panels/EditPanel.h"
#include "panels/ExportPanel.h"
#include "panels/GridView.h"
#include "panels/KeyList.h"
#include "panels/MenuBar.h"
#include "panels/PackPanel.h"
#include "panels/ReportsPanel.h"
#include "panels/SettingsPanel.h"
#include "panels/UpdateQuestion.h"
#include "ui/Bevel.h"
#include "ui/Palette.h"
#include "ui/Scopes.h"
#include "ui/UiFonts.h"
#include "ui/UiKit.h"
#include "viewer/ViewerAppCommands.h"
#include "viewer/ViewerEdit.h"
#include "viewer/ViewerExport.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerInspection.h"
#include "viewer/ViewerLook.h"
#include "viewer/ViewerPlacement.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

namespace {

// Interface sizes: a multiple of the scale, halves to even.
float Rnd(float v) {
    return std::nearbyint(v);
}

// A tooltip with the whole text while the last item is hovered, wrapped as the kit's tips are.
void WholeTextTip(const std::string& text) {
    if (!ImGui::IsItemHovered()) return;
    ui::FaceScope face(UiFonts::Current().Sans);
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 36);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    Bevel::Window(Relief::Raised);
    ImGui::EndTooltip();
}

// A sentence the bar had to cut, whole and wrapped to the window's width, in a strip just below
// the bar: the part of a failure that says what to do is at its end, and a tooltip needs the
// pointer to find it. The strip takes no input, so the picture under it still pans and zooms.
// `over` names a window that stands where the picture would (the thumbnail grid): the strip is
// drawn just in front of it.
void WholeSentenceStrip(const std::string& text, float top, float width,
                        const char* over = nullptr) {
    const float s = UiKit::Scale();
    const ImVec2 padding(std::round(4 * s), std::round(3 * s));
    const float wrap = std::max(1.0f, width - 2 * padding.x);
    const float height = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap).y;
    ImGui::SetNextWindowPos(ImVec2(0, top));
    ImGui::SetNextWindowSize(ImVec2(width, height + 2 * padding.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav;
    ImGui::Begin("bar.whole", nullptr, flags);
    // Behind every panel, as the bar is: a toast arriving while the command box or a panel is
    // open must not cover it. Yet in front of the grid, which covers the whole picture area and
    // so hid every sentence the grid's bar leaves to the strip.
    ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow());
    if (over)
        if (ImGuiWindow* under = ImGui::FindWindowByName(over))
            ImGui::BringWindowToDisplayBack(under);
    {
        const ui::ColourScope colour(ImGuiCol_Text, Palette::TextBody);
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopTextWrapPos();
    }
    UiKit::Record("bar.whole");
    Bevel::Window(Relief::SoftRaised);
    ImGui::End();
    ImGui::PopStyleVar();
}

std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

// [SECTION] Texts

namespace {

// The status text before the look badges.
std::string StatusWithoutBadges(const ViewerWindow::StatusFacts& facts) {
    // The grid tells the folder, its size and the selection instead of one picture's details.
    if (facts.Grid) {
        const std::string folder =
            facts.Path ? ViewerWindow::DisplayName(
                             std::filesystem::path(*facts.Path).parent_path().string())
                       : std::string();
        return folder + "   " + std::to_string(facts.Count) + " pictures   " +
               std::to_string(facts.Selected) + " selected   (Ctrl+wheel changes the size)";
    }
    if (facts.Toast) return *facts.Toast;
    std::string position;
    if (facts.Count > 0)
        position = std::to_string(facts.Index + 1) + "/" + std::to_string(facts.Count) + "  ";
    const std::string name = facts.Path ? ViewerWindow::DisplayName(*facts.Path) : std::string();
    std::string detail;
    if (facts.ErrorText) {
        detail = *facts.ErrorText;
    } else if (facts.Image) {
        const DecodedImage& i = *facts.Image;
        detail = std::to_string(i.SourceWidth()) + " x " + std::to_string(i.SourceHeight());
        if (i.IsReduced())
            detail +=
                " (showing " + std::to_string(i.Width()) + " x " + std::to_string(i.Height()) + ")";
    }
    return Trim(position + name + "   " + detail);
}

}  // namespace

std::string ViewerWindow::StatusText(const StatusFacts& facts) {
    // The badges say how the picture is shown (an exposure, one channel): a toast about
    // something else must not hide them, or the picture seems to have changed.
    return StatusWithoutBadges(facts) + facts.Badges;
}

std::string ViewerWindow::ZoomText(bool picture, float zoom) {
    if (!picture || !std::isfinite(zoom)) return "\xE2\x80\x94";  // an em dash
    return std::to_string(std::lround(static_cast<double>(zoom) * 100.0)) + "%";
}

// [SECTION] Interface pass

void ViewerWindow::DrawUi() {
    UiKit::SetScale(Scale);
    DrawEmptyScreen();
    Files->DrawGrid();
    if (!Files->GridShown) Files->DrawFilmstrip();
    DrawBar();
    Editor->DrawEdit();
    Inspect->DrawCompare();
    Look->DrawProbeBar();
    Inspect->DrawHistogram();
    Inspect->DrawInfo();
    if (CommandBox) CommandBox->Draw();
    if (KeyList) KeyList->Draw();
    if (AppCommands->SettingsPanel) AppCommands->SettingsPanel->Draw();
    Prompt.Draw();
    if (AppCommands->About) AppCommands->About->Draw();
    if (Export->ExportPanel) Export->ExportPanel->Draw();
    if (Export->PackPanel) Export->PackPanel->Draw();
    if (AppCommands->ReportsPanel) AppCommands->ReportsPanel->Draw();
    if (AppCommands->UpdateBox)
        AppCommands->UpdateBox->Draw(static_cast<float>(ClientHeight) - Files->StripHeight() -
                                     Look->ProbeHeight());
    if (Menu) {
        // The prompt holds the keyboard: no menu stays open behind it.
        if (Prompt.IsOpen()) Menu->Close();
        Menu->DrawPopup(BarVisible);
    }
}

void ViewerWindow::DrawBar() {
    if (!BarVisible) return;
    const float s = UiKit::Scale();
    const float b = Rnd(22 * s), g = Rnd(2 * s), gap = 8 * s;
    const float width = ImGui::GetIO().DisplaySize.x;
    const float right = 16 * s + 6 * b + Rnd(50 * s) + 6 * g;
    const float tools = 20 * s + 8 * b + 8 * g;

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, BarHeight()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(Rnd(4 * s), Rnd(2 * s)));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(g, g));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("bar", nullptr, flags);
    ImGui::SetCursorPosY(g);

    if (Menu) {
        Menu->DrawTitles(b);
        ImGui::SameLine(0, gap);
    }
    const bool several = Session && Session->Count() > 1;
    const bool wrap = Session && Session->Wrap().load();
    if (UiKit::IconButton("prev", UiIcon::Previous, "Previous picture", several, false, b, true,
                          "Left") &&
        Session)
        Session->Move(-1, wrap);
    ImGui::SameLine();
    if (UiKit::IconButton("next", UiIcon::Next, "Next picture", several, false, b, true, "Right") &&
        Session)
        Session->Move(+1, wrap);

    const float titles = Menu ? Menu->TitlesWidth() : 0.0f;
    if (width - titles - right - 2 * b - tools > 260 * s) DrawToolButtons(b, g);

    ImGui::SameLine(0, gap);
    StatusFacts facts;
    if (Session) {
        facts.Index = Session->Index();
        facts.Count = Session->Count();
    }
    facts.Path = CurrentPath;
    facts.Toast = Toast;
    facts.ErrorText = ErrorText;
    facts.Image = CurrentImage;
    facts.Grid = Files->GridShown;
    if (Files->GridShown && Files->Grid)
        facts.Selected = Files->Grid->Selection().Selected().Size();
    const float room = std::max(0.0f, (width - Rnd(4 * s)) - right - ImGui::GetCursorPosX() - gap);
    facts.Badges = Look->LookBadges();
    const std::string status = StatusText(facts);
    const std::string shown = UiKit::Fit(status, room);
    UiKit::RowText(shown, b, Palette::TextBody);
    UiKit::Record("bar.status");
    // A narrow bar cuts a long failure ("The file is incomplet..."): the whole sentence is
    // read in a tooltip over the text.
    if (shown != status) WholeTextTip(status);

    // The right group, on the same row.
    ImGui::SameLine(width - Rnd(4 * s) - right);
    const bool picture = CurrentImage != nullptr;
    const bool zoomable = picture && !Files->GridShown;
    if (UiKit::IconButton("grid", UiIcon::Grid, "Thumbnail grid of this folder",
                          Session && Session->Count() > 0, Files->GridShown, b, true, "Ctrl+G"))
        Files->ToggleGrid();
    ImGui::SameLine(0, gap);
    if (UiKit::IconButton("fit", UiIcon::Fit, "Fit the picture to the window", zoomable,
                          View.Mode == FitMode::FitDown, b, true, "F"))
        View.Mode = FitMode::FitDown;
    ImGui::SameLine();
    const bool actual = View.Mode == FitMode::Manual && std::fabs(View.Zoom - 1.0f) < 0.001f;
    if (UiKit::IconButton("actual", UiIcon::ActualSize, "Actual size (1:1)", zoomable, actual, b,
                          true, "1"))
        ToggleActualSize(std::nullopt);
    ImGui::SameLine(0, gap);
    if (UiKit::IconButton("zoom-out", UiIcon::ZoomOut, "Zoom out", zoomable, false, b, true, "-"))
        StepZoom(false);
    ImGui::SameLine(0, 0);
    {
        const float field = Rnd(50 * s);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(field, b));
        const std::string text = ZoomText(picture, View.Zoom);
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        ImGui::GetWindowDrawList()->AddText(
            ImVec2(at.x + Rnd((field - size.x) / 2),
                   at.y + Rnd((b - ImGui::GetTextLineHeight()) / 2)),
            Palette::Packed(Palette::TextBright), text.c_str());
    }
    ImGui::SameLine(0, 0);
    if (UiKit::IconButton("zoom-in", UiIcon::ZoomIn, "Zoom in", zoomable, false, b, true, "+"))
        StepZoom(true);
    ImGui::SameLine(0, gap);
    if (UiKit::IconButton("fullscreen", UiIcon::Fullscreen, "Full screen", true,
                          Placement->Fullscreen, b, true, "F11"))
        Placement->ToggleFullscreen();

    Bevel::Window(Relief::SoftRaised);
    ImGui::End();
    ImGui::PopStyleVar(2);

    // Ordinary text (a long name, the size) may stay cut; a toast or a failure may not. The
    // grid's status tells the folder and the selection and never a toast, so there every toast
    // (what came of Ctrl+E or Open with, a delete) stands in the strip.
    const std::optional<std::string>& sentence = Toast ? Toast : ErrorText;
    if (Files->GridShown) {
        if (Toast) WholeSentenceStrip(*Toast, BarHeight(), width, GridView::kWindowName);
    } else if (shown != status && sentence) {
        WholeSentenceStrip(*sentence, BarHeight(), width);
    }
}

void ViewerWindow::DrawToolButtons(float b, float g) {
    const float gap = 8 * UiKit::Scale();
    auto run = [this](std::string_view id) {
        if (const CommandRegistry::CommandPtr command = Commands.Find(id)) {
            CommandRegistry::Run(*command);
            Wake(1);
        }
    };
    const bool picture = CurrentImage != nullptr;
    ImGui::SameLine(0, gap);
    if (UiKit::IconButton("open", UiIcon::Folder, "Open a picture", true, false, b, true, "Ctrl+O"))
        run("open");
    ImGui::SameLine();
    if (UiKit::IconButton("save-as", UiIcon::Save, "Save as or convert", picture, false, b, true,
                          "Ctrl+S"))
        run("save-as");
    for (size_t i = 0; i < ViewerEdit::EditTool.size(); ++i) {
        const lumora::EditTool& tool = ViewerEdit::EditTool[i];
        ImGui::SameLine(0, i < 2 ? gap : g);
        const bool pressed =
            Editor->EditOpen() && Editor->EditPanel->Tab == tool.Tab &&
            (tool.Tab != lumora::EditPanel::Shape || tool.Crop == Editor->CropActive());
        if (UiKit::IconButton(std::string(tool.Id), tool.Icon, tool.Title,
                              picture && !Files->GridShown, pressed, b, true, tool.KeyName))
            run(tool.Id);
    }
}

void ViewerWindow::DrawEmptyScreen() {
    if (CurrentImage || CurrentPath || Files->GridShown) return;
    const float s = UiKit::Scale();
    const SizeF viewport = Viewport();
    ImFont* font = UiFonts::Current().Sans ? UiFonts::Current().Sans : ImGui::GetFont();
    const float fontSize = font->FontSize;
    const float centre = Rnd(BarHeight() + viewport.Height / 2);
    const float room = std::max(0.0f, viewport.Width - 24 * s);
    const float lineHeight = fontSize + ImGui::GetStyle().ItemSpacing.y;
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    const ImU32 colour = Palette::Packed(Palette::TextDim);
    auto line = [&](const std::string& text, float top) {
        ImGui::PushFont(font);
        const std::string shown = UiKit::Fit(text, room);
        const float w = ImGui::CalcTextSize(shown.c_str()).x;
        ImGui::PopFont();
        list->AddText(font, fontSize, ImVec2(Rnd((viewport.Width - w) / 2), top), colour,
                      shown.c_str());
    };
    line("No picture open", centre - lineHeight);
    line("Drop a picture here or press Ctrl+O to open one \xC2\xB7 Ctrl+V pastes", centre + 2 * s);
}

}  // namespace lumora
