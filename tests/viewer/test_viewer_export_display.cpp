// Save as in a viewer window of this process on a virtual X server (run under xvfb-run): Ctrl+S
// opens the export panel, the estimate arrives through the window's own message, the result view
// is drawn beside the picture, Esc closes the panel without closing the window, and without a
// file dialog the path prompt asks before it replaces a file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ViewerTestSupport.h"
#include "panels/ExportPanel.h"
#include "support/ScopedEnv.h"
#include "viewer/ViewerExport.h"
#include "viewer/ViewerInspection.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace lumora::testing;

using ViewerExportDisplay = ViewerWindowTest;

TEST_F(ViewerExportDisplay, CtrlSOpensThePanelAndEscClosesIt) {
    // The window takes the exercise driver's keys.
    const test::ScopedEnv exercise("LUMORA_EXERCISE", "1");
    const std::shared_ptr<ViewerWindow> window = ShowSolidPicture("red.png", 300, 200, 255, 0, 0);
    ASSERT_TRUE(window);

    SendKey(*window, 0x53, true);
    ASSERT_TRUE(PumpUntil([&] { return window->Export->ExportPanel->IsOpen; }));
    EXPECT_EQ("Save as", window->Export->ExportPanel->Title);
    // The estimate comes back on the window's export message.
    ASSERT_TRUE(PumpUntil([&] {
        return window->Export->ExportPanel->Estimate.find(", about ") != std::string::npos;
    })) << window->Export->ExportPanel->Estimate;
    EXPECT_EQ(0u, window->Export->ExportPanel->Estimate.find("Result: 300 x 200, about "));

    // The result view: the encoded picture is decoded and drawn on the right of the canvas.
    window->Export->ExportPanel->ShowResult = true;
    window->Export->OnExportChanged();
    ASSERT_TRUE(PumpUntil([&] { return window->Inspect->PreviewActive; }));
    const std::string shot = (dir_ / "result.png").string();
    window->ShotPath = shot;
    window->Wake(1);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(shot); }));

    SendKey(*window, 0x1B, false);
    ASSERT_TRUE(PumpUntil([&] { return !window->Export->ExportPanel->IsOpen; }));
    EXPECT_FALSE(window->Inspect->PreviewActive);
    EXPECT_FALSE(window->Inspect->PreviewTexture);
    // Esc went to the panel only: the window stays.
    PumpFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(window->IsLive());
}

// Frames asked for while a frame is drawn (a deferred action's wake, the countdown of extra
// frames) are drawn without further input: the save prompt that the deferred save opens when no
// file dialog exists needs a second frame to appear, and must not wait for a mouse move.
TEST_F(ViewerExportDisplay, WakesAskedDuringAFrameAreDrawn) {
    const std::shared_ptr<ViewerWindow> window =
        ShowSolidPicture("grey.png", 64, 48, 200, 200, 200);
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return window->ExtraFrames == 0; }));

    int32_t ran = 0;
    window->DeferredActions.push_back([&] {
        ++ran;
        window->Wake(3);
    });
    window->Wake(1);
    EXPECT_TRUE(PumpUntil([&] { return ran == 1 && window->ExtraFrames == 0; }))
        << "ran " << ran << ", frames still asked " << window->ExtraFrames;
}

// No zenity and no portal (the process has no session bus): the path is typed into the prompt,
// which asks before it replaces an existing file as a file dialog would, and replaces it (the old
// file to the Trash) on a second Enter.
TEST_F(ViewerExportDisplay, ThePathPromptAsksBeforeReplacing) {
    const test::ScopedEnv exercise("LUMORA_EXERCISE", "1");
    fs::create_directories(dir_ / "empty");
    const test::ScopedEnv path("PATH", (dir_ / "empty").string());
    const test::ScopedEnv trash("XDG_DATA_HOME", (dir_ / "share").string());
    const fs::path old = dir_ / "old.png";
    std::ofstream(old) << "old";
    const std::shared_ptr<ViewerWindow> window = ShowSolidPicture("red.png", 64, 48, 255, 0, 0);
    ASSERT_TRUE(window);

    SendKey(*window, 0x53, true);  // Ctrl+S
    ASSERT_TRUE(PumpUntil([&] { return window->Export->ExportPanel->IsOpen; }));
    window->Export->ExportPanel->OnRun();  // the panel's "Save as..."
    ASSERT_TRUE(PumpUntil([&] { return window->Prompt.IsOpen(); }));
    // Select all and type straight into the prompt: a key sent through the server lands a frame
    // later, which a loaded machine may not draw within a fixed wait.
    window->Prompt.OnKey('A', true, false);
    for (const char c : old.string())
        window->Prompt.OnChar(static_cast<uint8_t>(c));
    ASSERT_EQ(old.string(), window->Prompt.Text());
    SendKey(*window, 0x0D);
    PumpUntil([&] {
        const auto status = window->Prompt.Status();
        return status && status->Text.find(" exists.") != std::string::npos;
    });
    ASSERT_TRUE(window->Prompt.IsOpen());
    ASSERT_TRUE(window->Prompt.Status());
    EXPECT_EQ("old.png exists. Enter again replaces it; the old file goes to the Trash.",
              window->Prompt.Status()->Text);
    EXPECT_EQ(3u, fs::file_size(old));

    SendKey(*window, 0x0D);
    ASSERT_TRUE(PumpUntil([&] {
        return window->Toast.value_or("").rfind("Saved old.png", 0) == 0;
    })) << window->Toast.value_or("");
    EXPECT_FALSE(window->Prompt.IsOpen());
    EXPECT_GT(fs::file_size(old), 3u);
    EXPECT_NE(std::string::npos, window->Toast->find("The old file is in the Trash."));
}

}  // namespace
}  // namespace lumora
