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
#include "posix/AddressSpace.h"
#include "window/Window.h"

namespace lumora {

namespace {

Task<std::shared_ptr<ImGuiRenderer>> StartRenderer(float scale) {
    return ThreadPool::Shared().Run([scale]() -> std::shared_ptr<ImGuiRenderer> {
        return std::make_shared<ImGuiRenderer>(scale);
    });
}

// Under an address-space limit (`ulimit -v`) the window's memory is planned in one order: the
// device first, then the picture. The graphics driver cannot survive an allocation that fails
// while it loads and makes its context (it ends the process by a signal), so it is made first
// and alone, after a check that its room is there (GpuDevice::Create); the picture's decode
// then checks its own room against what the driver left and, short of it, the window shows the
// memory sentence. Made side by side, a decode took the room the driver had just been promised.
// Without a limit both run at once, as the first frame comes sooner that way.
void DeviceBeforePictureUnderLimit(const Task<std::shared_ptr<GpuDevice>>& device) {
    if (!device.Valid() || posix::AddressSpaceLimit() == 0) return;
    device.Wait();
}

Task<DecodedImagePtr> StartFirstImage(const Options& options, DecodeRequest box,
                                      Promise<void> codecReady,
                                      const Task<std::shared_ptr<GpuDevice>>& device) {
    if (options.File) {
        // The full path is fixed now: the working folder may change before the task runs.
        std::string path = *options.File;
        std::error_code error;
        const auto absolute = std::filesystem::absolute(path, error);
        if (!error) path = absolute.string();
        return ThreadPool::Shared().Run(
            [path, box, codecReady, device]() mutable -> DecodedImagePtr {
                NativeCore::ReadyThisThread();
                codecReady.SetValue();
                DeviceBeforePictureUnderLimit(device);
                return std::make_shared<const DecodedImage>(ImageDecoder::Decode(path, box));
            });
    }
    codecReady.SetValue();
    if (options.UseTestImage) {
        return ThreadPool::Shared().Run([device]() -> DecodedImagePtr {
            DeviceBeforePictureUnderLimit(device);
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
      FirstImage(StartFirstImage(Options, ScreenBox(screen.Width, screen.Height),
                                 std::move(codecReady), Device)),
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
    if (posix::AddressSpaceLimit() != 0) {
        // Both devices run on the same driver (the roles differ, the renderer does not), and a
        // second context made while the picture's full decode and the neighbours' run could
        // find its room taken, which the driver does not survive. Under a limit the windows
        // keep the device they started on.
        hardware_.SetException(std::make_exception_ptr(ComError(
            "No second graphics device under an address-space limit", gpu::E_OUTOFMEMORY)));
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
