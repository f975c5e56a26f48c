// The viewer's inspection panels drawn headless on the program's renderer: without a picture
// (its file failed to decode, or the last file of the folder went to the Trash) the histogram
// panel, like the info panel, is not drawn, instead of saying "Counting..." about nothing for good;
// the compare divider and its labels lie under the panels and never on top of each other.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <memory>
#include <string>

#include "../ui/PanelHarness.h"
#include "app/LumoraApp.h"
#include "base/SettingsStore.h"
#include "viewer/CompareLabels.h"
#include "viewer/ViewerInspection.h"
#include "viewer/ViewerWindow.h"

namespace lumora {
namespace {

bool Drawn(const char* name) {
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w && w->WasActive;
}

TEST(ViewerInspectionPanels, HistogramNeedsAPicture) {
    SettingsStore::Current() = UserSettings{};
    LumoraApp app{Options{}, ::testing::TempDir() + "viewer-inspection", nullptr};
    auto window = std::make_shared<ViewerWindow>(app);
    window->ClientWidth = 1000;
    window->ClientHeight = 726;
    window->Inspect->HistogramShown = true;
    window->Inspect->InfoShown = true;
    uitest::PanelHarness ui(
        [&] {
            window->Inspect->DrawHistogram();
            window->Inspect->DrawInfo();
        },
        1.0f, 1000, 726);

    window->CurrentImage = std::make_shared<const DecodedImage>(
        std::vector<uint8_t>(16 * 16 * 4, 128), ImageInfo{}, 16, 16, 16, 16);
    window->CurrentPath = "/p/a.png";
    ui.Frames(2);
    EXPECT_TRUE(Drawn("##histogram"));

    window->CurrentImage.reset();
    window->CurrentPath = "/p/broken.jpg";
    window->ErrorText = "The file is damaged.";
    ui.Frames(2);
    EXPECT_FALSE(Drawn("##histogram"));
    EXPECT_FALSE(Drawn("##info"));
    SettingsStore::Current() = UserSettings{};
}

// Wherever the divider stands (it stops at 2 % and 98 %), the labels keep apart and inside the
// window, at every scale.
TEST(ViewerCompare, LabelsNeverMeet) {
    const struct {
        float width, scale, left, right;  // window width, scale, label widths
    } cases[] = {
        {1100, 1, 50, 40},  // "Original" and "Result" at the default size
        {1100, 1, 42, 26},  // "Pinned" and "Now"
        {640, 2, 100, 80},  // a small window at 200 %
        {3840, 1.5f, 75, 60},
    };
    for (const auto& c : cases)
        for (float split = 0.02f; split <= 0.9801f; split += 0.01f) {
            const float divider = std::nearbyint(split * c.width);
            const CompareLabels at = PlaceCompareLabels(divider, c.width, c.scale, c.left, c.right);
            SCOPED_TRACE(std::to_string(c.width) + " wide, divider at " + std::to_string(divider));
            EXPECT_GE(at.Left, 0.0f);
            EXPECT_GE(at.Right, at.Left + c.left + 8 * c.scale);  // apart, with a gap
            EXPECT_LE(at.Right + c.right, c.width);               // inside the window
        }
}

// The divider belongs to the picture: it is drawn under every panel (the export panel, the info
// panel), never over them.
TEST(ViewerCompare, DividerIsDrawnUnderThePanels) {
    SettingsStore::Current() = UserSettings{};
    LumoraApp app{Options{}, ::testing::TempDir() + "viewer-compare", nullptr};
    auto window = std::make_shared<ViewerWindow>(app);
    window->ClientWidth = 1000;
    window->ClientHeight = 726;
    const auto picture = std::make_shared<const DecodedImage>(
        std::vector<uint8_t>(16 * 16 * 4, 128), ImageInfo{}, 16, 16, 16, 16);
    window->CurrentImage = picture;
    window->Inspect->PinnedImage = picture;
    int front = -1, back = -1;
    uitest::PanelHarness ui(
        [&] {
            const int front0 = ImGui::GetForegroundDrawList()->VtxBuffer.Size;
            const int back0 = ImGui::GetBackgroundDrawList()->VtxBuffer.Size;
            window->Inspect->DrawCompare();
            front = ImGui::GetForegroundDrawList()->VtxBuffer.Size - front0;
            back = ImGui::GetBackgroundDrawList()->VtxBuffer.Size - back0;
        },
        1.0f, 1000, 726);
    ui.Frame();
    EXPECT_EQ(0, front);
    EXPECT_GT(back, 0);
    SettingsStore::Current() = UserSettings{};
}

}  // namespace
}  // namespace lumora
