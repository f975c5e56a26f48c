// The first window's start-up work, started on the task pool the moment the entry knows that
// this process opens a window: the software device is made (StartDevice, before the window layer
// starts), the interface renderer is built and the first picture decoded while the UI thread
// makes the window; the hardware device is made only after the first frame was presented
// (StartHardware), so that the first frame is drawn on the software device.
//
// Threads: Renderer builds a Dear ImGui context on a pool thread. Dear ImGui 1.86 keeps its
// current context in one global, so the UI thread must not use Dear ImGui until it has waited
// for Renderer (the first window does that before its first frame).
#pragma once

#include <cstdint>
#include <memory>

#include "common/ThreadPool.h"
#include "frame/GpuDevice.h"
#include "image/DecodedImage.h"
#include "startup/Options.h"
#include "ui/ImGuiRenderer.h"

namespace lumora {

class StartupWork {
public:
    struct SystemScreen {
        float Dpi = 96.0f;
        int32_t Width = 1920;
        int32_t Height = 1080;
    };

    // Starts the renderer build and the first decode at once. device: the first window's
    // software device as StartDevice started it; none (the tests): the first window makes it.
    explicit StartupWork(lumora::Options options, Task<std::shared_ptr<GpuDevice>> device =
                                                      Task<std::shared_ptr<GpuDevice>>());
    // The same with the display's facts given (ScreenBeforeWindowing), so the work can start
    // before the window layer does. codecReady is completed once the first picture's thread has
    // its codec ready (NativeCore::ReadyThisThread), at once when there is no picture to decode:
    // StartDevice waits for it.
    StartupWork(lumora::Options options, Task<std::shared_ptr<GpuDevice>> device,
                SystemScreen screen, Promise<void> codecReady = Promise<void>());
    StartupWork(const StartupWork&) = delete;
    StartupWork& operator=(const StartupWork&) = delete;

    const lumora::Options Options;
    // The first window's software device, made on the pool (GpuDevice::CreateWarp); invalid when
    // none was started. A failed creation fails the task, and the window's start with it.
    const Task<std::shared_ptr<GpuDevice>> Device;
    // Completed by StartHardware: the hardware device, or its failure ("--warp-only" fails it
    // at once with InvalidOperationError "--warp-only"). Continuations run on the pool, never
    // inside the completing call.
    const Task<std::shared_ptr<GpuDevice>> Hardware;
    // The first window's renderer, built at the system scale (DPI / 96) without a device.
    const Task<std::shared_ptr<ImGuiRenderer>> Renderer;
    // The first picture: the command line's file decoded into ScreenBox(), else the test image
    // (3000 x 2000) for "--test-image", else none (null). A failed decode fails the task. Under
    // an address-space limit the decode starts once Device has ended, so that the driver takes
    // its room first.
    const Task<DecodedImagePtr> FirstImage;

    // Makes the software device on the pool. The display connection, the GL driver's load and
    // the context take longer than the window layer's start and the window itself, so the entry
    // starts this first of all and the window waits only for what is left. The driver's load
    // holds the loader's lock for about 100 ms, and every other thread's library load, symbol
    // lookup or first use of a loaded library's thread-local data waits for it: the device opens
    // the display at once but loads the driver only once `after` (the first picture's codec
    // readying its thread) is complete, or 500 ms later at most.
    static Task<std::shared_ptr<GpuDevice>> StartDevice(Task<void> after = Task<void>());

    // Once, by the first window right after its first present. Creates the hardware device on
    // the pool; a device finished after Hardware was completed another way is released. Under
    // an address-space limit no second device is made: Hardware fails at once (E_OUTOFMEMORY)
    // and the windows keep the start-up device, which runs on the same driver.
    void StartHardware();

    // The decode box of a first or preview picture: the primary screen, never below
    // 1920 x 1080.
    static DecodeRequest ScreenBox();
    static DecodeRequest ScreenBox(int32_t screenWidth, int32_t screenHeight);

    // What the start-up work needs of the display: the system DPI and the primary screen's size
    // in pixels, from the window layer on the UI thread; elsewhere, and without a display, 96 dpi
    // and 1920 x 1080.
    static SystemScreen QuerySystemScreen();
    // The same before the window layer starts (the entry starts the work that early), from the X
    // server directly: the size is the X screen's, the primary screen's on a single-monitor desk
    // and larger with several monitors (a larger first decode, never a smaller one). The
    // defaults without a display.
    static SystemScreen ScreenBeforeWindowing();

    float Scale() const { return scale_; }

private:
    StartupWork(lumora::Options options, Task<std::shared_ptr<GpuDevice>> device,
                SystemScreen screen, Promise<void> codecReady,
                Promise<std::shared_ptr<GpuDevice>> hardware);

    Promise<std::shared_ptr<GpuDevice>> hardware_;
    float scale_;
};

}  // namespace lumora
