#include "startup/StartupWork.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "codec/NativeCore.h"
#include "common/Errors.h"
#include "decode/ImageDecoder.h"
#include "pixels/TestImage.h"
#include "window/Window.h"

namespace lumora {

namespace {

Task<std::shared_ptr<ImGuiRenderer>> StartRenderer(float scale) {
    return ThreadPool::Shared().Run([scale]() -> std::shared_ptr<ImGuiRenderer> {
        return std::make_shared<ImGuiRenderer>(scale);
    });
}

Task<DecodedImagePtr> StartFirstImage(const Options& options, DecodeRequest box,
                                      Promise<void> codecReady) {
    if (options.File) {
        // The full path is fixed now: the working folder may change before the task runs.
        std::string path = *options.File;
        std::error_code error;
        const auto absolute = std::filesystem::absolute(path, error);
        if (!error) path = absolute.string();
        return ThreadPool::Shared().Run([path, box, codecReady]() mutable -> DecodedImagePtr {
            NativeCore::ReadyThisThread();
            codecReady.SetValue();
            return std::make_shared<const DecodedImage>(ImageDecoder::Decode(path, box));
        });
    }
    codecReady.SetValue();
    if (options.UseTestImage) {
        return ThreadPool::Shared().Run([]() -> DecodedImagePtr {
            return std::make_shared<const DecodedImage>(TestImage::Generate(3000, 2000));
        });
    }
    Promise<DecodedImagePtr> none;
    none.SetValue(nullptr);
    return none.GetTask();
}

}  // namespace

// The display is asked once, here on the main thread; the pool tasks only get the results.
StartupWork::StartupWork(lumora::Options options, Task<std::shared_ptr<GpuDevice>> device)
    : StartupWork(std::move(options), std::move(device), QuerySystemScreen(), Promise<void>(),
                  Promise<std::shared_ptr<GpuDevice>>()) {}

StartupWork::StartupWork(lumora::Options options, Task<std::shared_ptr<GpuDevice>> device,
                         SystemScreen screen, Promise<void> codecReady)
    : StartupWork(std::move(options), std::move(device), screen, std::move(codecReady),
                  Promise<std::shared_ptr<GpuDevice>>()) {}

StartupWork::StartupWork(lumora::Options options, Task<std::shared_ptr<GpuDevice>> device,
                         SystemScreen screen, Promise<void> codecReady,
                         Promise<std::shared_ptr<GpuDevice>> hardware)
    : Options(std::move(options)),
      Device(std::move(device)),
      Hardware(hardware.GetTask()),
      Renderer(StartRenderer(screen.Dpi / 96.0f)),
      FirstImage(
          StartFirstImage(Options, ScreenBox(screen.Width, screen.Height), std::move(codecReady))),
      hardware_(std::move(hardware)),
      scale_(screen.Dpi / 96.0f) {}

Task<std::shared_ptr<GpuDevice>> StartupWork::StartDevice(Task<void> after) {
    // Create lets go of the context on the pool thread, so the UI thread can take it.
    return ThreadPool::Shared().Run([after] {
        GpuDevice::OpenDisplay();
        // Bounded: a start whose other work failed before completing `after` still gets its
        // device.
        if (after.Valid()) (void)after.WaitFor(std::chrono::milliseconds(500));
        return GpuDevice::CreateWarp();
    });
}

void StartupWork::StartHardware() {
    if (Options.WarpOnly) {
        hardware_.SetException(std::make_exception_ptr(InvalidOperationError("--warp-only")));
        return;
    }
    ThreadPool::Shared().Post([promise = hardware_]() mutable {
        std::shared_ptr<GpuDevice> device;
        try {
            device = GpuDevice::CreateHardware();
        } catch (...) {
            promise.SetException(std::current_exception());
            return;
        }
        // Hardware was completed already (a second call, or a failure set meanwhile): the
        // new device is never used, so it must not stay alive.
        if (!promise.SetValue(device)) device->Release();
    });
}

DecodeRequest StartupWork::ScreenBox(int32_t screenWidth, int32_t screenHeight) {
    return DecodeRequest{std::max(1920, screenWidth), std::max(1080, screenHeight)};
}

DecodeRequest StartupWork::ScreenBox() {
    const SystemScreen screen = QuerySystemScreen();
    return ScreenBox(screen.Width, screen.Height);
}

StartupWork::SystemScreen StartupWork::ScreenBeforeWindowing() {
    SystemScreen screen;
    uint32_t dpi = 0;
    win::POINT size{0, 0};
    if (!win::ScreenBeforeWindowing(&dpi, &size)) return screen;
    if (dpi >= 24 && dpi <= 960) screen.Dpi = static_cast<float>(dpi);
    if (size.x > 0 && size.y > 0) {
        screen.Width = size.x;
        screen.Height = size.y;
    }
    return screen;
}

StartupWork::SystemScreen StartupWork::QuerySystemScreen() {
    SystemScreen screen;
    // The window layer answers on the UI thread once the entry started it (before the start-up
    // work); anywhere else (the tests, a thread of the pool) the defaults stand.
    if (!win::IsUiThread()) return screen;
    const uint32_t dpi = win::GetDpiForSystem();
    if (dpi >= 24 && dpi <= 960) screen.Dpi = static_cast<float>(dpi);
    const win::POINT size = win::PrimaryScreenSize();
    if (size.x > 0 && size.y > 0) {
        screen.Width = size.x;
        screen.Height = size.y;
    }
    return screen;
}

}  // namespace lumora
