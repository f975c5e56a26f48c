// The viewer's bar drawn headless on the program's renderer: a status text that the bar cuts can
// still be read whole, in a tooltip over it, and a failure the bar cuts is read whole without the
// pointer, wrapped in a strip below the bar, at the window's default size with the real fonts.
#include <gtest/gtest.h>

#include <imgui.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../ui/PanelHarness.h"
#include "app/LumoraApp.h"
#include "base/SettingsStore.h"
#include "files/ClipboardOps.h"
#include "files/ShellOps.h"
#include "viewer/ViewerFiles.h"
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

// Every failure sentence the bar can show is read whole at the window's default size: in the bar
// when it fits, else wrapped in full in a strip just below the bar and inside the window. A long
// file name is ordinary text: it stays cut, with no strip.
TEST(ViewerBar, FailuresAreReadWholeAtTheDefaultSize) {
    SettingsStore::Current() = UserSettings{};
    LumoraApp app{Options{}, ::testing::TempDir() + "viewer-bar-failures", nullptr};
    auto window = std::make_shared<ViewerWindow>(app);
    window->ClientWidth = ViewerWindow::kDefaultWidth;
    window->ClientHeight = ViewerWindow::kDefaultHeight;
    window->CurrentPath = "/home/me/Pictures/holiday/IMG_20240612_181522.jpg";
    const std::string folder = "Could not show the file in its folder";
    std::vector<std::string> failures = {
        ShellOps::kNoFileManager,
        ShellOps::kFileManagerSilent,
        ShellOps::kFileManagerRefused,
        ShellOps::kNoChooser,
        ShellOps::kChooserSilent,
        ShellOps::kChooserRefused,
        ShellOps::kUnreadable,
        ShellOps::XdgOpenFailure("Could not open the browser", 3),
        ShellOps::XdgOpenFailure("Could not open the folder", 4),
        "Could not open the folder: xdg-open (xdg-utils) is not installed.",
        "No release has been published on this channel yet.",
        "That picture could not be shown: the graphics card could not take it.",
        "The clipboard did not answer in time. Try pasting again.",
        ClipboardOps::TooSlowText(),
        "Your settings could not be read; they were reset. The old file is settings.json.damaged.",
    };
    for (const int code : {1, 2, 3, 4, -1, 255})
        failures.push_back(ShellOps::XdgOpenFailure(folder, code));
    int wrapped = 0;
    for (const std::string& failure : failures) {
        SCOPED_TRACE(failure);
        window->Toast = failure;
        float whole = 0, line = 0, wrappedHeight = 0;
        uitest::PanelHarness* harness = nullptr;
        uitest::PanelHarness ui(
            [&] {
                window->DrawBar();
                whole = ImGui::CalcTextSize(failure.c_str()).x;
                line = ImGui::GetTextLineHeight();
                // The sentence wrapped to the strip's text as drawn: it must take no more room
                // than the strip gave it, or a part of it is missing.
                if (harness && harness->Rects().Has("bar.whole")) {
                    const auto [min, max] = harness->Rects().Rect("bar.whole");
                    wrappedHeight =
                        ImGui::CalcTextSize(failure.c_str(), nullptr, false, max.x - min.x + 1).y;
                }
            },
            1.0f, window->ClientWidth, window->ClientHeight);
        harness = &ui;
        ui.Frames(2);
        ASSERT_TRUE(ui.Rects().Has("bar.status"));
        const auto [statusMin, statusMax] = ui.Rects().Rect("bar.status");
        if (statusMax.x - statusMin.x + 0.5f >= whole) {
            EXPECT_FALSE(ui.Rects().Has("bar.whole"));  // whole in the bar: no strip
            continue;
        }
        ++wrapped;
        ASSERT_TRUE(ui.Rects().Has("bar.whole"));
        const auto [min, max] = ui.Rects().Rect("bar.whole");
        EXPECT_GE(min.x, 0.0f);
        EXPECT_LE(max.x, static_cast<float>(window->ClientWidth));
        EXPECT_GE(min.y, window->BarHeight());
        EXPECT_GT(wrappedHeight, 0.0f);
        EXPECT_LE(wrappedHeight, max.y - min.y + 0.5f);
        // Two lines at most: the strip covers little of the picture.
        EXPECT_LE(max.y - min.y, 2.5f * line) << max.y - min.y;
    }
    // The longest ones do not fit the bar at this width: the strip is what shows them.
    EXPECT_GT(wrapped, 0);

    window->Toast.reset();
    window->CurrentPath =
        "/home/me/Pictures/holiday/IMG_20240612_181522_a_long_day_at_the_sea_"
        "with_the_whole_family_and_the_dog_and_the_boat.jpg";
    uitest::PanelHarness ui([&] { window->DrawBar(); }, 1.0f, window->ClientWidth,
                            window->ClientHeight);
    ui.Frames(2);
    EXPECT_FALSE(ui.Rects().Has("bar.whole"));
    SettingsStore::Current() = UserSettings{};
}

// The grid's bar tells the folder and the selection in place of a toast: a toast, short or
// long, is read in the strip below the bar there; without one no strip is drawn.
TEST(ViewerBar, TheGridShowsEveryToastInTheStrip) {
    SettingsStore::Current() = UserSettings{};
    LumoraApp app{Options{}, ::testing::TempDir() + "viewer-bar-grid", nullptr};
    auto window = std::make_shared<ViewerWindow>(app);
    window->ClientWidth = ViewerWindow::kDefaultWidth;
    window->ClientHeight = ViewerWindow::kDefaultHeight;
    window->CurrentPath = "/home/me/Pictures/holiday/a.jpg";
    window->ErrorText = "The file is damaged.";  // the shown picture's: not the grid's news
    window->Files->GridShown = true;
    const std::optional<std::string> toasts[] = {ShellOps::kFileManagerRefused,
                                                 ShellOps::kChooserSilent, "Nothing was deleted.",
                                                 std::nullopt};
    for (const auto& toast : toasts) {
        SCOPED_TRACE(toast.value_or("(none)"));
        window->Toast = toast;
        uitest::PanelHarness ui([&] { window->DrawBar(); }, 1.0f, window->ClientWidth,
                                window->ClientHeight);
        ui.Frames(2);
        EXPECT_EQ(toast.has_value(), ui.Rects().Has("bar.whole"));
    }
    SettingsStore::Current() = UserSettings{};
}

}  // namespace
}  // namespace lumora
