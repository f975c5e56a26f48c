// The pack panel: presets, the build rule and the status line, then the panel drawn by the
// program's renderer without a device and driven by clicks through the panel harness.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PanelHarness.h"
#include "panels/PackPanel.h"
#include "ui/UiKit.h"

namespace lumora {
namespace {

using uitest::PanelHarness;
using CS = ChannelSource;

TEST(PackPanelRules, OpeningTheFirstTimeGivesTheOrmPreset) {
    PackPanel panel;
    panel.Message = "old";
    panel.Busy = true;
    panel.Open();
    EXPECT_TRUE(panel.IsOpen);
    EXPECT_FALSE(panel.Busy);
    EXPECT_TRUE(panel.Message.empty());
    const char* titles[] = {"Red (Occlusion)", "Green (Roughness)", "Blue (Metallic)",
                            "Alpha (unused)"};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(titles[i], PackPanel::SlotTitle(i, panel.Slots[size_t(i)].Label));
    EXPECT_EQ(CS::One, panel.Slots[3].Source);
    EXPECT_EQ("Blue", PackPanel::SlotTitle(2, ""));
}

TEST(PackPanelRules, PresetsKeepTheChosenPictures) {
    PackPanel panel;
    panel.Slots[0].File = "/p/ao.png";
    panel.Slots[3].File = "/p/gloss.png";
    panel.Slots[1].Label = "mine";
    panel.Open();  // a file is chosen: no preset on opening
    EXPECT_EQ("mine", panel.Slots[1].Label);
    panel.PresetUnity();
    const struct {
        const char* label;
        CS source;
    } unity[] = {{"Metallic", CS::Red},
                 {"Occlusion", CS::Red},
                 {"Detail mask", CS::Zero},
                 {"Smoothness", CS::Red}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(unity[i].label, panel.Slots[i].Label);
        EXPECT_EQ(unity[i].source, panel.Slots[i].Source);
    }
    EXPECT_EQ("/p/ao.png", panel.Slots[0].File.value_or(""));
    EXPECT_EQ("/p/gloss.png", panel.Slots[3].File.value_or(""));
    EXPECT_FALSE(panel.Slots[1].File);
}

TEST(PackPanelRules, CanBuildAndStatus) {
    const struct {
        std::array<bool, 4> files;
        std::array<CS, 4> sources;
        bool busy;
        bool expected;
    } cases[] = {
        {{true, true, true, false}, {CS::Red, CS::Red, CS::Red, CS::One}, false, true},
        {{true, true, false, false}, {CS::Red, CS::Red, CS::Red, CS::One}, false, false},
        {{false, false, false, false}, {CS::Zero, CS::One, CS::Zero, CS::One}, false, false},
        {{false, true, false, false}, {CS::Zero, CS::Luminance, CS::Zero, CS::One}, false, true},
        {{true, true, true, true}, {CS::Red, CS::Red, CS::Red, CS::Alpha}, true, false},
        {{true, true, true, false}, {CS::Red, CS::Red, CS::Red, static_cast<CS>(9)}, false, false},
    };
    for (const auto& c : cases) {
        PackPanel panel;
        for (size_t i = 0; i < 4; ++i) {
            if (c.files[i]) panel.Slots[i].File = "/p/" + std::to_string(i) + ".png";
            panel.Slots[i].Source = c.sources[i];
        }
        panel.Busy = c.busy;
        EXPECT_EQ(c.expected, panel.CanBuild());
        EXPECT_EQ(c.expected ? "Ready." : "Choose a picture for every slot that needs one.",
                  panel.StatusText());
        panel.Message = "Saved 100% of it.";
        EXPECT_EQ("Saved 100% of it.", panel.StatusText());
    }
}

TEST(PackPanelRules, FileTextIsTheNameWithoutItsFolder) {
    EXPECT_EQ("none yet", PackPanel::FileText(std::nullopt));
    EXPECT_EQ("a.png", PackPanel::FileText("/home/u/pics/a.png"));
    EXPECT_EQ("b.png", PackPanel::FileText("b.png"));
}

class PackPanelTest : public ::testing::Test {
protected:
    PackPanelTest() : ui([this] { panel.Draw(); }) {
        panel.OnChooseFile = [this](int32_t i) { events.push_back("choose " + std::to_string(i)); };
        panel.OnUseCurrent = [this](int32_t i) {
            events.push_back("current " + std::to_string(i));
        };
        panel.OnBuild = [this] { events.push_back("build"); };
        panel.OnCancel = [this] { events.push_back("cancel"); };
    }
    void ClickItem(const std::string& name) {
        ASSERT_TRUE(ui.Rects().Has(name)) << name;
        ui.Click(ui.Rects().Centre(name));
    }

    PackPanel panel;
    std::vector<std::string> events;
    PanelHarness ui;
};

TEST_F(PackPanelTest, AlphaRowHasNoFileButtonsUnderOrm) {
    panel.Open();
    ui.Frames(2);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(ui.Rects().Has("pack.File...##" + std::to_string(i)));
        EXPECT_TRUE(ui.Rects().Has("pack.This one##" + std::to_string(i)));
    }
    EXPECT_FALSE(ui.Rects().Has("pack.File...##3"));
    EXPECT_FALSE(ui.Rects().Has("pack.This one##3"));
    EXPECT_NE(std::string::npos, ui.Log().find("none yet"));
    EXPECT_NE(std::string::npos, ui.Log().find("Choose a picture for every slot that needs one."));

    ClickItem("pack.File...##1");
    ClickItem("pack.This one##2");
    EXPECT_EQ((std::vector<std::string>{"choose 1", "current 2"}), events);
}

TEST_F(PackPanelTest, BuildRunsOnlyWhenReadyAndNeverTwice) {
    panel.Open();
    ui.Frames(2);
    ClickItem("pack.Pack and save as...");
    EXPECT_TRUE(events.empty());  // slots still need files

    for (size_t i = 0; i < 3; ++i)
        panel.Slots[i].File = "/p/" + std::to_string(i) + ".png";
    ui.Frame();
    EXPECT_NE(std::string::npos, ui.Log().find("Ready."));
    ClickItem("pack.Pack and save as...");
    EXPECT_EQ(std::vector<std::string>{"build"}, events);

    panel.Busy = true;  // the window marks the pack running
    ui.Frame();
    EXPECT_NE(std::string::npos, ui.Log().find("Working..."));
    ClickItem("pack.Working...");
    EXPECT_EQ(std::vector<std::string>{"build"}, events);
    ClickItem("pack.Cancel");
    EXPECT_EQ((std::vector<std::string>{"build", "cancel"}), events);
}

TEST_F(PackPanelTest, PresetButtonsAndSourceChoice) {
    panel.Open();
    ui.Frames(2);
    ClickItem("pack.Unity mask");
    EXPECT_EQ(CS::Zero, panel.Slots[2].Source);
    ClickItem("pack.ORM");
    EXPECT_EQ(CS::One, panel.Slots[3].Source);

    ClickItem("pack.src3");
    ui.Frame();
    ClickItem("pack.source.4");  // "its brightness"
    EXPECT_EQ(CS::Luminance, panel.Slots[3].Source);
    ui.Frame();
    EXPECT_TRUE(ui.Rects().Has("pack.File...##3"));
}

TEST_F(PackPanelTest, NamesAndMessagesAreDrawnLiterally) {
    panel.Open();
    panel.Slots[0].File = "/pics/100%s.png";
    panel.Message = "Could not read 50%d%% of it.";
    ui.Frames(2);
    EXPECT_NE(std::string::npos, ui.Log().find("100%s.png"));
    EXPECT_NE(std::string::npos, ui.Log().find("Could not read 50%d%% of it."));
}

TEST(PackPanelScales, DrawsAtEveryScaleAndOnATinyDisplay) {
    const struct {
        float scale;
        int32_t width, height;
    } cases[] = {{0.75f, 1280, 800}, {1, 1280, 800}, {4, 1280, 800}, {1, 20, 20}, {4, 20, 20}};
    for (const auto& c : cases) {
        PackPanel panel;
        panel.Open();
        panel.Slots[0].File = std::string(300, 'x') + ".png";
        panel.Slots[1].Source = static_cast<CS>(12);
        panel.Message = std::string(5000, 'm');  // beyond Dear ImGui's format buffer
        PanelHarness ui(
            [&] {
                UiKit::SetScale(c.scale);
                panel.Draw();
            },
            c.scale, c.width, c.height);
        ui.Frames(3);
        const ImGuiWindow* window = ImGui::FindWindowByName("##pack");
        ASSERT_NE(nullptr, window);
        EXPECT_GE(window->Size.x, 1.0f);
        EXPECT_NE(std::string::npos, ui.Log().find(std::string(5000, 'm')));
    }
    UiKit::SetScale(1);
}

}  // namespace
}  // namespace lumora
