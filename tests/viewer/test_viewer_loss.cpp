// A viewer window in this process on a virtual X server (run under xvfb-run): a device lost in
// the middle of a frame is rebuilt once, and the next frame on the new device is right; dropped
// files open in the window, other dropped things do not.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/GpuDevice.h"
#include "app/LumoraApp.h"
#include "app/SettingsStore.h"
#include "decode/ImageDecoder.h"
#include "export/PngWriter.h"
#include "gpu/GpuTypes.h"
#include "pixels/TestImage.h"
#include "support/ScopedEnv.h"
#include "viewer/ViewerWindow.h"
#include "window/Internal.h"
#include "window/Window.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Dispatches messages until `done` or 20 s passed.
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

std::array<int, 3> At(const DecodedImage& image, int x, int y) {
    const uint8_t* p = image.Pixels().data() + (size_t(y) * image.Width() + x) * 4;
    return {p[0], p[1], p[2]};
}

TEST(ViewerLoss, ALossMidFrameIsRebuiltAndTheNextFrameIsRight) {
    win::InitWindowing();
    const fs::path dir = fs::temp_directory_path() / ("lumora-loss-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const test::ScopedEnv quiet("LUMORA_QUIET_CRASH", "1");
    // The last window's close saves the placement: into this test's folder, never the user's.
    const test::ScopedEnv data("LUMORA_DATA", (dir / "data").string());
    Options options;
    options.Quiet = true;
    LumoraApp app(options, (dir / "data").string());
    WindowRequest request;
    request.Image = std::make_shared<const DecodedImage>(TestImage::Generate(300, 200));
    const std::shared_ptr<ViewerWindow> window = ViewerWindow::Open(app, request);
    ASSERT_TRUE(PumpUntil([&] { return window->Presented; }));
    const int32_t generation = app.Gpu().Generation();

    // The loss shows in the middle of the next frame: the canvas has drawn, the present fails.
    app.Gpu().Current()->D3dDevice()->InjectLoss(gpu::DXGI_ERROR_DEVICE_REMOVED);
    window->Invalidate();
    ASSERT_TRUE(PumpUntil([&] { return app.Gpu().Generation() != generation; }));
    EXPECT_EQ(generation + 1, app.Gpu().Generation()) << "one rebuild";
    EXPECT_EQ(1, app.Gpu().Rebuilds());
    EXPECT_EQ(app.Gpu().Generation(), window->SurfaceGeneration);
    EXPECT_FALSE(app.QuitCode()) << "a loss is no failure";

    // The next frame, captured on the new device, shows the picture again.
    const std::string shot = (dir / "after.png").string();
    window->ShotPath = shot;
    window->Wake(1);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(shot); }));
    const DecodedImage image = ImageDecoder::Decode(shot, DecodeRequest{});
    // The 300 x 200 picture is smaller than the window: shown 1:1 in the middle under the bar.
    const int left = (image.Width() - 300) / 2;
    const int top = 26 + (image.Height() - 26 - 200) / 2;
    const auto red = At(image, left + 2, top + 2);
    EXPECT_TRUE(red[0] > 200 && red[1] < 60 && red[2] < 60)
        << red[0] << "," << red[1] << "," << red[2];
    const auto white = At(image, left + 297, top + 197);
    EXPECT_TRUE(white[0] > 200 && white[1] > 200 && white[2] > 200);

    win::DestroyWindow(window->Handle());
    fs::remove_all(dir);
}

// Drops come from SDL's drop notices; pushing them is what the X11 drag-and-drop client does.
void PushDrop(win::HWND h, const std::vector<std::string>& names) {
    SDL_Event e{};
    e.drop.type = SDL_DROPBEGIN;
    e.drop.windowID = win::detail::Find(h)->sdlId;
    SDL_PushEvent(&e);
    for (const std::string& name : names) {
        e.drop.type = SDL_DROPFILE;
        e.drop.file = SDL_strdup(name.c_str());
        SDL_PushEvent(&e);
    }
    e.drop.type = SDL_DROPCOMPLETE;
    e.drop.file = nullptr;
    SDL_PushEvent(&e);
}

void SolidPng(const fs::path& path, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgba(32 * 24 * 4, 255);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = r;
        rgba[i + 1] = g;
        rgba[i + 2] = b;
    }
    const std::vector<uint8_t> png = PngWriter::Encode(32, 24, rgba, 32 * 4);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

TEST(ViewerDrop, TheFirstDroppedFileOpensInTheWindow) {
    win::InitWindowing();
    const fs::path dir = fs::temp_directory_path() / ("lumora-drop-" + std::to_string(::getpid()));
    fs::create_directories(dir / "folder.png");
    const test::ScopedEnv quiet("LUMORA_QUIET_CRASH", "1");
    const test::ScopedEnv data("LUMORA_DATA", (dir / "data").string());
    SolidPng(dir / "a.png", 255, 0, 0);
    SolidPng(dir / "b.png", 0, 255, 0);
    ASSERT_EQ(0, ::mkfifo((dir / "pipe.png").c_str(), 0600));
    Options options;
    options.Quiet = true;
    LumoraApp app(options, (dir / "data").string());
    WindowRequest request;
    request.Path = (dir / "a.png").string();
    const std::shared_ptr<ViewerWindow> window = ViewerWindow::Open(app, request);
    ASSERT_TRUE(PumpUntil([&] { return window->CurrentImage != nullptr; }));

    // Only the first file of a drop counts.
    PushDrop(window->Handle(), {(dir / "b.png").string(), (dir / "a.png").string()});
    ASSERT_TRUE(PumpUntil([&] { return window->CurrentPath == (dir / "b.png").string(); }));
    ASSERT_TRUE(PumpUntil([&] { return window->CurrentImage->Width() == 32; }));

    // A folder, a pipe, an over-long name and a missing file open nothing (no error either).
    window->ErrorText = "kept";
    for (const std::string& name : {(dir / "folder.png").string(), (dir / "pipe.png").string(),
                                    "/" + std::string(0x8000, 'x'), (dir / "gone.png").string()})
        PushDrop(window->Handle(), {name});
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ((dir / "b.png").string(), window->CurrentPath.value_or(""));
    EXPECT_EQ("kept", window->ErrorText.value_or(""));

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
