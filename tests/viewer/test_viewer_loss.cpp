// A viewer window in this process on a virtual X server (run under xvfb-run): a device lost in
// the middle of a frame is rebuilt once, and the next frame on the new device is right; dropped
// files open in the window, other dropped things do not.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../window/DropNotices.h"
#include "ViewerTestSupport.h"
#include "decode/ImageDecoder.h"
#include "gpu/GpuTypes.h"
#include "pixels/TestImage.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace lumora::testing;
using win::test::PushDrop;

using ViewerLoss = ViewerWindowTest;
using ViewerDrop = ViewerWindowTest;

TEST_F(ViewerLoss, ALossMidFrameIsRebuiltAndTheNextFrameIsRight) {
    LumoraApp& app = App();
    WindowRequest request;
    request.Image = std::make_shared<const DecodedImage>(TestImage::Generate(300, 200));
    const std::shared_ptr<ViewerWindow> window = Open(request);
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
    const std::string shot = (dir_ / "after.png").string();
    window->ShotPath = shot;
    window->Wake(1);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(shot); }));
    const DecodedImage image = ImageDecoder::Decode(shot, DecodeRequest{});
    // The 300 x 200 picture is smaller than the window: shown 1:1 in the middle under the bar.
    const int left = (image.Width() - 300) / 2;
    const int top = 26 + (image.Height() - 26 - 200) / 2;
    const Rgb red = PixelAt(image, left + 2, top + 2);
    EXPECT_TRUE(red.r > 200 && red.g < 60 && red.b < 60) << red;
    const Rgb white = PixelAt(image, left + 297, top + 197);
    EXPECT_TRUE(white.r > 200 && white.g > 200 && white.b > 200);
}

TEST_F(ViewerDrop, TheFirstDroppedFileOpensInTheWindow) {
    fs::create_directories(dir_ / "folder.png");
    WriteSolidPng(dir_ / "a.png", 32, 24, 255, 0, 0);
    WriteSolidPng(dir_ / "b.png", 32, 24, 0, 255, 0);
    ASSERT_EQ(0, ::mkfifo((dir_ / "pipe.png").c_str(), 0600));
    WindowRequest request;
    request.Path = (dir_ / "a.png").string();
    const std::shared_ptr<ViewerWindow> window = Open(request);
    ASSERT_TRUE(PumpUntil([&] { return window->CurrentImage != nullptr; }));

    // Only the first file of a drop counts.
    PushDrop(window->Handle(), {(dir_ / "b.png").string(), (dir_ / "a.png").string()});
    ASSERT_TRUE(PumpUntil([&] { return window->CurrentPath == (dir_ / "b.png").string(); }));
    ASSERT_TRUE(PumpUntil([&] { return window->CurrentImage->Width() == 32; }));

    // A folder, a pipe, an over-long name and a missing file open nothing (no error either).
    window->ErrorText = "kept";
    for (const std::string& name : {(dir_ / "folder.png").string(), (dir_ / "pipe.png").string(),
                                    "/" + std::string(0x8000, 'x'), (dir_ / "gone.png").string()})
        PushDrop(window->Handle(), {name});
    PumpFor(std::chrono::milliseconds(500));
    EXPECT_EQ((dir_ / "b.png").string(), window->CurrentPath.value_or(""));
    EXPECT_EQ("kept", window->ErrorText.value_or(""));
}

}  // namespace
}  // namespace lumora
