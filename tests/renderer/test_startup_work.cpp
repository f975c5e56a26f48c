// The start-up work: the renderer task, the first picture for each kind of start, the decode
// box, the order of the software device's driver load and the hardware device.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/Errors.h"
#include "export/PngWriter.h"
#include "startup/StartupWork.h"

namespace lumora {
namespace {

std::string TempPng(int width, int height) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4, 200);
    const std::vector<uint8_t> png = PngWriter::Encode(width, height, rgba, width * 4);
    const std::string path =
        ::testing::TempDir() + "startup-" + std::to_string(::getpid()) + ".png";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return path;
}

TEST(StartupWork, ScreenBoxIsNeverBelowFullHd) {
    struct Case {
        int32_t w, h, boxW, boxH;
    } cases[] = {{1280, 720, 1920, 1080},
                 {3840, 2160, 3840, 2160},
                 {2560, 1000, 2560, 1080},
                 {0, 0, 1920, 1080}};
    for (const Case& c : cases) {
        const DecodeRequest box = StartupWork::ScreenBox(c.w, c.h);
        EXPECT_EQ(c.boxW, box.MaxWidth) << c.w;
        EXPECT_EQ(c.boxH, box.MaxHeight) << c.h;
    }
    // The tests run without a display: the defaults.
    EXPECT_EQ((DecodeRequest{1920, 1080}), StartupWork::ScreenBox());
    EXPECT_EQ(96.0f, StartupWork::QuerySystemScreen().Dpi);
    const StartupWork::SystemScreen early = StartupWork::ScreenBeforeWindowing();
    EXPECT_EQ(96.0f, early.Dpi);
    EXPECT_EQ(1920, early.Width);
    EXPECT_EQ(1080, early.Height);
}

TEST(StartupWork, NoFileAndNoTestImageStartsEmpty) {
    StartupWork work(Options::Parse({}));
    EXPECT_EQ(nullptr, work.FirstImage.Get());
    std::shared_ptr<ImGuiRenderer> renderer = work.Renderer.Get();
    ASSERT_TRUE(renderer);
    EXPECT_EQ(1.0f, renderer->Scale());
    EXPECT_FALSE(renderer->IsAttached());
    EXPECT_FALSE(work.Hardware.IsCompleted()) << "only StartHardware makes the device";
}

TEST(StartupWork, TestImage) {
    StartupWork work(Options::Parse({"--test-image"}));
    const DecodedImagePtr image = work.FirstImage.Get();
    ASSERT_TRUE(image);
    EXPECT_EQ(3000, image->Width());
    EXPECT_EQ(2000, image->Height());
    // The renderer is still being built on the pool: wait for it, or the process could end
    // (and tear down what the build uses) under it.
    work.Renderer.Get();
}

TEST(StartupWork, FileIsDecodedIntoTheScreenBox) {
    const std::string path = TempPng(2400, 300);
    StartupWork work(Options::Parse({path}));
    const DecodedImagePtr image = work.FirstImage.Get();
    ASSERT_TRUE(image);
    EXPECT_EQ(1920, image->Width());
    EXPECT_EQ(240, image->Height());
    EXPECT_EQ(2400, image->SourceWidth());
    std::remove(path.c_str());
    work.Renderer.Get();  // see TestImage
}

// The first picture's codec readies its thread before the software device loads the GL driver
// (which holds the loader's lock for long): every kind of start completes codecReady, the
// failing one too, or the device would wait for nothing.
TEST(StartupWork, EveryStartCompletesCodecReady) {
    const std::string path = TempPng(40, 30);
    const std::vector<std::vector<std::string>> starts = {
        {}, {"--test-image"}, {path}, {"/nonexistent/picture.png"}};
    for (const std::vector<std::string>& args : starts) {
        Promise<void> codecReady;
        StartupWork work(Options::Parse(args), Task<std::shared_ptr<GpuDevice>>(),
                         StartupWork::SystemScreen{}, codecReady);
        EXPECT_TRUE(codecReady.GetTask().WaitFor(std::chrono::seconds(10)))
            << (args.empty() ? "(no picture)" : args[0]);
        work.FirstImage.Wait();
        work.Renderer.Get();  // see TestImage
    }
    std::remove(path.c_str());
}

TEST(StartupWork, TheDeviceWaitsForWhatComesBeforeItsDriverButNotForever) {
    Promise<void> codecReady;
    Task<std::shared_ptr<GpuDevice>> device = StartupWork::StartDevice(codecReady.GetTask());
    EXPECT_FALSE(device.WaitFor(std::chrono::milliseconds(200)))
        << "the device was made before the codec was ready";
    codecReady.SetValue();
    ASSERT_TRUE(device.Get());
    EXPECT_FALSE(device.Get()->IsHardware());

    // Work that never completes (a start that failed before it could) holds the device back
    // for a moment only.
    Promise<void> never;
    Task<std::shared_ptr<GpuDevice>> late = StartupWork::StartDevice(never.GetTask());
    EXPECT_TRUE(late.WaitFor(std::chrono::seconds(10)));
    EXPECT_TRUE(late.Get());
}

TEST(StartupWork, MissingFileFailsTheFirstImage) {
    StartupWork work(Options::Parse({"/nonexistent/picture.png"}));
    EXPECT_THROW(work.FirstImage.Get(), std::exception);
    EXPECT_TRUE(work.Renderer.Get());
}

TEST(StartupWork, WarpOnlyFailsHardwareAtOnce) {
    StartupWork work(Options::Parse({"--warp-only"}));
    work.StartHardware();
    ASSERT_TRUE(work.Hardware.IsFaulted());
    try {
        work.Hardware.Get();
        FAIL();
    } catch (const InvalidOperationError& e) {
        EXPECT_STREQ("--warp-only", e.what());
    }
    // The continuation the application attaches still runs.
    auto notice = work.Hardware.Then([](const auto& t) { return t.IsFaulted(); });
    EXPECT_TRUE(notice.Get());
    work.Renderer.Get();
}

// The device made after Hardware was already completed is released, not kept alive.
TEST(StartupWork, HardwareDeviceAndLateDeviceIsReleased) {
    StartupWork work(Options::Parse({}));
    work.StartHardware();
    std::shared_ptr<GpuDevice> device = work.Hardware.Get();
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->IsHardware());
    work.StartHardware();  // a second device finishes after Hardware was completed
    EXPECT_EQ(device, work.Hardware.Get());
    work.Renderer.Get();
}

// Under an address-space limit the device is made first and alone: the first decode waits for
// it (the driver does not survive a failed allocation of its own), and no second device is made
// after the first frame.
TEST(StartupWork, UnderAnAddressSpaceLimitTheDeviceComesFirstAndAlone) {
    rlimit old{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_AS, &old));
    constexpr rlim_t kTerabyte = rlim_t(1) << 40;  // a limit that holds nothing back here
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < kTerabyte) GTEST_SKIP();
    rlimit capped = old;
    capped.rlim_cur = kTerabyte;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_AS, &capped));
    struct Restore {
        rlimit r;
        ~Restore() { ::setrlimit(RLIMIT_AS, &r); }
    } restore{old};
    const std::string path = TempPng(64, 48);
    Promise<std::shared_ptr<GpuDevice>> device;
    StartupWork work(Options::Parse({path}), device.GetTask(), StartupWork::SystemScreen{});
    EXPECT_FALSE(work.FirstImage.WaitFor(std::chrono::milliseconds(300)))
        << "the picture was decoded while the device was being made";
    device.SetException(
        std::make_exception_ptr(ComError("no device in this test", gpu::E_OUTOFMEMORY)));
    const DecodedImagePtr image = work.FirstImage.Get();
    ASSERT_TRUE(image);
    EXPECT_EQ(64, image->Width());

    work.StartHardware();
    ASSERT_TRUE(work.Hardware.IsFaulted()) << "a second device was started";
    try {
        work.Hardware.Get();
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(gpu::E_OUTOFMEMORY, e.Code());
    }
    std::remove(path.c_str());
    work.Renderer.Get();  // see TestImage
}

}  // namespace
}  // namespace lumora
