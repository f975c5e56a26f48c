// The viewer's bar drawn headless on the program's renderer: a status text that the bar cuts can
// still be read whole, in a tooltip over it.
#include <gtest/gtest.h>

#include <imgui.h>

#include <memory>
#include <string>

#include "../ui/PanelHarness.h"
#include "app/LumoraApp.h"
#include "base/SettingsStore.h"
#include "viewer/ViewerWindow.h"

namespace lumora {
namespace {

TEST(ViewerBar, ACutStatusIsReadWholeInATooltip) {
    SettingsStore::Current() = UserSettings{};
    LumoraApp app{Options{}, ::testing::TempDir() + "viewer-bar", nullptr};
    auto window = std::make_shared<ViewerWindow>(app);
    // The window's default size.
    window->ClientWidth = ViewerWindow::kDefaultWidth;
    window->ClientHeight = ViewerWindow::kDefaultHeight;
    window->CurrentPath = "/home/me/Pictures/holiday/IMG_20240612_181522.jpg";
    const std::string failure =
        "The file is incomplete: it ends 1,204,331 bytes before the end of its picture data, "
        "perhaps because a copy or a download stopped early.";
    const struct {
        std::string error;
        bool cut;
    } cases[] = {{failure, true}, {"Damaged.", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        window->ErrorText = c.error;
        uitest::PanelHarness ui([&] { window->DrawBar(); }, 1.0f, window->ClientWidth,
                                window->ClientHeight);
        ui.Frames(2);
        ASSERT_TRUE(ui.Rects().Has("bar.status"));
        ui.Hover(ui.Rects().Centre("bar.status"));
        ui.Frame();
        // The bar draws its text without logging it; only the tooltip's text reaches the log.
        EXPECT_EQ(c.cut, ui.Log().find(c.error) != std::string::npos) << ui.Log();
    }
    SettingsStore::Current() = UserSettings{};
}

}  // namespace
}  // namespace lumora
