// Frames that fail half-way, the checkpoint rule, and input between frames.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <stdexcept>
#include <string>

#include "RendererTestSupport.h"
#include "common/Errors.h"
#include "ui/UiFonts.h"

namespace lumora::rendertest {
namespace {

struct Failure {
    const char* name;
    std::function<void()> open;  // opens things, then the frame throws
};

void OpenWindowTableStyle() {
    ImGui::Begin("panel");
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);
    ImGui::BeginTable("grid", 2);
    ImGui::TableNextColumn();
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 0, 0, 255));
    ImGui::PushID("row");
    ImGui::Text("cell");
}

class FailingFrame : public ::testing::TestWithParam<Failure> {};

// Whatever the drawing code left open when it threw, the next frame starts from clean stacks
// and draws; nothing aborts.
TEST_P(FailingFrame, NextFrameIsClean) {
    ImGuiRenderer renderer(1.0f, NoFonts());
    Target target;
    renderer.AttachDevice(target.device, target.context);
    target.Frame(renderer, [] {
        Foreground()->AddRectFilled(ImVec2(0, 0), ImVec2(64, 64), IM_COL32(255, 0, 0, 255));
    });
    const auto& open = GetParam().open;
    EXPECT_THROW(target.Frame(renderer,
                              [&] {
                                  open();
                                  throw std::runtime_error("drawing failed");
                              }),
                 std::runtime_error);
    renderer.RenderPrepared(kSide, kSide);
    EXPECT_EQ(0, Target::Lit(target.Read(), 0, 0, kSide, kSide)) << "a failed frame draws nothing";
    bool checked = false;
    target.Frame(renderer, [&] {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        EXPECT_EQ(1, g.CurrentWindowStack.Size);
        EXPECT_EQ(nullptr, g.CurrentTable);
        EXPECT_EQ(0, g.ColorStack.Size);
        EXPECT_EQ(0, g.StyleVarStack.Size);
        EXPECT_EQ(0, g.FontStack.Size);
        EXPECT_EQ(0, g.GroupStack.Size);
        EXPECT_EQ(0, g.DisabledStackSize);
        EXPECT_EQ(1, g.CurrentWindow->IDStack.Size);
        ImGui::Begin("panel");
        ImGui::Text("again");
        ImGui::End();
        Foreground()->AddRectFilled(ImVec2(0, 0), ImVec2(8, 8), IM_COL32(0, 255, 0, 255));
        checked = true;
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(255, Target::At(target.Read(), 4, 4).g);
}

INSTANTIATE_TEST_SUITE_P(Recovery, FailingFrame,
                         ::testing::Values(Failure{"WindowTableStyle", OpenWindowTableStyle},
                                           Failure{"ChildInsideTableCell",
                                                   [] {
                                                       OpenWindowTableStyle();
                                                       ImGui::BeginChild("inner", ImVec2(20, 20));
                                                       ImGui::BeginGroup();
                                                   }},
                                           Failure{"FontDisabledItemFlags",
                                                   [] {
                                                       ImGui::Begin("panel");
                                                       ImGui::PushFont(ImGui::GetFont());
                                                       ImGui::BeginDisabled();
                                                       ImGui::PushButtonRepeat(true);
                                                       ImGui::PushID(7);
                                                   }},
                                           Failure{"OutsideAnyWindow",
                                                   [] {
                                                       ImGui::PushStyleColor(ImGuiCol_Text,
                                                                             IM_COL32_WHITE);
                                                       ImGui::PushFont(ImGui::GetFont());
                                                       ImGui::BeginGroup();
                                                   }},
                                           Failure{"PopupAndTree",
                                                   [] {
                                                       ImGui::Begin("panel");
                                                       ImGui::OpenPopup("menu");
                                                       ImGui::BeginPopup("menu");
                                                       ImGui::TreeNodeEx(
                                                           "node", ImGuiTreeNodeFlags_DefaultOpen);
                                                   }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecoveryCheckpoint, RefusedInsideATable) {
    ImGuiRenderer renderer(1.0f, NoFonts());
    bool threw = false;
    renderer.Prepare(64, 64, 0.016f, [&] {
        UiRecoveryState state;
        ImGui::Begin("panel");
        ImGui::BeginTable("grid", 1);
        try {
            state.Store();
        } catch (const InvalidOperationError& e) {
            threw = std::string(e.what()) == "Capture UI recovery outside a table.";
        }
        EXPECT_FALSE(state.HasCheckpoint());
        ImGui::EndTable();
        state.Store();
        EXPECT_TRUE(state.HasCheckpoint());
        ImGui::End();
    });
    EXPECT_TRUE(threw);
}

// A press and a release that both arrive before the next frame still make exactly one click,
// for a mouse button and for a key.
TEST(RendererInput, PressAndReleaseBetweenFramesIsOnePress) {
    ImGuiRenderer renderer(1.0f, NoFonts());
    renderer.AddMousePosEvent(10, 10);
    renderer.AddMouseButtonEvent(0, true);
    renderer.AddMouseButtonEvent(0, false);
    renderer.AddKeyEvent('A', true);
    renderer.AddKeyEvent('A', false);
    int clicks = 0, releases = 0, keyPresses = 0, keyReleases = 0;
    for (int frame = 0; frame < 4; ++frame) {
        renderer.Prepare(64, 64, 0.016f, [&] {
            clicks += ImGui::IsMouseClicked(0);
            releases += ImGui::IsMouseReleased(0);
            keyPresses += ImGui::IsKeyPressed('A', false);
            keyReleases += ImGui::IsKeyReleased('A');
        });
    }
    EXPECT_EQ(1, clicks);
    EXPECT_EQ(1, releases);
    EXPECT_EQ(1, keyPresses);
    EXPECT_EQ(1, keyReleases);
}

// A move after a press waits for the next frame, so the press lands where it was made; wheel,
// characters and modifiers arrive with the frame.
TEST(RendererInput, ClickLandsWhereItWasMade) {
    ImGuiRenderer renderer(1.0f, NoFonts());
    renderer.AddMousePosEvent(5, 6);
    renderer.AddMouseButtonEvent(1, true);
    renderer.AddMousePosEvent(40, 41);
    renderer.AddMouseWheelEvent(0, 1.5f);
    renderer.AddKeyEvent(0x11, true);  // Ctrl
    ImVec2 at;
    renderer.Prepare(64, 64, 0.016f, [&] {
        EXPECT_TRUE(ImGui::IsMouseClicked(1));
        at = ImGui::GetIO().MouseClickedPos[1];
        EXPECT_EQ(5.0f, ImGui::GetIO().MousePos.x);
    });
    EXPECT_EQ(5.0f, at.x);
    EXPECT_EQ(6.0f, at.y);
    renderer.AddInputCharacterUtf16(0xD83D);
    renderer.AddInputCharacterUtf16(0xDE00);
    renderer.Prepare(64, 64, 0.016f, [&] {
        const ImGuiIO& io = ImGui::GetIO();
        EXPECT_EQ(40.0f, io.MousePos.x);
        EXPECT_EQ(1.5f, io.MouseWheel);
        EXPECT_TRUE(io.KeyCtrl);
    });
    renderer.AddFocusEvent(false);
    renderer.Prepare(64, 64, 0.016f, [&] {
        EXPECT_FALSE(ImGui::GetIO().KeyCtrl) << "losing focus releases the keys";
    });
    renderer.AddKeyEvent(600, true);  // out of range: dropped
    renderer.AddMouseButtonEvent(9, true);
    renderer.Prepare(64, 64, 0.016f, [] {});
}

}  // namespace
}  // namespace lumora::rendertest
