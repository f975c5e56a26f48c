// Save as in a viewer window of this process on a virtual X server (run under xvfb-run): Ctrl+S
// opens the export panel, the estimate arrives through the window's own message, the result view
// is drawn beside the picture, and Esc closes the panel without closing the window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ViewerTestSupport.h"
#include "panels/ExportPanel.h"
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
    WriteSolidPng(dir_ / "red.png", 300, 200, 255, 0, 0);
    WindowRequest request;
    request.Path = (dir_ / "red.png").string();
    const std::shared_ptr<ViewerWindow> window = Open(request);
    ASSERT_TRUE(PumpUntil([&] { return window->CurrentImage && window->Presented; }));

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
    WriteSolidPng(dir_ / "grey.png", 64, 48, 200, 200, 200);
    WindowRequest request;
    request.Path = (dir_ / "grey.png").string();
    const std::shared_ptr<ViewerWindow> window = Open(request);
    ASSERT_TRUE(PumpUntil([&] { return window->CurrentImage && window->Presented; }));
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

}  // namespace
}  // namespace lumora
