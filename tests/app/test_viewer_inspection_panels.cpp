// The viewer's inspection panels drawn headless on the program's renderer: without a picture
// (its file failed to decode, or the last file of the folder went to the Trash) the histogram
// panel, like the info panel, is not drawn, instead of saying "Counting..." about nothing for good.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <memory>

#include "../ui/PanelHarness.h"
#include "app/LumoraApp.h"
#include "base/SettingsStore.h"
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

}  // namespace
}  // namespace lumora
