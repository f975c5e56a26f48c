// The frame deferral, application deferral and hardware adoption groups: one window draws at a
// time, and a device loss, window requests and the hardware device found during a frame wait
// for its end. The application groups build a LumoraApp and a viewer window without a Win32
// window, on WARP devices.
#include <memory>
#include <string>
#include <vector>

#include "app/LumoraApp.h"
#include "canvas/ImageCanvas.h"
#include "common/Errors.h"
#include "common/ThreadPool.h"
#include "selftest/SelfTest.h"
#include "selftest/app/WindowTests.h"
#include "selftest/app/WindowTestsUsers.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

namespace {

std::shared_ptr<SharedGpu> WarpOnlyGpu() {
    return std::make_shared<SharedGpu>(GpuDevice::CreateWarp, GpuDevice::CreateWarp,
                                       GpuDevice::CreateWarp);
}

// The shared device goes in every case, also when a step throws.
struct ReleaseOnExit {
    std::shared_ptr<SharedGpu> gpu;
    ~ReleaseOnExit() { gpu->Release(); }
};

template <class T>
Task<T> Finished(T value) {
    Promise<T> p;
    p.SetValue(std::move(value));
    return p.GetTask();
}

}  // namespace

void WindowTests::FrameDeferral() {
    FrameScheduler<std::string> frames;
    SelfTest::Check(!frames.DeferLoss(3) && !frames.DeferOpen(),
                    "outside a frame a loss is rebuilt and windows open at once");
    SelfTest::Check(frames.Begin("A"), "a frame starts");
    const bool b1 = frames.Begin("B"), b2 = frames.Begin("B");
    SelfTest::Check(!b1 && !b2, "another window's paint inside it waits");
    const bool l3 = frames.DeferLoss(3), l4 = frames.DeferLoss(4), open = frames.DeferOpen();
    SelfTest::Check(l3 && l4 && open, "a loss and window requests inside a frame wait for its end");
    AfterFrame<std::string> after;
    SelfTest::Check(!frames.End("B", after) && frames.Current() == "A",
                    "only the window that owns the frame ends it");
    const bool ended = frames.End("A", after);
    SelfTest::Check(ended && !frames.Running() && after.Repaint == std::vector<std::string>{"B"} &&
                        after.LostGeneration == 3 && after.OpenWindows,
                    "at the end of the frame: B repaints once, the first loss reported is "
                    "rebuilt, waiting windows open");
    frames.Begin("A");
    frames.End("A", after);
    SelfTest::Check(after.Repaint.empty() && !after.LostGeneration && !after.OpenWindows,
                    "nothing carries over to the next frame");
    frames.Begin("A");
    frames.Begin("B");
    frames.Forget("B");
    frames.Forget("A");
    const bool began = frames.Begin("C");
    const bool endedC = frames.End("C", after);
    SelfTest::Check(began && endedC && after.Repaint.empty(),
                    "a window that closes neither blocks frames nor gets repainted");
}

void WindowTests::ApplicationDeferral() {
    const std::shared_ptr<SharedGpu> gpu = WarpOnlyGpu();
    ReleaseOnExit release{gpu};
    LumoraApp app(Options{}, SelfTest::Join(SelfTest::Root(), "windows-frames"), gpu);
    ViewerWindow window(app);

    auto log = std::make_shared<std::vector<std::string>>();
    LoggingUser a("a", log, gpu.get());
    a.AttachGpu(gpu->Device());
    gpu->Add(&a);
    log->clear();
    const int32_t g = gpu->Generation();

    SelfTest::Check(app.Frames().Begin(&window), "the frame starts");
    app.RecoverGpu(g);
    SelfTest::Check(gpu->Generation() == g && log->empty(),
                    "a loss found inside a frame does not free what the frame draws with");
    app.EndFrame(window);
    SelfTest::Check(gpu->Generation() == g + 1 &&
                        *log == std::vector<std::string>{"a release", "a attach"} &&
                        !app.Frames().Running(),
                    "it is rebuilt as soon as the frame ends");
    app.RecoverGpu(g);
    SelfTest::Check(gpu->Generation() == g + 1 && gpu->Rebuilds() == 1,
                    "the frame's own report afterwards does not rebuild a second time");
    app.RecoverGpu(gpu->Generation());
    SelfTest::Check(gpu->Generation() == g + 2, "outside a frame a loss is rebuilt at once");
}

void WindowTests::HardwareAdoption() {
    {
        Promise<std::string> running;
        HardwareTakeover<std::string> h(running.GetTask());
        std::string value;
        SelfTest::Check(!h.TryTake(value),
                        "nothing to take over while the hardware device is being made");
        running.SetValue("hardware");
        SelfTest::Check(h.IsWaiting(), "a finished hardware device waits to be taken over");
        const bool took = h.TryTake(value);
        std::string again;
        SelfTest::Check(took && value == "hardware" && !h.TryTake(again),
                        "it is taken over once, by whoever notices first");
    }
    {
        Promise<std::string> failed;
        failed.SetException(std::make_exception_ptr(InvalidOperationError("--warp-only")));
        HardwareTakeover<std::string> h(failed.GetTask());
        std::string value;
        SelfTest::Check(!h.TryTake(value), "a failed hardware start leaves WARP");
        HardwareTakeover<std::string> none;
        SelfTest::Check(!none.TryTake(value),
                        "with no start-up work there is nothing to take over");
    }

    const std::shared_ptr<SharedGpu> gpu = WarpOnlyGpu();
    ReleaseOnExit release{gpu};
    LumoraApp app(Options{}, SelfTest::Join(SelfTest::Root(), "windows-hardware"), gpu);
    ViewerWindow window(app);
    auto log = std::make_shared<std::vector<std::string>>();
    LoggingUser a("a", log, gpu.get());
    const std::shared_ptr<GpuDevice> d0 = gpu->Device();
    a.AttachGpu(d0);
    gpu->Add(&a);
    log->clear();

    const std::shared_ptr<GpuDevice> h = GpuDevice::CreateWarp();
    app.SetHardware(HardwareTakeover<std::shared_ptr<GpuDevice>>(Finished(h)));
    app.Frames().Begin(&window);
    const bool inside = app.AdoptHardware();
    SelfTest::Check(!inside && gpu->Current() == d0 && log->empty(),
                    "the hardware device is not taken over inside a frame");
    app.EndFrame(window);
    SelfTest::Check(gpu->Current() == h && d0->IsReleased() && a.Device == h &&
                        *log == std::vector<std::string>{"a release", "a attach"},
                    "the end of the frame takes it over");
    const bool later = app.AdoptHardware();
    SelfTest::Check(!later && gpu->Current() == h,
                    "the posted message arriving later changes nothing");
    SameRendererAdoption();
}

void WindowTests::SameRendererAdoption() {
    // A hardware device on the renderer the windows already draw with (llvmpipe without a GPU):
    // the windows keep every object, the current device takes the hardware role. With a GPU the
    // two devices are a software and a hardware one, and the windows move.
    const std::shared_ptr<SharedGpu> gpu = WarpOnlyGpu();
    ReleaseOnExit release{gpu};
    LumoraApp app(Options{}, SelfTest::Join(SelfTest::Root(), "windows-same-renderer"), gpu);
    auto log = std::make_shared<std::vector<std::string>>();
    LoggingUser a("a", log, gpu.get());
    const std::shared_ptr<GpuDevice> d0 = gpu->Device();
    a.AttachGpu(d0);
    gpu->Add(&a);
    log->clear();
    const int32_t generation = gpu->Generation();
    const std::shared_ptr<GpuDevice> h = GpuDevice::CreateHardware();
    const bool software =
        ImageCanvas::IsSoftwareRenderer(d0->AdapterName()) && h->AdapterName() == d0->AdapterName();
    SelfTest::Check(LumoraApp::SameSoftwareRenderer(*d0, *h) == software &&
                        !LumoraApp::SameSoftwareRenderer(*d0, *d0),
                    "only a hardware device on the same software renderer counts as the same");
    app.SetHardware(HardwareTakeover<std::shared_ptr<GpuDevice>>(Finished(h)));
    const bool adopted = app.AdoptHardware();
    if (software) {
        SelfTest::Check(adopted && gpu->Current() == d0 && d0->IsHardware() && !d0->IsReleased() &&
                            h->IsReleased() && log->empty() && gpu->Generation() == generation,
                        "the same software renderer is adopted without rebuilding the windows");
    } else {
        SelfTest::Check(adopted && gpu->Current() == h && d0->IsReleased() &&
                            *log == std::vector<std::string>{"a release", "a attach"},
                        "a hardware device on a GPU takes the windows over");
    }
    const std::shared_ptr<GpuDevice> again = GpuDevice::CreateHardware();
    app.SetHardware(HardwareTakeover<std::shared_ptr<GpuDevice>>(Finished(again)));
    SelfTest::Check(!app.AdoptHardware() && again->IsReleased(),
                    "once on the hardware role, a further hardware device is released unused");
}

}  // namespace lumora
