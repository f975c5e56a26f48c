// The update question: the rules that turn an answer or a change of the weekly-check switch
// into settings, when it is asked, and the box on the program's renderer without a device.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "PanelHarness.h"
#include "panels/UpdateQuestion.h"
#include "support/ScopedEnv.h"

namespace lumora {
namespace {

using uitest::PanelHarness;

UserSettings With(std::string answer, bool autoUpdate) {
    UserSettings s;
    s.UpdateAnswer = std::move(answer);
    s.AutoUpdate = autoUpdate;
    return s;
}

TEST(UpdateQuestion, AnswersStoreAndOnlyYesStartsTheCheck) {
    const struct {
        bool yes;
        bool autoUpdateBefore;
        const char* answer;
        bool autoUpdateAfter;
        int calls;
    } cases[] = {
        {true, false, "yes", true, 1},
        {false, false, "no", false, 0},
        {false, true, "no", true, 0},  // "no" changes nothing else
    };
    for (const auto& c : cases) {
        UserSettings s = With("", c.autoUpdateBefore);
        int calls = 0;
        UpdateQuestion::Answer(s, c.yes, [&] { ++calls; });
        EXPECT_EQ(c.answer, s.UpdateAnswer);
        EXPECT_EQ(c.autoUpdateAfter, s.AutoUpdate) << c.answer;
        EXPECT_EQ(c.calls, calls) << c.answer;
    }
    UserSettings s;
    UpdateQuestion::Answer(s, true, nullptr);  // no callback: nothing to call
    EXPECT_EQ("yes", s.UpdateAnswer);
}

TEST(UpdateQuestion, TheSwitchAnswersOnlyWhileUnanswered) {
    const struct {
        const char* before;
        bool autoUpdate;
        const char* after;
    } cases[] = {{"", true, "yes"}, {"", false, "no"}, {"no", true, "no"}, {"yes", false, "yes"}};
    for (const auto& c : cases) {
        UserSettings s = With(c.before, c.autoUpdate);
        UpdateQuestion::SettingChanged(s);
        EXPECT_EQ(c.after, s.UpdateAnswer) << c.before << " " << c.autoUpdate;
        EXPECT_EQ(c.autoUpdate, s.AutoUpdate);
    }
}

TEST(UpdateQuestion, ShouldAskTable) {
    const UserSettings open = With("", false);
    const struct {
        UserSettings settings;
        bool forced, maySave, exercise, hasServer, asks;
    } cases[] = {
        {open, false, true, false, true, true},               // a normal first start
        {open, false, true, true, true, false},               // exercise run
        {open, false, false, false, true, false},             // timing, screenshot, self-test
        {open, true, false, true, true, true},                // LUMORA_ASK_UPDATES=1
        {open, true, true, false, false, false},              // no server: nothing to ask about
        {With("", true), true, true, false, true, false},     // the check is on already
        {With("no", false), true, true, false, true, false},  // answered
        {With("yes", true), true, true, false, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.asks, UpdateQuestion::ShouldAsk(c.settings, c.forced, c.maySave, c.exercise,
                                                    c.hasServer))
            << c.settings.UpdateAnswer << c.settings.AutoUpdate << c.forced << c.maySave
            << c.exercise << c.hasServer;
}

struct BoxScene {
    explicit BoxScene(float bottom = 700, float scale = 1.0f, int32_t width = 1280)
        : ui(
              [this, bottom, scale] {
                  UiKit::SetScale(scale);
                  box.Draw(bottom);
                  ImGuiWindow* w = ImGui::FindWindowByName("##update-question");
                  shown = w != nullptr && w->Active;
                  if (!shown) return;
                  pos = w->Pos;
                  size = w->Size;
                  flags = w->Flags;
              },
              scale, width, 800) {
        box.Answered = [this](bool yes) { answers.push_back(yes); };
    }
    ~BoxScene() { UiKit::SetScale(1.0f); }

    UpdateQuestionBox box;
    PanelHarness ui;
    std::vector<bool> answers;
    bool shown = false;
    ImVec2 pos;
    ImVec2 size;
    ImGuiWindowFlags flags = 0;
};

TEST(UpdateQuestionBox, NamesTheBuildsServerNotATestersOverride) {
    std::optional<test::ScopedEnv> server;
    server.emplace("LUMORA_UPDATE_SERVER", "https://tester.example");
    const UpdateQuestionBox box;
    server.reset();
    EXPECT_EQ(Product::ServerHost(), box.Host);
    EXPECT_NE("tester.example", box.Host);
}

TEST(UpdateQuestionBox, HiddenDrawsAndCallsNothing) {
    UpdateQuestionBox fresh;
    EXPECT_FALSE(fresh.Visible);
    fresh.Answered(true);  // the default does nothing

    BoxScene scene;
    scene.ui.Frames(2);
    EXPECT_FALSE(scene.shown);
    EXPECT_FALSE(scene.ui.Rects().Has("update-question.yes"));
    scene.ui.Click(ImVec2(640, 680));
    EXPECT_TRUE(scene.answers.empty());
}

TEST(UpdateQuestionBox, ButtonsAnswerYesAndNoAndLeaveVisibilityToTheOwner) {
    BoxScene scene;
    scene.box.Host = "updates.example";
    scene.box.Visible = true;
    scene.ui.Frames(2);
    const std::string& log = scene.ui.Log();
    EXPECT_EQ(0u, log.find("Check for new versions once a week?\n")) << log;
    EXPECT_NE(std::string::npos,
              log.find("Lumora asks updates.example which version is newest. Nothing about you"))
        << log;
    scene.ui.Click(scene.ui.Rects().Centre("update-question.yes"));
    scene.ui.Click(scene.ui.Rects().Centre("update-question.no"));
    EXPECT_EQ((std::vector<bool>{true, false}), scene.answers);
    EXPECT_TRUE(scene.box.Visible);
    EXPECT_EQ(UpdateQuestionBox::kFlags, scene.flags & UpdateQuestionBox::kFlags);
}

TEST(UpdateQuestionBox, StandsSixteenPixelsAboveTheBottomAndFitsNarrowDisplays) {
    const struct {
        float scale;
        int32_t display;
        float bottom;
        float width;
    } cases[] = {
        {1.0f, 1280, 700, 460},
        {1.0f, 400, 500, 376},  // below 484 s: 24 s narrower than the display
        {2.0f, 900, 780, 852},
        {1.0f, 10, 300, 1},
    };
    for (const auto& c : cases) {
        BoxScene scene(c.bottom, c.scale, c.display);
        scene.box.Visible = true;
        scene.ui.Frames(3);
        ASSERT_TRUE(scene.shown);
        EXPECT_FLOAT_EQ(c.width, scene.size.x) << c.display;
        EXPECT_NEAR(c.bottom - 16 * c.scale, scene.pos.y + scene.size.y, 0.5f) << c.display;
        EXPECT_NEAR(c.display / 2.0f, scene.pos.x + scene.size.x / 2, 0.5f) << c.display;
    }
}

TEST(UpdateQuestionBox, TakesNoFocusWhenItAppears) {
    UpdateQuestionBox box;
    PanelHarness ui([&] {
        ImGui::Begin("picture");
        ImGui::End();
        box.Draw(700);
    });
    ui.Frames(2);
    ImGui::SetWindowFocus("picture");
    ui.Frame();
    box.Visible = true;
    ui.Frames(2);
    ASSERT_NE(nullptr, ImGui::GetCurrentContext()->NavWindow);
    EXPECT_STREQ("picture", ImGui::GetCurrentContext()->NavWindow->Name);
}

}  // namespace
}  // namespace lumora
