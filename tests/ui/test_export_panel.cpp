// The export panel: list positions, clamps, the DDS hint, chroma and existing-file display as
// tables, then the panel drawn by the program's renderer without a device and driven through
// the panel harness: the rows of each format, number fields, the batch rows and the run view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PanelHarness.h"
#include "codec/NativeJpeg.h"
#include "panels/ExportPanel.h"
#include "ui/UiKit.h"
#include "ui/VirtualKeys.h"

namespace lumora {
namespace {

using uitest::PanelHarness;

// [SECTION] Rules

TEST(ExportPanelRules, ListPositionsAndUnknownValues) {
    EXPECT_EQ(0, ExportPanel::FormatIndex(ExportFormat::Png));
    EXPECT_EQ(3, ExportPanel::FormatIndex(ExportFormat::WebpLossless));
    EXPECT_EQ(7, ExportPanel::FormatIndex(ExportFormat::Dds));
    EXPECT_EQ(0, ExportPanel::FormatIndex(static_cast<ExportFormat>(42)));
    EXPECT_EQ(ExportFormat::Tga, ExportPanel::FormatAt(6));
    const struct {
        DdsFormat format;
        int32_t index;
    } dds[] = {{DdsFormat::BC7, 0},   {DdsFormat::BC3, 1},
               {DdsFormat::BC1, 2},   {DdsFormat::BC5, 3},
               {DdsFormat::Rgba8, 4}, {DdsFormat::BC7Srgb, 0},
               {DdsFormat::BC4, 0},   {static_cast<DdsFormat>(-1), 0}};
    for (const auto& c : dds) {
        EXPECT_EQ(c.index, ExportPanel::DdsIndex(c.format)) << static_cast<int>(c.format);
    }
    EXPECT_EQ(DdsFormat::BC5, ExportPanel::DdsAt(3));
}

TEST(ExportPanelRules, DdsHint) {
    const struct {
        int32_t quality;
        std::string hint;
    } cases[] = {{1, "quick"}, {59, "quick"},     {60, "slow"},
                 {89, "slow"}, {90, "very slow"}, {100, "very slow"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.hint, ExportPanel::DdsHint(c.quality)) << c.quality;
}

TEST(ExportPanelRules, ChromaShowsSmallerForAnythingButFull) {
    EXPECT_EQ(0, ExportPanel::ChromaIndex(JpegSubsampling::S444));
    for (JpegSubsampling s :
         {JpegSubsampling::S422, JpegSubsampling::S420, JpegSubsampling::Gray,
          JpegSubsampling::S440, JpegSubsampling::S411, static_cast<JpegSubsampling>(77)}) {
        EXPECT_EQ(1, ExportPanel::ChromaIndex(s)) << static_cast<int>(s);
    }
    EXPECT_EQ(JpegSubsampling::S444, ExportPanel::ChromaAt(0));
    EXPECT_EQ(JpegSubsampling::S420, ExportPanel::ChromaAt(1));
}

TEST(ExportPanelRules, Clamps) {
    const struct {
        int32_t typed, percent, side;
    } cases[] = {{0, 1, 1},          {-5, 1, 1},           {40, 40, 40},
                 {5000, 1000, 5000}, {40000, 1000, 32768}, {INT32_MAX, 1000, 32768}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.percent, ExportPanel::ClampPercent(c.typed)) << c.typed;
        EXPECT_EQ(c.side, ExportPanel::ClampSide(c.typed)) << c.typed;
    }
}

TEST(ExportPanelRules, ExistingFileDisplayOrder) {
    const struct {
        ExistingFilePolicy policy;
        int32_t index;
    } cases[] = {{ExistingFilePolicy::KeepBoth, 0},
                 {ExistingFilePolicy::Skip, 1},
                 {ExistingFilePolicy::Replace, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.index, ExportPanel::ExistingIndex(c.policy));
        EXPECT_EQ(c.policy, ExportPanel::ExistingAt(c.index));
    }
    EXPECT_EQ(0, ExportPanel::ExistingIndex(static_cast<ExistingFilePolicy>(9)));
    EXPECT_EQ("Convert 12 pictures", ExportPanel::RunLabel(true, 12));
    EXPECT_EQ("Save as...", ExportPanel::RunLabel(false, 12));
}

TEST(ExportPanelRules, EscStopsARunningBatchElseCloses) {
    ExportPanel panel;
    std::vector<std::string> events;
    panel.OnStop = [&] { events.push_back("stop"); };
    panel.OnClose = [&] { events.push_back("close"); };
    EXPECT_FALSE(panel.OnKey(Vk::Escape));  // closed
    panel.Open("Convert", true, 3);
    panel.Running = true;
    panel.Progress = "Converting 0 of 3...";
    EXPECT_TRUE(panel.OnKey(Vk::Escape));
    // The files in flight may take a while: the panel says at once that it is stopping.
    EXPECT_EQ("Stopping...", panel.Progress);
    EXPECT_TRUE(panel.OnKey(Vk::Escape));  // asked once is enough
    EXPECT_FALSE(panel.OnKey(Vk::Return));
    panel.Running = false;
    EXPECT_TRUE(panel.OnKey(Vk::Escape));
    EXPECT_EQ((std::vector<std::string>{"stop", "close"}), events);
    panel.Open("Convert", true, 3);  // a new run can be stopped again
    EXPECT_FALSE(panel.Stopping);
    ExportPanel unset;  // callbacks not set: nothing happens
    unset.Open("Save as", false, 1);
    EXPECT_TRUE(unset.OnKey(Vk::Escape));
}

TEST(ExportPanelRules, OpenEmptiesTheTexts) {
    ExportPanel panel;
    panel.Estimate = "12 KB";
    panel.Progress = "3 of 9";
    panel.Message = "Done.";
    panel.Running = true;
    panel.Open("Convert pictures", true, 9);
    EXPECT_TRUE(panel.IsOpen);
    EXPECT_TRUE(panel.Batch);
    EXPECT_EQ(9, panel.PictureCount);
    EXPECT_EQ("Convert pictures", panel.Title);
    EXPECT_FALSE(panel.Running);
    EXPECT_TRUE(panel.Estimate.empty() && panel.Progress.empty() && panel.Message.empty());
}

// [SECTION] Panel

class ExportPanelTest : public ::testing::Test {
protected:
    ExportPanelTest() : ui([this] { panel.Draw(); }) {
        panel.OnChanged = [this] { events.push_back("changed"); };
        panel.OnRun = [this] { events.push_back("run"); };
        panel.OnClose = [this] { events.push_back("close"); };
        panel.OnChooseFolder = [this] { events.push_back("folder"); };
        panel.OnStop = [this] { events.push_back("stop"); };
    }
    void ClickItem(const std::string& name) {
        ASSERT_TRUE(ui.Rects().Has(name)) << name;
        ui.Click(ui.Rects().Centre(name));
    }
    void TypeInto(const std::string& name, const std::u16string& text) {
        ClickItem(name);
        ui.Key('A', true);
        ui.Type(text);
    }

    ExportPanel panel;
    std::vector<std::string> events;
    PanelHarness ui;
};

TEST(ExportPanelRows, EachFormatShowsItsRows) {
    const struct {
        ExportFormat format;
        bool quality, chroma, exif, dds;
    } cases[] = {
        {ExportFormat::Png, false, false, false, false},
        {ExportFormat::Jpeg, true, true, true, false},
        {ExportFormat::Webp, true, false, false, false},
        {ExportFormat::WebpLossless, false, false, false, false},
        {ExportFormat::Tiff, false, false, false, false},
        {ExportFormat::Dds, false, false, false, true},
        {static_cast<ExportFormat>(99), false, false, false, false},  // shows as PNG
    };
    for (const auto& c : cases) {
        ExportPanel panel;
        panel.Options.Format = c.format;
        panel.Options.Quality = 85;
        panel.Open("Save as", false, 1);
        PanelHarness ui([&] { panel.Draw(); });
        ui.Frames(2);
        const int f = static_cast<int>(c.format);
        EXPECT_EQ(c.quality, ui.Rects().Has("export.quality")) << f;
        EXPECT_EQ(c.chroma, ui.Rects().Has("export.chroma.0")) << f;
        EXPECT_EQ(c.exif, ui.Rects().Has("export.Keep camera details (EXIF)")) << f;
        EXPECT_EQ(c.dds, ui.Rects().Has("export.dds")) << f;
        EXPECT_EQ(c.dds, ui.Rects().Has("export.ddsquality")) << f;
        EXPECT_EQ(c.dds, ui.Rects().Has("export.Build mip levels")) << f;
        EXPECT_EQ(c.dds, ui.Log().find("slow") != std::string::npos) << f;
        EXPECT_EQ(std::string::npos, ui.Log().find("very slow")) << f;
        EXPECT_NE(std::string::npos, ui.Log().find("Working out the result...")) << f;
    }
}

TEST_F(ExportPanelTest, ChoosingAFormatStoresItAndTellsTheWindow) {
    panel.Open("Save as", false, 1);
    ui.Frames(2);
    ClickItem("export.format");
    ui.Frame();
    ClickItem("export.format.1");
    EXPECT_EQ(ExportFormat::Jpeg, panel.Options.Format);
    EXPECT_EQ(std::vector<std::string>{"changed"}, events);
    ui.Frame();
    EXPECT_TRUE(ui.Rects().Has("export.chroma.1"));
}

TEST_F(ExportPanelTest, ChromaFourTwoTwoShowsSmallerAndFullStoresFourFourFour) {
    panel.Options.Format = ExportFormat::Jpeg;
    panel.Options.Subsampling = JpegSubsampling::S422;
    panel.Open("Save as", false, 1);
    ui.Frames(2);
    ClickItem("export.chroma.1");  // the one shown selected: no change
    EXPECT_EQ(JpegSubsampling::S422, panel.Options.Subsampling);
    EXPECT_TRUE(events.empty());
    ClickItem("export.chroma.0");
    EXPECT_EQ(JpegSubsampling::S444, panel.Options.Subsampling);
    ClickItem("export.chroma.1");
    EXPECT_EQ(JpegSubsampling::S420, panel.Options.Subsampling);
    EXPECT_EQ((std::vector<std::string>{"changed", "changed"}), events);
}

TEST_F(ExportPanelTest, NumberFieldsStoreClampedValues) {
    panel.Open("Save as", false, 1);
    ui.Frames(2);
    ClickItem("export.resize.1");
    EXPECT_EQ(ResizeMode::Percent, panel.Options.Resize);
    ui.Frame();
    TypeInto("export.percent", u"0");
    EXPECT_EQ(1, panel.Options.Percent);
    TypeInto("export.percent", u"5000");
    EXPECT_EQ(1000, panel.Options.Percent);

    ClickItem("export.resize.3");
    ui.Frame();
    EXPECT_TRUE(ui.Rects().Has("export.Also enlarge small pictures"));
    TypeInto("export.boxw", u"40000");
    EXPECT_EQ(32768, panel.Options.BoxWidth);
    EXPECT_EQ(1080, panel.Options.BoxHeight);

    ClickItem("export.resize.2");
    ui.Frame();
    TypeInto("export.long", u"-7");
    EXPECT_EQ(1, panel.Options.LongSide);

    ClickItem("export.resize.4");
    ui.Frame();
    ClickItem("export.pow2.2");
    EXPECT_EQ(PowerOfTwoRounding::Up, panel.Options.PowerOfTwo);
}

TEST_F(ExportPanelTest, DdsRows) {
    panel.Options.Format = ExportFormat::Dds;
    panel.Options.Quality = 59;
    panel.Open("Save as", false, 1);
    ui.Frames(2);
    EXPECT_NE(std::string::npos, ui.Log().find("quick"));
    ClickItem("export.Build mip levels");
    EXPECT_FALSE(panel.Options.DdsMips);
    ClickItem("export.dds");
    ui.Frame();
    ClickItem("export.dds.3");
    EXPECT_EQ(DdsFormat::BC5, panel.Options.Dds);
    EXPECT_EQ((std::vector<std::string>{"changed", "changed"}), events);
}

TEST_F(ExportPanelTest, BatchFolderAndExistingFiles) {
    panel.Existing = ExistingFilePolicy::Skip;
    panel.Open("Convert", true, 12);
    ui.Frames(2);
    EXPECT_NE(std::string::npos, ui.Log().find("a folder named converted next to the originals"));
    EXPECT_NE(std::string::npos, ui.Log().find("Convert 12 pictures"));
    EXPECT_FALSE(ui.Rects().Has("export.Reset"));
    EXPECT_FALSE(
        ui.Rects().Has("export.Show the result in the picture (left: original, right: "
                       "result)"));

    ClickItem("export.Choose...");
    EXPECT_EQ(std::vector<std::string>{"folder"}, events);
    panel.OutputFolder = "/home/u/out 100%";  // the window's picker: no change report
    ui.Frame();
    EXPECT_NE(std::string::npos, ui.Log().find("/home/u/out 100%"));
    ClickItem("export.Reset");
    EXPECT_FALSE(panel.OutputFolder);
    ui.Frame();
    EXPECT_NE(std::string::npos, ui.Log().find("a folder named converted next to the originals"));

    ClickItem("export.existing.2");
    EXPECT_EQ(ExistingFilePolicy::Replace, panel.Existing);
    ClickItem("export.existing.0");
    EXPECT_EQ(ExistingFilePolicy::KeepBoth, panel.Existing);
    EXPECT_EQ((std::vector<std::string>{"folder", "changed", "changed", "changed"}), events);

    events.clear();
    ClickItem("export.Convert 12 pictures");
    ClickItem("export.Cancel");
    EXPECT_EQ((std::vector<std::string>{"run", "close"}), events);
}

TEST_F(ExportPanelTest, SaveAsRows) {
    panel.Open("Save as", false, 1);
    panel.Estimate = "About 120 KB (100% of the original)";
    ui.Frames(2);
    EXPECT_NE(std::string::npos, ui.Log().find("About 120 KB (100% of the original)"));
    ClickItem("export.Show the result in the picture (left: original, right: result)");
    EXPECT_TRUE(panel.ShowResult);
    ClickItem("export.Save as...");
    EXPECT_EQ((std::vector<std::string>{"changed", "run"}), events);
}

TEST_F(ExportPanelTest, RunViewStopsThenCloses) {
    panel.Open("Convert", true, 4);
    panel.Running = true;
    panel.Progress = "2 of 4: a%s.png";
    ui.Frames(2);
    EXPECT_NE(std::string::npos, ui.Log().find("2 of 4: a%s.png"));
    EXPECT_FALSE(ui.Rects().Has("export.format"));
    ClickItem("export.Stop");
    ui.Frame();
    EXPECT_NE(std::string::npos, ui.Log().find("Stopping..."));
    EXPECT_EQ(std::string::npos, ui.Log().find("2 of 4"));
    ClickItem("export.Stop");  // the stop is asked for already: the button waits
    panel.Running = false;
    panel.Message = "Converted 4 pictures.";
    ui.Frame();
    EXPECT_NE(std::string::npos, ui.Log().find("Converted 4 pictures."));
    ClickItem("export.Close");
    EXPECT_EQ((std::vector<std::string>{"stop", "close"}), events);
}

TEST(ExportPanelScales, DrawsAtEveryScaleAndOnATinyDisplay) {
    const struct {
        float scale;
        int32_t width, height;
    } cases[] = {{0.75f, 1280, 800}, {1, 1280, 800}, {4, 1280, 800}, {1, 20, 20}, {4, 20, 20}};
    for (const auto& c : cases) {
        ExportPanel panel;
        PanelHarness ui(
            [&] {
                UiKit::SetScale(c.scale);
                panel.Draw();
            },
            c.scale, c.width, c.height);
        const struct {
            ExportFormat format;
            ResizeMode resize;
            bool batch, running;
            const char* message;
        } views[] = {
            {ExportFormat::Jpeg, ResizeMode::FitBox, false, false, ""},
            {ExportFormat::Dds, ResizeMode::Percent, true, false, ""},
            {static_cast<ExportFormat>(-3), static_cast<ResizeMode>(17), true, false, ""},
            {ExportFormat::Png, ResizeMode::PowerOfTwo, true, true, ""},
            {ExportFormat::Png, ResizeMode::None, true, false, "Converted 3 pictures."},
        };
        for (const auto& v : views) {
            panel.Options.Format = v.format;
            panel.Options.Resize = v.resize;
            panel.Options.Dds = static_cast<DdsFormat>(5);
            panel.OutputFolder = std::string(400, 'f');
            panel.Open("Convert", v.batch, 3);
            panel.Running = v.running;
            panel.Message = v.message;
            ui.Frames(2);
        }
        const ImGuiWindow* window = ImGui::FindWindowByName("##export");
        ASSERT_NE(nullptr, window);
        EXPECT_GE(window->Size.x, 1.0f);
    }
    UiKit::SetScale(1);
}

}  // namespace
}  // namespace lumora
