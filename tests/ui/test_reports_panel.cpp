// The reports panel on the program's renderer without a device, wired as the window wires it:
// headings, the buttons each count of reports gets, Next wrapping, the busy state, literal
// texts, its place and size, and the index clamped when the list shrinks.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "PanelHarness.h"
#include "panels/ReportsPanel.h"

namespace lumora {
namespace {

using uitest::PanelHarness;

class ReportsPanelTest : public testing::Test {
protected:
    explicit ReportsPanelTest(float scale = 1.0f, int32_t width = 1280, int32_t height = 800)
        : ui(
              [this] {
                  UiKit::SetScale(scale_);
                  panel.Draw();
                  Measure();
              },
              scale, width, height),
          scale_(scale) {
        panel.Count = [this] { return static_cast<int32_t>(reports.size()); };
        panel.Text = [this](int32_t i) {
            return i >= 0 && i < static_cast<int32_t>(reports.size()) ? reports[size_t(i)]
                                                                      : std::string();
        };
        panel.Send = [this](int32_t i) { sent.push_back(i); };
        panel.Discard = [this](int32_t i) {
            reports.erase(reports.begin() + i);
            panel.Message = "Discarded.";
        };
        panel.Close = [this] { panel.IsOpen = false; };
    }
    ~ReportsPanelTest() override { UiKit::SetScale(1.0f); }

    void Measure() {
        ImGuiWindow* w = ImGui::FindWindowByName("##reports");
        shown = w != nullptr && w->Active;
        if (!shown) return;
        pos = w->Pos;
        size = w->Size;
        child = nullptr;
        for (ImGuiWindow* c : ImGui::GetCurrentContext()->Windows)
            if (c->ParentWindow == w &&
                std::string(c->Name).find("##reporttext") != std::string::npos)
                child = c;
        if (child) {
            childHeight = child->Size.y;
            childScrolls = child->ScrollMax.y > 0;
        }
    }

    void OpenWith(int count) {
        reports.clear();
        for (int i = 0; i < count; ++i)
            reports.push_back("report number " + std::to_string(i + 1));
        panel.Open();
        ui.Frames(2);
    }
    bool Logged(const std::string& text) const { return ui.Log().find(text) != std::string::npos; }
    // A click, then one frame that draws what the click changed.
    void Press(const char* name) {
        ui.Click(ui.Rects().Centre(name));
        ui.Frame();
    }

    ReportsPanel panel;
    std::vector<std::string> reports;
    std::vector<int32_t> sent;
    PanelHarness ui;
    float scale_;
    bool shown = false;
    ImVec2 pos;
    ImVec2 size;
    ImGuiWindow* child = nullptr;
    float childHeight = 0;
    bool childScrolls = false;
};

TEST_F(ReportsPanelTest, DefaultsDrawNothingUntilOpened) {
    ReportsPanel fresh;
    EXPECT_FALSE(fresh.IsOpen);
    EXPECT_EQ(0, fresh.Count());
    EXPECT_EQ("", fresh.Text(3));
    fresh.Send(0);
    fresh.Discard(0);
    fresh.Close();
    ui.Frame();
    EXPECT_FALSE(shown);
}

TEST_F(ReportsPanelTest, EachCountGetsItsHeadingAndButtons) {
    const struct {
        int count;
        const char* heading;
        bool send;
        bool next;
    } cases[] = {
        // In order of growing button sets: the recorder keeps the rectangles of earlier frames.
        {0, "Error reports\n", false, false},
        {1, "Error report 1 of 1\n", true, false},
        {3, "Error report 1 of 3\n", true, true},
    };
    for (const auto& c : cases) {
        OpenWith(c.count);
        EXPECT_EQ(0u, ui.Log().find(c.heading)) << ui.Log();
        EXPECT_EQ(c.count == 0, Logged(ReportsPanel::kNoReports)) << c.count;
        EXPECT_EQ(c.count > 0, Logged(ReportsPanel::kWhatIsSent)) << c.count;
        EXPECT_EQ(c.count > 0, child != nullptr) << c.count;
        EXPECT_EQ(c.send, ui.Rects().Has("reports.send")) << c.count;
        EXPECT_EQ(c.send, ui.Rects().Has("reports.discard")) << c.count;
        EXPECT_EQ(c.next, ui.Rects().Has("reports.next")) << c.count;
        EXPECT_TRUE(ui.Rects().Has("reports.close")) << c.count;
    }
    Press("reports.close");
    EXPECT_FALSE(panel.IsOpen);
}

TEST_F(ReportsPanelTest, NextWrapsAndOpenStartsAtTheFirst) {
    OpenWith(3);
    Press("reports.next");
    Press("reports.next");
    EXPECT_EQ(2, panel.Index);
    EXPECT_TRUE(Logged("report number 3")) << ui.Log();
    Press("reports.next");
    EXPECT_EQ(0, panel.Index);
    ui.Frame();
    EXPECT_TRUE(Logged("Error report 1 of 3\n"));
    EXPECT_TRUE(Logged("report number 1"));

    panel.Index = 2;
    panel.Message = "Sent.";
    panel.Busy = true;
    panel.Open();
    EXPECT_EQ(0, panel.Index);
    EXPECT_EQ("", panel.Message);
    EXPECT_FALSE(panel.Busy);
}

TEST_F(ReportsPanelTest, SendAndDiscardWaitWhileBusyButNextAndCloseWork) {
    OpenWith(3);
    panel.Busy = true;
    ui.Frame();
    EXPECT_TRUE(Logged("Sending..."));
    EXPECT_FALSE(Logged("Send this report"));
    Press("reports.send");
    Press("reports.discard");
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(3u, reports.size());
    Press("reports.next");
    EXPECT_EQ(1, panel.Index);

    panel.Busy = false;
    ui.Frame();
    EXPECT_TRUE(Logged("Send this report"));
    Press("reports.send");
    EXPECT_EQ(std::vector<int32_t>{1}, sent);
    Press("reports.discard");
    EXPECT_EQ((std::vector<std::string>{"report number 1", "report number 3"}), reports);
    EXPECT_TRUE(Logged("Discarded.\n"));
    panel.Busy = true;
    ui.Frame();
    Press("reports.close");
    EXPECT_FALSE(panel.IsOpen);
}

TEST_F(ReportsPanelTest, ShrinkingListsOnlyMoveTheIndex) {
    OpenWith(3);
    Press("reports.next");
    Press("reports.next");
    Press("reports.discard");  // the last one: the new last is shown
    EXPECT_EQ(1, panel.Index);
    EXPECT_TRUE(Logged("Error report 2 of 2\n")) << ui.Log();
    EXPECT_TRUE(Logged("report number 2"));

    reports.clear();  // emptied elsewhere between frames
    ui.Frame();
    EXPECT_EQ(0, panel.Index);
    EXPECT_EQ(0u, ui.Log().find("Error reports\n"));
    panel.Index = -7;
    panel.Count = [] { return -3; };
    ui.Frame();
    EXPECT_EQ(0, panel.Index);
}

TEST_F(ReportsPanelTest, ReportTextsAreDrawnLiterally) {
    reports = {std::string("value %d at 100%s\x01 tab\there \xF0\x9F\x98\x80 end")};
    panel.Open();
    ui.Frames(2);
    EXPECT_TRUE(Logged("value %d at 100%s")) << ui.Log();
    EXPECT_TRUE(Logged(" end"));
}

TEST_F(ReportsPanelTest, ALongReportScrollsInsideItsRegion) {
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "line " + std::to_string(i) + "\n";
    reports = {text};
    panel.Open();
    ui.Frames(3);
    ASSERT_NE(nullptr, child);
    EXPECT_TRUE(childScrolls);
    EXPECT_FLOAT_EQ(480.0f, size.y);
    EXPECT_FLOAT_EQ(480.0f - 130.0f, childHeight);
}

TEST(ReportsPanelPlace, WidthHeightAndTopFollowTheScale) {
    const struct {
        float scale;
        int32_t width;
        int32_t height;
        ImVec2 size;
        float top;
    } cases[] = {
        {1.0f, 1280, 800, ImVec2(700, 480), 50},
        {1.0f, 400, 500, ImVec2(376, 420), 50},  // a 400 s display: 376 s wide, H - 80 s high
        {2.0f, 800, 1200, ImVec2(752, 960), 100},
        {1.0f, 10, 20, ImVec2(1, 1), 50},  // narrower and lower than the margins
    };
    for (const auto& c : cases) {
        ReportsPanel panel;
        ImVec2 pos;
        ImVec2 size;
        PanelHarness ui(
            [&] {
                UiKit::SetScale(c.scale);
                panel.Draw();
                ImGuiWindow* w = ImGui::FindWindowByName("##reports");
                pos = w->Pos;
                size = w->Size;
            },
            c.scale, c.width, c.height);
        panel.Open();
        ui.Frames(2);
        UiKit::SetScale(1.0f);
        EXPECT_FLOAT_EQ(c.size.x, size.x) << c.width;
        EXPECT_FLOAT_EQ(c.size.y, size.y) << c.width;
        EXPECT_FLOAT_EQ(c.top, pos.y) << c.width;
        EXPECT_NEAR(c.width / 2.0f, pos.x + size.x / 2, 0.5f) << c.width;
    }
}

// A failed send's sentence can wrap to several lines under the report: the report's region gives
// way, so Send, Discard, Next and Close stay inside the panel, which has no scroll bar.
TEST(ReportsPanelPlace, AWrappedMessageKeepsTheButtonsInThePanel) {
    const std::string failure =
        "Could not send the report: the server answered 503 Service Unavailable after 30 "
        "seconds. The report is kept; try again later, or discard it if it is no longer of "
        "use. Nothing was sent, and nothing about you or this computer left it.";
    const struct {
        float scale;
        int32_t width, height;
    } cases[] = {{1.0f, 1280, 800}, {1.0f, 700, 420}, {1.5f, 1280, 900}, {1.0f, 500, 330}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        ReportsPanel panel;
        panel.Count = [] { return 3; };
        panel.Text = [](int32_t) { return std::string(400, 'r'); };
        ImVec2 pos, size;
        PanelHarness ui(
            [&] {
                UiKit::SetScale(c.scale);
                panel.Draw();
                const ImGuiWindow* w = ImGui::FindWindowByName("##reports");
                pos = w->Pos;
                size = w->Size;
            },
            c.scale, c.width, c.height);
        panel.Open();
        panel.Message = failure;
        ui.Frames(3);
        UiKit::SetScale(1.0f);
        EXPECT_NE(std::string::npos, ui.Log().find("Service Unavailable"));
        const float bottom = pos.y + size.y - 10 * c.scale;  // inside the panel's margin
        for (const char* button :
             {"reports.send", "reports.discard", "reports.next", "reports.close"}) {
            ASSERT_TRUE(ui.Rects().Has(button)) << button;
            EXPECT_LE(ui.Rects().Rect(button).second.y, bottom + 0.5f) << button;
        }
    }
}

}  // namespace
}  // namespace lumora
