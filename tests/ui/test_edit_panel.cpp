// The edit panel: its rules (black and white points, keep-shape sizes, the canvas and swizzle
// steps, straightening, power-of-two sizes, keys) as tables, then the panel drawn by the
// program's renderer without a device and driven by clicks through the panel harness.
//
// Sections: Rules, Panel fixture, Keys, Sliders, Header tabs and footer, Shape tab, Texture tab,
// Robustness (scales and a tiny display).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "PanelHarness.h"
#include "panels/EditPanel.h"
#include "ui/UiKit.h"
#include "ui/VirtualKeys.h"

namespace lumora {
namespace {

using uitest::PanelHarness;

// [SECTION] Rules

TEST(EditPanelRules, BlackPointStaysBelowWhitePoint) {
    Adjustments a;
    a.WhitePoint = 150;
    EXPECT_EQ(149, EditPanel::WithBlackPoint(a, 200).BlackPoint);
    EXPECT_EQ(20, EditPanel::WithBlackPoint(a, 20).BlackPoint);
    EXPECT_EQ(150, EditPanel::WithBlackPoint(a, 200).WhitePoint);  // only one member changes
    a.BlackPoint = 100;
    EXPECT_EQ(101, EditPanel::WithWhitePoint(a, 40).WhitePoint);
    EXPECT_EQ(255, EditPanel::WithWhitePoint(a, 255).WhitePoint);
}

TEST(EditPanelRules, KeepShapeSizes) {
    const struct {
        int32_t width, height;  // the fields after typing
        bool typedWidth;
        int32_t pictureWidth, pictureHeight;
        PlannedSize expected;
    } cases[] = {
        {1000, 3000, true, 4000, 3000, {1000, 750}},
        {4000, 600, false, 4000, 3000, {800, 600}},
        {0, 3000, true, 4000, 3000, {1, 1}},  // a typed 0 is held at 1, the other at least 1
        {-5, 3000, true, 4000, 3000, {1, 1}},
        {3, 3000, true, 4000, 3000, {3, 2}},  // 2.25 rounds to 2
        {1, 1, true, 1, 16384, {1, 16384}},
        // Typed far beyond the limit on a tall picture: the typed side is held first and the
        // other side computed in 64 bits, never overflowing into a negative height.
        {999999, 1, true, 1000, 16384, {32768, 32768}},
        {999999, 1, true, 16384, 16384, {32768, 32768}},
        {1, 999999, false, 16384, 1, {32768, 32768}},
        {40000, 1000, true, 40000, 100, {32768, 82}},
        // No picture: the shape is not kept, both sides only held within the limits.
        {50, 0, true, 0, 0, {50, 1}},
        {0, 70000, false, 0, 0, {1, 32768}},
    };
    for (const auto& c : cases) {
        const PlannedSize got =
            c.typedWidth
                ? EditPanel::KeepShapeFromWidth(c.width, c.height, c.pictureWidth, c.pictureHeight)
                : EditPanel::KeepShapeFromHeight(c.width, c.height, c.pictureWidth,
                                                 c.pictureHeight);
        EXPECT_EQ(c.expected, got)
            << c.width << "x" << c.height << " on " << c.pictureWidth << "x" << c.pictureHeight;
    }
}

TEST(EditPanelRules, ResizeAndCanvasSteps) {
    EXPECT_FALSE(EditPanel::ResizeStep(4000, 3000, 4000, 3000));
    EXPECT_FALSE(EditPanel::ResizeStep(10, 10, 0, 0));  // no picture, no step
    const auto resize = EditPanel::ResizeStep(1000, 750, 4000, 3000);
    ASSERT_TRUE(resize);
    EXPECT_EQ(StepKind::Resize, resize->Kind);
    EXPECT_EQ(1000, resize->Width);
    EXPECT_EQ(750, resize->Height);

    const struct {
        int32_t width, height, fill;
        int32_t x, y;
        uint32_t color;
    } cases[] = {
        {4100, 3000, 0, 50, 0, 0},
        {3999, 3000, 1, 0, 0, 0xFF000000u},  // -1/2 truncates toward zero
        {3998, 2000, 2, -1, -500, 0xFFFFFFFFu},
        {4001, 3003, 7, 0, 1, 0},  // an unknown fill is clear
    };
    for (const auto& c : cases) {
        const auto step = EditPanel::CanvasStep(c.width, c.height, 4000, 3000, c.fill);
        ASSERT_TRUE(step) << c.width;
        EXPECT_EQ(StepKind::Canvas, step->Kind);
        EXPECT_EQ(c.width, step->Width);
        EXPECT_EQ(c.height, step->Height);
        EXPECT_EQ(c.x, step->X) << c.width;
        EXPECT_EQ(c.y, step->Y) << c.height;
        EXPECT_EQ(c.color, static_cast<uint32_t>(step->Color));
    }
    EXPECT_FALSE(EditPanel::CanvasStep(4000, 3000, 4000, 3000, 1));
    EXPECT_FALSE(EditPanel::CanvasStep(100, 100, 0, 0, 0));
}

TEST(EditPanelRules, SwizzleCodes) {
    EXPECT_EQ(0x3210, EditPanel::SwizzleCode({0, 1, 2, 3}));
    EXPECT_EQ(0x3012, EditPanel::SwizzleCode({2, 1, 0, 3}));
    EXPECT_EQ(0x6544, EditPanel::SwizzleCode({4, 4, 5, 6}));
    EXPECT_EQ(0x6060, EditPanel::SwizzleCode({-3, 9, 0, 100}));  // held within 0..6
}

TEST(EditPanelRules, StraightenThreshold) {
    EXPECT_FALSE(EditPanel::StraightenStep(0.04f));
    EXPECT_FALSE(EditPanel::StraightenStep(-0.04f));
    EXPECT_FALSE(EditPanel::StraightenStep(0));
    EXPECT_FALSE(EditPanel::StraightenStep(std::numeric_limits<float>::quiet_NaN()));
    ASSERT_TRUE(EditPanel::StraightenStep(0.05f));
    const auto step = EditPanel::StraightenStep(-2.5f);
    ASSERT_TRUE(step);
    EXPECT_EQ(StepKind::Straighten, step->Kind);
    EXPECT_EQ(-2.5f, step->Angle);
}

TEST(EditPanelRules, PowerOfTwoSizesAndLine) {
    EXPECT_EQ((PlannedSize{1024, 512}),
              EditPanel::PowerOfTwoSize(1000, 600, PowerOfTwoRounding::Nearest));
    EXPECT_EQ((PlannedSize{512, 512}),
              EditPanel::PowerOfTwoSize(1000, 600, PowerOfTwoRounding::Down));
    EXPECT_EQ((PlannedSize{1024, 1024}),
              EditPanel::PowerOfTwoSize(1000, 600, PowerOfTwoRounding::Up));
    EXPECT_EQ("1000x600 becomes 1024x512",
              EditPanel::PowerOfTwoLine(1000, 600, PlannedSize{1024, 512}));
    EXPECT_EQ("Now 1000x600", EditPanel::PowerOfTwoLine(1000, 600, std::nullopt));
}

TEST(EditPanelRules, AspectRatios) {
    const struct {
        int32_t aspect, width, height;
        float expected;
    } cases[] = {
        {0, 4000, 3000, 0}, {1, 4000, 2000, 2},      {1, 4000, 0, 0},
        {1, 0, 0, 0},       {2, 4000, 3000, 1},      {3, 1, 1, 4.0f / 3.0f},
        {4, 1, 1, 1.5f},    {5, 1, 1, 16.0f / 9.0f}, {9, 4000, 3000, 0},  // unknown: no constraint
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(c.expected, EditPanel::AspectRatioOf(c.aspect, c.width, c.height))
            << c.aspect;
    EditPanel panel;
    panel.Aspect = 1;
    EXPECT_EQ(0, panel.AspectRatio());  // no picture yet
    panel.PictureWidth = 300;
    panel.PictureHeight = 200;
    EXPECT_FLOAT_EQ(1.5f, panel.AspectRatio());
}

// [SECTION] Panel fixture

// Records every callback by name, in the order raised.
struct Events {
    std::vector<std::string> Names;
    std::vector<EditStep> Steps;

    void Connect(EditPanel& p) {
        auto add = [this](const char* name) { return [this, name] { Names.push_back(name); }; };
        p.Changed = add("Changed");
        p.Committed = add("Committed");
        p.Undo = add("Undo");
        p.Redo = add("Redo");
        p.Reset = add("Reset");
        p.AutoLevels = add("AutoLevels");
        p.OpenPack = add("OpenPack");
        p.StartCrop = add("StartCrop");
        p.ApplyCrop = add("ApplyCrop");
        p.CancelCrop = add("CancelCrop");
        p.AspectChanged = add("AspectChanged");
        p.SaveAs = add("SaveAs");
        p.ShowOriginalChanged = add("ShowOriginalChanged");
        p.AddStep = [this](const EditStep& step) {
            Names.push_back("AddStep");
            Steps.push_back(step);
        };
        p.Close = [this](bool discard) {
            Names.push_back(discard ? "Close(true)" : "Close(false)");
        };
    }
    void Clear() {
        Names.clear();
        Steps.clear();
    }
};

using Names = std::vector<std::string>;

class EditPanelTest : public ::testing::Test {
protected:
    EditPanelTest() : ui([this] { panel.Draw(24, 800, 1280); }) {
        events.Connect(panel);
        panel.PictureWidth = 4000;
        panel.PictureHeight = 3000;
        panel.Open();
    }
    // Shows a tab and lets the window settle.
    void Show(int32_t tab) {
        panel.Tab = tab;
        ui.Frames(2);
        events.Clear();
    }
    void ClickItem(const std::string& name, int32_t button = 0) {
        ASSERT_TRUE(ui.Rects().Has(name)) << name;
        ui.Click(ui.Rects().Centre(name), button);
    }

    EditPanel panel;
    Events events;
    PanelHarness ui;
};

// [SECTION] Keys

TEST_F(EditPanelTest, KeysWhileCroppingAndNot) {
    const struct {
        bool cropping;
        int32_t key;
        bool ctrl, shift;
        bool taken;
        const char* raised;  // empty: nothing
    } cases[] = {
        {false, Vk::Escape, false, false, true, "Close(false)"},
        {true, Vk::Escape, false, false, true, "CancelCrop"},  // cancels, does not close
        {true, Vk::Return, false, false, true, "ApplyCrop"},
        {false, Vk::Return, false, false, false, ""},  // goes on to the window
        {false, 'Z', true, false, true, "Undo"},
        {false, 'Y', true, false, true, "Redo"},
        {false, 'Z', true, true, true, "Redo"},
        {false, 'Z', false, false, false, ""},
        {false, 'Y', false, true, false, ""},
        {true, 'A', false, false, false, ""},
    };
    for (const auto& c : cases) {
        events.Clear();
        panel.HasChanges = true;  // Esc passes discard false all the same
        panel.CropActive = c.cropping;
        EXPECT_EQ(c.taken, panel.OnKey(c.key, c.ctrl, c.shift)) << c.key;
        EXPECT_EQ(c.raised[0] ? Names{c.raised} : Names{}, events.Names) << c.key;
    }
    panel.IsOpen = false;
    events.Clear();
    EXPECT_FALSE(panel.OnKey(Vk::Escape, false, false));
    EXPECT_TRUE(events.Names.empty());
}

TEST(EditPanelCallbacks, UnsetCallbacksDoNothing) {
    EditPanel panel;
    panel.Open();
    panel.CropActive = true;
    EXPECT_TRUE(panel.OnKey(Vk::Escape, false, false));
    EXPECT_TRUE(panel.OnKey(Vk::Return, false, false));
    panel.CropActive = false;
    EXPECT_TRUE(panel.OnKey(Vk::Escape, false, false));
    EXPECT_TRUE(panel.OnKey('Z', true, false));
}

// [SECTION] Sliders

TEST_F(EditPanelTest, RightClickPutsEverySliderBackToItsResetValue) {
    Adjustments moved;
    moved.Exposure = 1.5f;
    moved.Contrast = 40;
    moved.Gamma = 2;
    moved.BlackPoint = 30;
    moved.WhitePoint = 200;
    moved.Saturation = -20;
    moved.Temperature = 33;
    moved.Tint = -12;
    moved.Hue = 90;
    moved.Sharpen = 120;
    moved.SharpenRadius = 4;
    moved.Blur = 7;
    const struct {
        int32_t tab;
        const char* id;
        float (*read)(const Adjustments&);
        float reset;
    } cases[] = {
        {0, "edit.exposure", [](const Adjustments& a) { return a.Exposure; }, 0},
        {0, "edit.contrast", [](const Adjustments& a) { return a.Contrast; }, 0},
        {0, "edit.gamma", [](const Adjustments& a) { return a.Gamma; }, 1},
        {0, "edit.black", [](const Adjustments& a) { return float(a.BlackPoint); }, 0},
        {0, "edit.white", [](const Adjustments& a) { return float(a.WhitePoint); }, 255},
        {1, "edit.saturation", [](const Adjustments& a) { return a.Saturation; }, 0},
        {1, "edit.temperature", [](const Adjustments& a) { return a.Temperature; }, 0},
        {1, "edit.tint", [](const Adjustments& a) { return a.Tint; }, 0},
        {1, "edit.hue", [](const Adjustments& a) { return a.Hue; }, 0},
        {2, "edit.sharpen", [](const Adjustments& a) { return a.Sharpen; }, 0},
        {2, "edit.sharpenradius", [](const Adjustments& a) { return a.SharpenRadius; }, 1},
        {2, "edit.blur", [](const Adjustments& a) { return a.Blur; }, 0},
    };
    for (const auto& c : cases) {
        panel.Adjustments = moved;
        Show(c.tab);
        ClickItem(c.id, 1);
        EXPECT_EQ(c.reset, c.read(panel.Adjustments)) << c.id;
        EXPECT_EQ((Names{"Changed", "Committed"}), events.Names) << c.id;
        // Only that member went back.
        Adjustments others = panel.Adjustments;
        EXPECT_NE(others, moved) << c.id;
    }
}

TEST_F(EditPanelTest, DraggingTheBlackPointStopsBelowTheWhitePoint) {
    Adjustments a;
    a.WhitePoint = 150;
    panel.Adjustments = a;
    Show(0);
    // A press at the right end of the slider asks for 254.
    const auto rect = ui.Rects().Rect("edit.black");
    ui.Click(ImVec2(rect.second.x - 2, (rect.first.y + rect.second.y) / 2));
    EXPECT_EQ(149, panel.Adjustments.BlackPoint);
    EXPECT_EQ(150, panel.Adjustments.WhitePoint);
    EXPECT_EQ((Names{"Changed", "Committed"}), events.Names);
}

TEST_F(EditPanelTest, SwitchesChangeThenCommit) {
    Show(1);
    ClickItem("edit.Grayscale");
    EXPECT_TRUE(panel.Adjustments.Grayscale);
    EXPECT_EQ((Names{"Changed", "Committed"}), events.Names);
    events.Clear();
    ClickItem("edit.Invert colours");
    EXPECT_TRUE(panel.Adjustments.Invert);
    EXPECT_EQ((Names{"Changed", "Committed"}), events.Names);
}

// [SECTION] Header, tabs and footer

TEST_F(EditPanelTest, UndoAndRedoOnlyWhenPossible) {
    Show(0);
    ClickItem("edit.Undo");
    ClickItem("edit.Redo");
    ClickItem("edit.Reset");
    EXPECT_EQ(Names{"Reset"}, events.Names);
    panel.CanUndo = panel.CanRedo = true;
    events.Clear();
    ClickItem("edit.Undo");
    ClickItem("edit.Redo");
    EXPECT_EQ((Names{"Undo", "Redo"}), events.Names);
}

TEST_F(EditPanelTest, LeavingShapeWhileCroppingCancelsTheCrop) {
    panel.CropActive = true;
    Show(3);
    ClickItem("edit.tab.0");
    EXPECT_EQ(0, panel.Tab);
    EXPECT_EQ(Names{"CancelCrop"}, events.Names);
    events.Clear();
    ClickItem("edit.tab.3");  // coming back starts nothing
    EXPECT_EQ(3, panel.Tab);
    EXPECT_TRUE(events.Names.empty());
    panel.CropActive = false;
    ClickItem("edit.tab.4");
    EXPECT_TRUE(events.Names.empty());
}

TEST_F(EditPanelTest, SaveAsDoesNothingWhileBusy) {
    panel.Busy = true;
    Show(0);
    EXPECT_NE(std::string::npos, ui.Log().find("Working..."));
    EXPECT_EQ(std::string::npos, ui.Log().find("Save as..."));
    ClickItem("edit.Working...");
    EXPECT_TRUE(events.Names.empty());
    panel.Busy = false;
    ui.Frame();
    ClickItem("edit.Save as...");
    EXPECT_EQ(Names{"SaveAs"}, events.Names);
}

TEST_F(EditPanelTest, CloseDiscardsOnlyWithChanges) {
    panel.HasChanges = true;
    Show(0);
    EXPECT_NE(std::string::npos, ui.Log().find("Discard and close"));
    ClickItem("edit.Discard and close");
    EXPECT_EQ(Names{"Close(true)"}, events.Names);
    panel.HasChanges = false;
    ui.Frame();
    events.Clear();
    ClickItem("edit.Close");
    EXPECT_EQ(Names{"Close(false)"}, events.Names);
}

TEST_F(EditPanelTest, ShowOriginalSwitch) {
    Show(2);
    ClickItem("edit.Show without the colour changes");
    EXPECT_TRUE(panel.ShowOriginal);
    EXPECT_EQ(Names{"ShowOriginalChanged"}, events.Names);
}

// [SECTION] Shape tab

TEST_F(EditPanelTest, ShapeButtonsAddTheirSteps) {
    Show(3);
    const struct {
        const char* item;
        StepKind kind;
    } cases[] = {
        {"edit.Left", StepKind::RotateLeft},     {"edit.Right", StepKind::RotateRight},
        {"edit.180", StepKind::Rotate180},       {"edit.Flip H", StepKind::FlipHorizontal},
        {"edit.Flip V", StepKind::FlipVertical},
    };
    for (const auto& c : cases) {
        events.Clear();
        ClickItem(c.item);
        ASSERT_EQ(1u, events.Steps.size()) << c.item;
        EditStep expected;
        expected.Kind = c.kind;
        EXPECT_EQ(expected, events.Steps[0]) << c.item;
    }
}

TEST_F(EditPanelTest, StraightenAppliesFromAThreshold) {
    Show(3);
    panel.StraightenAngle = 0.04f;
    ClickItem("edit.Apply");
    EXPECT_TRUE(events.Steps.empty());
    panel.StraightenAngle = -2.5f;
    ClickItem("edit.Apply");
    ASSERT_EQ(1u, events.Steps.size());
    EXPECT_EQ(StepKind::Straighten, events.Steps[0].Kind);
    EXPECT_EQ(-2.5f, events.Steps[0].Angle);
    EXPECT_EQ(0, panel.StraightenAngle);

    panel.StraightenAngle = 7;
    events.Clear();
    ClickItem("edit.straighten", 1);  // a right click puts the angle back, adjusting nothing
    EXPECT_EQ(0, panel.StraightenAngle);
    EXPECT_TRUE(events.Names.empty());
}

TEST_F(EditPanelTest, CropButtonsAndAspect) {
    Show(3);
    ClickItem("edit.Crop...");
    ClickItem("edit.aspect.2");
    EXPECT_EQ(2, panel.Aspect);
    EXPECT_FLOAT_EQ(1.0f, panel.AspectRatio());
    panel.CropActive = true;
    ui.Frame();
    EXPECT_NE(std::string::npos, ui.Log().find("Enter applies, Esc cancels."));
    ClickItem("edit.Apply crop");
    ClickItem("edit.Cancel");
    EXPECT_EQ((Names{"StartCrop", "AspectChanged", "ApplyCrop", "CancelCrop"}), events.Names);
}

TEST_F(EditPanelTest, TypedWidthKeepsTheShapeAndApplyAddsAResize) {
    Show(3);
    EXPECT_EQ(4000, panel.ResizeWidth);  // seeded from the picture
    EXPECT_EQ(3000, panel.CanvasHeight);
    ClickItem("edit.Apply##resize");  // unchanged size: no step
    EXPECT_TRUE(events.Steps.empty());

    ClickItem("edit.rw");
    ui.Key('A', true);
    ui.Type(u"1000");
    EXPECT_EQ(1000, panel.ResizeWidth);
    EXPECT_EQ(750, panel.ResizeHeight);
    ClickItem("edit.Apply##resize");
    ASSERT_EQ(1u, events.Steps.size());
    EXPECT_EQ(StepKind::Resize, events.Steps[0].Kind);
    EXPECT_EQ(1000, events.Steps[0].Width);
    EXPECT_EQ(750, events.Steps[0].Height);

    // A new picture size seeds the fields again.
    panel.PictureWidth = 1000;
    panel.PictureHeight = 750;
    ui.Frame();
    EXPECT_EQ(1000, panel.CanvasWidth);
    EXPECT_EQ(750, panel.CanvasHeight);
}

TEST_F(EditPanelTest, HugeTypedWidthStaysWithinTheLimits) {
    panel.PictureWidth = 1000;
    panel.PictureHeight = 16384;
    Show(3);
    ClickItem("edit.rw");
    ui.Key('A', true);
    ui.Type(u"999999");
    EXPECT_EQ(32768, panel.ResizeWidth);
    EXPECT_EQ(32768, panel.ResizeHeight);
}

TEST_F(EditPanelTest, CanvasApplyCentresThePicture) {
    Show(3);
    panel.CanvasWidth = 4100;
    panel.Fill = 2;
    ClickItem("edit.Apply##canvas");
    ASSERT_EQ(1u, events.Steps.size());
    EXPECT_EQ(StepKind::Canvas, events.Steps[0].Kind);
    EXPECT_EQ(50, events.Steps[0].X);
    EXPECT_EQ(0, events.Steps[0].Y);
    EXPECT_EQ(4100, events.Steps[0].Width);
    EXPECT_EQ(static_cast<int32_t>(0xFFFFFFFFu), events.Steps[0].Color);
    ClickItem("edit.fill.1");
    EXPECT_EQ(1, panel.Fill);
}

TEST_F(EditPanelTest, OpenResetsAngleAndFieldsButKeepsChoices) {
    panel.Tab = 9;
    panel.Aspect = 3;
    panel.Swizzle = {2, 1, 0, 3};
    panel.StraightenAngle = 12;
    panel.Open();
    EXPECT_EQ(4, panel.Tab);
    EXPECT_EQ(0, panel.StraightenAngle);
    EXPECT_EQ(3, panel.Aspect);
    EXPECT_EQ(2, panel.Swizzle[0]);
    panel.Tab = 3;
    ui.Frame();
    panel.ResizeWidth = 10;
    panel.Open();
    ui.Frame();
    EXPECT_EQ(4000, panel.ResizeWidth);
}

// [SECTION] Texture tab

TEST_F(EditPanelTest, TextureButtonsAddTheirSteps) {
    Show(4);
    const struct {
        const char* item;
        StepKind kind;
        int32_t x;
        uint32_t color;
    } cases[] = {
        {"edit.Invert green", StepKind::InvertChannels, 2, 0},
        {"edit.Normalize", StepKind::NormalizeNormals, 0, 0},
        {"edit.Rebuild blue", StepKind::RebuildNormalZ, 0, 0},
        {"edit.Red##inv", StepKind::InvertChannels, 1, 0},
        {"edit.Alpha##inv", StepKind::InvertChannels, 8, 0},
        {"edit.Blue##ext", StepKind::ExtractChannel, 2, 0},
        {"edit.Remove (white)", StepKind::RemoveAlpha, 0, 0xFFFFFFFFu},
        {"edit.Remove (black)", StepKind::RemoveAlpha, 0, 0xFF000000u},
        {"edit.From brightness", StepKind::AlphaFromLuminance, 0, 0},
        {"edit.Premultiply", StepKind::Premultiply, 0, 0},
        {"edit.Unpremultiply", StepKind::Unpremultiply, 0, 0},
        {"edit.Pad edges", StepKind::PadEdges, 8, 0},
    };
    for (const auto& c : cases) {
        events.Clear();
        ClickItem(c.item);
        ASSERT_EQ(1u, events.Steps.size()) << c.item;
        EXPECT_EQ(c.kind, events.Steps[0].Kind) << c.item;
        EXPECT_EQ(c.x, events.Steps[0].X) << c.item;
        EXPECT_EQ(c.color, static_cast<uint32_t>(events.Steps[0].Color)) << c.item;
    }
    events.Clear();
    ClickItem("edit.Pack channels from several pictures...");
    EXPECT_EQ(Names{"OpenPack"}, events.Names);
}

// The panel is 324 s wide at every scale: each button of the Texture tab lies inside it, its
// rows going on in the next line where they do not fit, and keeps working.
TEST(EditPanelTexture, EveryButtonFitsThePanelAtEveryScale) {
    const char* const buttons[] = {"edit.Invert green",
                                   "edit.Normalize",
                                   "edit.Rebuild blue",
                                   "edit.Red##inv",
                                   "edit.Alpha##inv",
                                   "edit.Alpha##ext",
                                   "edit.Remove (white)",
                                   "edit.Remove (black)",
                                   "edit.Unpremultiply",
                                   "edit.Pad edges",
                                   "edit.Pack channels from several pictures..."};
    for (const float scale : {0.75f, 1.0f, 1.25f, 1.5f, 2.0f}) {
        SCOPED_TRACE(scale);
        EditPanel panel;
        Events events;
        events.Connect(panel);
        panel.PictureWidth = 640;
        panel.PictureHeight = 480;
        panel.Open();
        panel.Tab = 4;
        float right = 0;
        PanelHarness ui(
            [&] {
                UiKit::SetScale(scale);
                panel.Draw(24, 2000 * scale, 1280 * scale);
                const ImGuiWindow* w = ImGui::FindWindowByName("##edit");
                right = w->Pos.x + w->Size.x - w->WindowPadding.x;
            },
            scale, static_cast<int32_t>(1280 * scale), static_cast<int32_t>(2000 * scale));
        ui.Frames(2);
        for (const char* name : buttons) {
            ASSERT_TRUE(ui.Rects().Has(name)) << name;
            EXPECT_LE(ui.Rects().Rect(name).second.x, right + 0.5f) << name;
        }
        ui.Click(ui.Rects().Centre("edit.Pack channels from several pictures..."));
        EXPECT_EQ(Names{"OpenPack"}, events.Names);
    }
    UiKit::SetScale(1);
}

TEST_F(EditPanelTest, SwapRedAndBlueThenApply) {
    Show(4);
    ClickItem("edit.Swap R and B");
    EXPECT_TRUE(events.Steps.empty());  // swapping only chooses
    ClickItem("edit.Apply##swizzle");
    ASSERT_EQ(1u, events.Steps.size());
    EXPECT_EQ(StepKind::Swizzle, events.Steps[0].Kind);
    EXPECT_EQ(0x3012, events.Steps[0].X);
    ClickItem("edit.Reset##sw");
    EXPECT_EQ((std::array<int32_t, 4>{0, 1, 2, 3}), panel.Swizzle);
}

TEST_F(EditPanelTest, SwizzleChoiceSetsOneSource) {
    Show(4);
    ClickItem("edit.sw1");
    ui.Frame();
    ClickItem("edit.swizzle.4");  // "Luma" in the open list
    EXPECT_EQ((std::array<int32_t, 4>{0, 4, 2, 3}), panel.Swizzle);
    panel.Swizzle = {-4, 11, 2, 3};  // damaged choices draw clamped and apply clamped
    ui.Frame();
    ClickItem("edit.Apply##swizzle");
    ASSERT_FALSE(events.Steps.empty());
    EXPECT_EQ(0x3260, events.Steps.back().X);
}

TEST_F(EditPanelTest, PowerOfTwoButtonsAndTheirLine) {
    panel.PictureWidth = 1000;
    panel.PictureHeight = 600;
    Show(4);
    EXPECT_NE(std::string::npos, ui.Log().find("Now 1000x600"));
    ui.Hover(ui.Rects().Centre("edit.Up##pow2"));
    ui.Frame();
    EXPECT_NE(std::string::npos, ui.Log().find("1000x600 becomes 1024x1024"));
    ClickItem("edit.Nearest##pow2");
    ClickItem("edit.Down##pow2");
    ASSERT_EQ(2u, events.Steps.size());
    EXPECT_EQ(1024, events.Steps[0].Width);
    EXPECT_EQ(512, events.Steps[0].Height);
    EXPECT_EQ(512, events.Steps[1].Width);
    EXPECT_EQ(512, events.Steps[1].Height);

    panel.PictureWidth = 1024;
    panel.PictureHeight = 512;
    ui.Frame();
    events.Clear();
    ClickItem("edit.Nearest##pow2");  // already that size
    EXPECT_TRUE(events.Steps.empty());
}

TEST(EditPanelNoPicture, NoPowerOfTwoButtonsAndNoSteps) {
    EditPanel panel;
    Events events;
    events.Connect(panel);
    panel.Open();
    panel.Tab = 4;
    PanelHarness ui([&] { panel.Draw(0, 700, 1000); });
    ui.Frames(2);
    EXPECT_FALSE(ui.Rects().Has("edit.Nearest##pow2"));
    EXPECT_EQ(std::string::npos, ui.Log().find("Now "));
    panel.Tab = 3;
    ui.Frame();
    ui.Click(ui.Rects().Centre("edit.Apply##resize"));
    ui.Click(ui.Rects().Centre("edit.Apply##canvas"));
    EXPECT_TRUE(events.Steps.empty());
}

// [SECTION] Robustness

TEST(EditPanelScales, EveryTabDrawsAtEveryScaleAndOnATinyDisplay) {
    const struct {
        float scale;
        int32_t width, height;
    } cases[] = {{0.75f, 1280, 800}, {1, 1280, 800}, {4, 1280, 800}, {1, 20, 20}, {4, 20, 20}};
    for (const auto& c : cases) {
        EditPanel panel;
        panel.PictureWidth = 640;
        panel.PictureHeight = 480;
        panel.Open();
        panel.Swizzle = {9, -1, 2, 3};
        panel.Fill = 7;
        panel.Aspect = -2;
        PanelHarness ui(
            [&] {
                UiKit::SetScale(c.scale);
                panel.Draw(24, static_cast<float>(c.height), static_cast<float>(c.width));
            },
            c.scale, c.width, c.height);
        for (int32_t tab = 0; tab < 5; ++tab) {
            panel.Tab = tab;
            panel.CropActive = tab == 3;
            panel.Busy = tab == 1;
            ui.Frames(2);
        }
        const ImGuiWindow* window = ImGui::FindWindowByName("##edit");
        ASSERT_NE(nullptr, window);
        EXPECT_GE(window->Size.x, 1.0f);
        EXPECT_GE(window->Size.y, 200 * c.scale - 0.5f);
    }
    UiKit::SetScale(1);
}

}  // namespace
}  // namespace lumora
