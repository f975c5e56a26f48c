// The one-time question "Check for new versions once a week?": UpdateQuestion holds the rules
// that turn an answer, or a change of the weekly-check setting made before answering, into the
// settings fields UpdateAnswer and AutoUpdate, and when the question is asked at all;
// UpdateQuestionBox draws it and reports which button was pressed. The window decides when the
// box is visible, saves the settings and starts the first check. UI thread only.
#pragma once

#include <imgui.h>

#include <functional>
#include <string>

#include "base/Product.h"
#include "base/UserSettings.h"

namespace lumora {

class UpdateQuestion {
public:
    // Records the answer: "yes" also turns the weekly check on and then calls `changed` once;
    // "no" leaves AutoUpdate as it was and calls nothing.
    static void Answer(UserSettings& settings, bool yes, const std::function<void()>& changed);
    // After the weekly-check switch changed elsewhere (the settings panel): while unanswered,
    // the switch's state becomes the answer. A recorded answer is never rewritten; from then on
    // the setting itself is what counts.
    static void SettingChanged(UserSettings& settings);
    // Nothing answered and the weekly check off: the only state in which the question exists.
    static bool Unanswered(const UserSettings& settings);
    // Whether a window shows the question at start: `forced` (LUMORA_ASK_UPDATES is "1"), or a
    // run that may save its settings and is no exercise run (LUMORA_EXERCISE "1"); and only
    // while Unanswered. A build without a server never asks: there is nothing to ask about.
    static bool ShouldAsk(const UserSettings& settings, bool forced, bool maySaveSettings,
                          bool exercise, bool hasServer = Product::HasServer());
};

class UpdateQuestionBox {
public:
    UpdateQuestionBox();

    // Draws the box while Visible, its lower edge 16 s above `bottom` (window pixels: the lower
    // edge of the picture area), centred. It takes no focus when it appears, so keys keep going
    // to the picture. Nothing is drawn or called while not Visible.
    void Draw(float bottom);

    // Set and cleared by the owner, never by the box.
    bool Visible = false;
    // true for "Yes, weekly", false for "No, I'll check myself".
    std::function<void(bool yes)> Answered;
    // The host named in the explanation: the build's server, not LUMORA_UPDATE_SERVER, which only
    // testers set.
    std::string Host;

    // No title bar, resize, move, scroll bar or collapse; auto-resize, no saved settings, no
    // focus on appearing.
    static constexpr ImGuiWindowFlags kFlags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
        ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
        ImGuiWindowFlags_NoFocusOnAppearing;
    static_assert(kFlags == 0x116F, "the question's window flags changed meaning");

    static constexpr const char* kTitle = "Check for new versions once a week?";
    // "Lumora asks " + host + this.
    static constexpr const char* kExplanationEnd =
        " which version is newest. Nothing about you or your pictures is sent. You can change "
        "this in Settings.";
    static std::string Explanation(const std::string& host);
};

}  // namespace lumora
