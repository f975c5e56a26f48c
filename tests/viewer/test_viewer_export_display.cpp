// Save as in a viewer window of this process on a virtual X server (run under xvfb-run): Ctrl+S
// opens the export panel, the estimate arrives through the window's own message, the result view
// is drawn beside the picture, and Esc closes the panel without closing the window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/LumoraApp.h"
#include "export/PngWriter.h"
#include "panels/ExportPanel.h"
#include "support/ScopedEnv.h"
#include "viewer/ViewerWindow.h"
#include "window/Window.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

template <class F>
bool PumpUntil(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    win::MSG msg;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (win::PeekMessage(&msg))
            win::DispatchMessage(&msg);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A key as the exercise driver sends it (bit 0 of lParam: Ctrl).
void SendKey(const ViewerWindow& window, int32_t vk, bool ctrl) {
    win::PostMessage(window.Handle(), viewermsg::ExerciseKey, static_cast<win::WPARAM>(vk),
                     ctrl ? 1 : 0);
}

TEST(ViewerExportDisplay, CtrlSOpensThePanelAndEscClosesIt) {
    win::InitWindowing();
    const fs::path dir =
        fs::temp_directory_path() / ("lumora-export-display-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const test::ScopedEnv quiet("LUMORA_QUIET_CRASH", "1");
    const test::ScopedEnv exercise("LUMORA_EXERCISE", "1");
    const test::ScopedEnv data("LUMORA_DATA", (dir / "data").string());
    std::vector<uint8_t> rgba(300 * 200 * 4, 255);
    for (size_t i = 0; i < rgba.size(); i += 4)
        rgba[i + 1] = rgba[i + 2] = 0;
    const std::vector<uint8_t> png = PngWriter::Encode(300, 200, rgba, 300 * 4);
    std::ofstream(dir / "red.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

    Options options;
    options.Quiet = true;
    LumoraApp app(options, (dir / "data").string());
    WindowRequest request;
    request.Path = (dir / "red.png").string();
    const std::shared_ptr<ViewerWindow> window = ViewerWindow::Open(app, request);
    ASSERT_TRUE(PumpUntil([&] { return window->CurrentImage && window->Presented; }));

    SendKey(*window, 0x53, true);
    ASSERT_TRUE(PumpUntil([&] { return window->ExportPanel->IsOpen; }));
    EXPECT_EQ("Save as", window->ExportPanel->Title);
    // The estimate comes back on the window's export message.
    ASSERT_TRUE(PumpUntil([&] {
        return window->ExportPanel->Estimate.find(", about ") != std::string::npos;
    })) << window->ExportPanel->Estimate;
    EXPECT_EQ(0u, window->ExportPanel->Estimate.find("Result: 300 x 200, about "));

    // The result view: the encoded picture is decoded and drawn on the right of the canvas.
    window->ExportPanel->ShowResult = true;
    window->OnExportChanged();
    ASSERT_TRUE(PumpUntil([&] { return window->PreviewActive; }));
    const std::string shot = (dir / "result.png").string();
    window->ShotPath = shot;
    window->Wake(1);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(shot); }));

    SendKey(*window, 0x1B, false);
    ASSERT_TRUE(PumpUntil([&] { return !window->ExportPanel->IsOpen; }));
    EXPECT_FALSE(window->PreviewActive);
    EXPECT_FALSE(window->PreviewTexture);
    // Esc went to the panel only: the window stays.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_TRUE(window->IsLive());

    win::DestroyWindow(window->Handle());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace lumora

int main(int argc, char** argv) {
    // Before any Xlib call: the GPU layer uses the display from threads of its own.
    lumora::win::PrepareThreads();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
