#include "panels/UpdateQuestion.h"

#include <algorithm>

#include "panels/PanelWindow.h"
#include "ui/Bevel.h"
#include "ui/Palette.h"
#include "ui/Scopes.h"
#include "ui/UiFonts.h"
#include "ui/UiKit.h"

namespace lumora {

// [SECTION] Rules

void UpdateQuestion::Answer(UserSettings& settings, bool yes,
                            const std::function<void()>& changed) {
    settings.UpdateAnswer = yes ? "yes" : "no";
    if (!yes) return;
    settings.AutoUpdate = true;
    if (changed) changed();
}

void UpdateQuestion::SettingChanged(UserSettings& settings) {
    if (!settings.UpdateAnswer.empty()) return;
    settings.UpdateAnswer = settings.AutoUpdate ? "yes" : "no";
}

bool UpdateQuestion::Unanswered(const UserSettings& settings) {
    return settings.UpdateAnswer.empty() && !settings.AutoUpdate;
}

bool UpdateQuestion::ShouldAsk(const UserSettings& settings, bool forced, bool maySaveSettings,
                               bool exercise, bool hasServer) {
    return hasServer && (forced || (maySaveSettings && !exercise)) && Unanswered(settings);
}

// [SECTION] Box

UpdateQuestionBox::UpdateQuestionBox() : Answered([](bool) {}), Host(Product::ServerHost()) {}

std::string UpdateQuestionBox::Explanation(const std::string& host) {
    // Only a build without a server has no host, and such a build never asks; a preview or a
    // forced run still reads as a sentence.
    return "Lumora asks " + (host.empty() ? std::string("the maker's server") : host) +
           kExplanationEnd;
}

void UpdateQuestionBox::Draw(float bottom) {
    if (!Visible) return;
    const float s = UiKit::Scale();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float width = PanelSide(std::min(460 * s, display.x - 24 * s));
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, bottom - 16 * s), ImGuiCond_Always,
                            ImVec2(0.5f, 1.0f));
    ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
    PanelWindow window("##update-question", kFlags, ImVec2(12 * s, 10 * s));
    if (!window.Visible()) return;

    {
        ui::ColourScope colour(ImGuiCol_Text, Palette::TextBright);
        ImGui::TextUnformatted(kTitle);
    }
    ImGui::Dummy(ImVec2(0, 2 * s));
    {
        ui::FaceScope face(UiFonts::Current().Sans);
        ui::ColourScope colour(ImGuiCol_Text, Palette::TextDim);
        WrappedLiteral(Explanation(Host));
    }
    ImGui::Dummy(ImVec2(0, 4 * s));

    if (UiKit::Pushed(ImGui::Button("Yes, weekly")) && Answered) Answered(true);
    UiKit::Record("update-question.yes");
    ImGui::SameLine(0, 6 * s);
    if (UiKit::Pushed(ImGui::Button("No, I'll check myself")) && Answered) Answered(false);
    UiKit::Record("update-question.no");

    Bevel::Window(Relief::Raised);
}

}  // namespace lumora
