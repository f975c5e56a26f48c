// Presenting a 1920 x 1080 swap chain (a copy of the back buffer upside down onto the window
// surface, then the swap) against swapping the bare EGL window surface of a window of the same
// size: the cost the swap chain adds. Needs an X server:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/bench_gpu
// Compare Present to BareSwap/synced:1 as a ratio; each runs 300 presents. A present asks the
// server for the window's attributes (its size, and whether it still exists), which waits until
// the server has taken the previous frame; the synced reference waits as much with an XSync
// after each swap. BareSwap/synced:0 only queues the frames (Mesa hands Xvfb shared memory) and
// is no fair reference.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "gpu/Gpu.h"
#include "gpu/Internal.h"

namespace {

namespace gpu = lumora::gpu;
using gpu::Failed;

constexpr int kWidth = 1920, kHeight = 1080;

// A mapped window of the bench's own connection.
struct BenchWindow {
    ::Display* x = XOpenDisplay(nullptr);
    Window window = 0;
    BenchWindow() {
        if (!x) return;
        window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kWidth, kHeight, 0, 0, 0);
        XSelectInput(x, window, StructureNotifyMask);
        XMapWindow(x, window);
        XEvent e;
        do {
            XWindowEvent(x, window, StructureNotifyMask, &e);
        } while (e.type != MapNotify);
    }
    ~BenchWindow() {
        if (!x) return;
        XDestroyWindow(x, window);
        XCloseDisplay(x);
    }
};

void Present(benchmark::State& state) {
    BenchWindow w;
    std::shared_ptr<gpu::Device> device;
    if (!w.x || Failed(gpu::Device::Create(gpu::DriverType::Hardware, &device))) {
        state.SkipWithError("no X server or no device");
        return;
    }
    gpu::SwapChainDesc1 desc;
    desc.Width = kWidth;
    desc.Height = kHeight;
    std::shared_ptr<gpu::SwapChain> chain;
    if (Failed(gpu::SwapChain::CreateForWindow(*device, w.window, desc, &chain))) {
        state.SkipWithError("no swap chain");
        return;
    }
    std::shared_ptr<gpu::Texture2D> back;
    std::shared_ptr<gpu::RenderTargetView> rtv;
    chain->GetBuffer(0, &back);
    device->CreateRenderTargetView(back, nullptr, &rtv);
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    device->ImmediateContext()->ClearRenderTargetView(rtv, grey);
    for (auto _ : state)
        benchmark::DoNotOptimize(chain->Present(0, 0));
    gpu::Display::Sync();
}
BENCHMARK(Present)->Iterations(300)->Unit(benchmark::kMillisecond);

void BareSwap(benchmark::State& state) {
    BenchWindow w;
    if (!w.x || Failed(gpu::Display::Initialize()) || !gpu::Display::HasWindowSystem()) {
        state.SkipWithError("no X server");
        return;
    }
    gpu::detail::DisplayState& ds = gpu::detail::TheDisplay();
    eglBindAPI(EGL_OPENGL_API);
    const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION,
                            3,
                            EGL_CONTEXT_MINOR_VERSION,
                            3,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                            EGL_NONE};
    EGLContext context = eglCreateContext(ds.egl, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
    XWindowAttributes wa;
    XGetWindowAttributes(w.x, w.window, &wa);
    Window xid = w.window;
    EGLSurface surface = eglCreatePlatformWindowSurfaceEXT(
        ds.egl, gpu::detail::ConfigForVisual(XVisualIDFromVisual(wa.visual)), &xid, nullptr);
    if (!context || !surface || !eglMakeCurrent(ds.egl, surface, surface, context)) {
        state.SkipWithError("no bare surface");
        return;
    }
    eglSwapInterval(ds.egl, 0);
    glClearColor(0.5f, 0.5f, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    for (auto _ : state) {
        benchmark::DoNotOptimize(eglSwapBuffers(ds.egl, surface));
        if (state.range(0)) gpu::Display::Sync();
    }
    gpu::Display::Sync();
    eglMakeCurrent(ds.egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(ds.egl, surface);
    eglDestroyContext(ds.egl, context);
}
BENCHMARK(BareSwap)->ArgName("synced")->Arg(0)->Arg(1)->Iterations(300)->Unit(
    benchmark::kMillisecond);

}  // namespace
