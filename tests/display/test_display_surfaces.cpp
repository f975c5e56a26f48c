// Window surfaces on a real X server (run under xvfb-run): the pixels a present puts on the
// screen are read back from the window with XGetImage.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "../app/ProbeTestSupport.h"
#include "../viewer/ViewerTestSupport.h"
#include "common/Errors.h"
#include "frame/GpuDevice.h"
#include "frame/WindowSurface.h"

// Xlib last: it defines macros (None, Bool, Status) that clash with ordinary names.
#include <X11/Xlib.h>

namespace lumora {
namespace {

using gpu::S_OK;

// The test's own X connection and plain Xlib windows, as the window layer would make them.
class DisplayTest : public ::testing::Test {
protected:
    static Display* x;
    std::vector<Window> windows;
    std::shared_ptr<GpuDevice> device;

    static void SetUpTestSuite() { x = XOpenDisplay(nullptr); }
    void SetUp() override {
        ASSERT_NE(nullptr, x) << "needs an X server: run under xvfb-run";
        device = GpuDevice::CreateWarp();
    }
    void TearDown() override {
        for (Window w : windows)
            XDestroyWindow(x, w);
        XSync(x, False);
    }

    Window MakeWindow(int w, int h) {
        // Side by side: XGetImage reads what the screen shows, so windows must not overlap.
        const int left = static_cast<int>(windows.size()) * 200;
        Window win = XCreateSimpleWindow(x, DefaultRootWindow(x), left, 0, w, h, 0, 0, 0);
        XSelectInput(x, win, StructureNotifyMask);
        XMapWindow(x, win);
        XEvent e;
        do {
            XWindowEvent(x, win, StructureNotifyMask, &e);
        } while (e.type != MapNotify);
        windows.push_back(win);
        return win;
    }

    // 0xRRGGBB of a window pixel.
    unsigned long Pixel(Window win, int px, int py) {
        gpu::Display::Sync();  // the presents reached the server
        return testing::ScreenPixel(x, win, px, py);
    }

    // Back buffer rows: the top `topRows` in one colour, the rest in another.
    void FillBackBuffer(WindowSurface& s, uint32_t top, uint32_t bottom, uint32_t topRows) {
        gpu::SwapChainDesc1 d;
        s.Swapchain()->GetDesc1(&d);
        std::vector<uint32_t> px(size_t{d.Width} * d.Height);
        for (uint32_t y = 0; y < d.Height; ++y)
            std::fill_n(px.begin() + size_t{y} * d.Width, d.Width, y < topRows ? top : bottom);
        ASSERT_EQ(S_OK,
                  device->Context()->UpdateSubresource(*s.Target()->Texture(), 0, nullptr,
                                                       px.data(), d.Width * 4, 0, px.size() * 4));
    }
};
Display* DisplayTest::x = nullptr;

constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000;  // R,G,B,A bytes

TEST_F(DisplayTest, TwoWindowSurfacesOnOneDevice) {
    Window a = MakeWindow(64, 48), b = MakeWindow(32, 32);
    WindowSurface sa(device, a, 64, 48), sb(device, b, 32, 32);
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    device->Context()->ClearRenderTargetView(sa.Target(), red);
    device->Context()->ClearRenderTargetView(sb.Target(), green);
    ASSERT_EQ(S_OK, sa.Swapchain()->Present(0, 0));
    ASSERT_EQ(S_OK, sb.Swapchain()->Present(1, 0));
    EXPECT_EQ(0xFF0000u, Pixel(a, 10, 10));
    EXPECT_EQ(0x00FF00u, Pixel(b, 10, 10));
    // And again in the other order, after the other window's surface was current.
    device->Context()->ClearRenderTargetView(sa.Target(), green);
    ASSERT_EQ(S_OK, sa.Swapchain()->Present(1, 0));
    EXPECT_EQ(0x00FF00u, Pixel(a, 63, 47));
}

TEST_F(DisplayTest, TheWindowShowsTheBackBufferTheRightWayUp) {
    Window w = MakeWindow(40, 30);
    WindowSurface s(device, w, 40, 30);
    FillBackBuffer(s, kRed, kBlue, 10);
    ASSERT_EQ(S_OK, s.Swapchain()->Present(0, 0));
    EXPECT_EQ(0xFF0000u, Pixel(w, 5, 0)) << "row 0 of the back buffer is the top of the window";
    EXPECT_EQ(0xFF0000u, Pixel(w, 5, 9));
    EXPECT_EQ(0x0000FFu, Pixel(w, 5, 10));
    EXPECT_EQ(0x0000FFu, Pixel(w, 5, 29));

    // A window grown under an unresized chain is stretched, still upright.
    XResizeWindow(x, w, 80, 60);
    XSync(x, False);
    ASSERT_EQ(S_OK, s.Swapchain()->Present(0, 0));
    EXPECT_EQ(0xFF0000u, Pixel(w, 10, 2));
    EXPECT_EQ(0x0000FFu, Pixel(w, 10, 57));
}

// Every pixel in its own colour: a copy that is half a pixel or a row off shows it.
TEST_F(DisplayTest, TheWindowShowsTheBackBufferPixelForPixel) {
    constexpr int kW = 37, kH = 23;
    Window w = MakeWindow(kW, kH);
    WindowSurface s(device, w, kW, kH);
    std::vector<uint32_t> px(size_t{kW} * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            px[size_t(y) * kW + x] = 0xFF000000u | uint32_t(x * 6) | uint32_t(y * 10) << 8 |
                                     uint32_t((x + y) & 1) * 0xFFu << 16;
    ASSERT_EQ(S_OK, device->Context()->UpdateSubresource(*s.Target()->Texture(), 0, nullptr,
                                                         px.data(), kW * 4, 0, px.size() * 4));
    ASSERT_EQ(S_OK, s.Swapchain()->Present(0, 0));
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t p = px[size_t(y) * kW + x];
            const unsigned long want = (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
            const unsigned long got = Pixel(w, x, y);
            if (got != want && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got
                              << " instead of " << want;
        }
    EXPECT_EQ(0, wrong);
}

// A start that waits for its first picture warms the present up: nothing shows until the
// present, which then shows the back buffer as it is by then.
TEST_F(DisplayTest, AWarmedUpPresentShowsNothingBeforeThePresent) {
    Window w = MakeWindow(40, 30);
    WindowSurface s(device, w, 40, 30);
    FillBackBuffer(s, kRed, kRed, 0);
    ASSERT_EQ(S_OK, s.Swapchain()->Present(0, 0));
    FillBackBuffer(s, kBlue, kBlue, 0);
    ASSERT_EQ(S_OK, s.Swapchain()->WarmUp());
    EXPECT_EQ(0xFF0000u, Pixel(w, 20, 15)) << "the warm-up showed its copy";
    FillBackBuffer(s, kGreen, kBlue, 10);
    ASSERT_EQ(S_OK, s.Swapchain()->Present(1, 0));
    EXPECT_EQ(0x00FF00u, Pixel(w, 20, 0));
    EXPECT_EQ(0x0000FFu, Pixel(w, 20, 29));
}

TEST_F(DisplayTest, ZeroSizedSurfacesKeepOneByOneBuffers) {
    Window w = MakeWindow(20, 20);
    WindowSurface s(device, w, 0, 0);
    gpu::SwapChainDesc1 d;
    s.Swapchain()->GetDesc1(&d);
    EXPECT_EQ(1u, d.Width);
    EXPECT_EQ(1u, d.Height);
    EXPECT_EQ(2u, d.BufferCount);
    EXPECT_EQ(S_OK, s.Resize(0, 0));
    s.Swapchain()->GetDesc1(&d);
    EXPECT_EQ(1u, d.Width);
    EXPECT_EQ(1u, d.Height);
    ASSERT_TRUE(s.Target());
    EXPECT_EQ(S_OK, s.Resize(50, 40));
    s.Swapchain()->GetDesc1(&d);
    EXPECT_EQ(50u, d.Width);
    EXPECT_EQ(40u, d.Height);
    FillBackBuffer(s, kGreen, kGreen, 0);
    EXPECT_EQ(S_OK, s.Swapchain()->Present(0, 0));
    EXPECT_EQ(0x00FF00u, Pixel(w, 19, 19));
}

TEST_F(DisplayTest, ResizeRefusedWhileTheBackBufferIsHeld) {
    Window w = MakeWindow(20, 20);
    WindowSurface s(device, w, 20, 20);
    std::shared_ptr<gpu::Texture2D> held;
    ASSERT_EQ(S_OK, s.Swapchain()->GetBuffer(0, &held));
    EXPECT_EQ(gpu::DXGI_ERROR_INVALID_CALL, s.Resize(30, 30));
    EXPECT_FALSE(s.Target()) << "no view until a resize succeeds";
    held.reset();
    EXPECT_EQ(S_OK, s.Resize(30, 30));
    EXPECT_TRUE(s.Target());
}

int strayErrors = 0;
int CountingHandler(Display*, XErrorEvent*) {
    ++strayErrors;
    return 0;
}

// The window layer's own X error handler (SDL's treats any error as the end) installed after
// the GPU layer's display opened never sees the errors of a window gone under a surface.
TEST_F(DisplayTest, AWindowGoneUnderItsSurfaceIsAFailureNotALoss) {
    Window w = MakeWindow(20, 20);
    WindowSurface s(device, w, 20, 20);
    ASSERT_EQ(S_OK, s.Swapchain()->Present(0, 0));
    XErrorHandler before = XSetErrorHandler(CountingHandler);
    XDestroyWindow(x, w);
    XSync(x, False);
    windows.clear();
    const int32_t hr = s.Swapchain()->Present(0, 0);
    EXPECT_TRUE(gpu::Failed(hr));
    EXPECT_FALSE(GpuDevice::IsLossCode(hr));
    EXPECT_EQ(hr, s.Swapchain()->WarmUp());
    EXPECT_FALSE(device->IsRemoved());
    EXPECT_TRUE(gpu::Failed(s.Resize(10, 10)));

    try {
        WindowSurface none(device, w, 20, 20);
        ADD_FAILURE() << "a surface on a window that does not exist";
    } catch (const ComError& e) {
        EXPECT_FALSE(GpuDevice::IsLossCode(e.Code())) << e.what();
    }
    gpu::Display::Sync();
    XSetErrorHandler(before);
    EXPECT_EQ(0, strayErrors);
}

TEST_F(DisplayTest, LostDeviceFailsThePresentWithItsCode) {
    Window w = MakeWindow(20, 20);
    WindowSurface s(device, w, 20, 20);
    device->D3dDevice()->InjectLoss(gpu::DXGI_ERROR_DEVICE_RESET);
    EXPECT_EQ(gpu::DXGI_ERROR_DEVICE_RESET, s.Swapchain()->Present(1, 0));
    EXPECT_EQ(gpu::DXGI_ERROR_DEVICE_RESET, s.Resize(30, 30));
    EXPECT_TRUE(device->IsRemoved());
    // Released device first, surface after: the surface only drops its objects.
    device->Release();
    s.Release();
    s.Release();
    EXPECT_FALSE(s.Swapchain());
}

TEST(DisplayProbe, ProbeModeWritesTheSevenStepsOnTheServer) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY"));
    testing::ExpectProbeFile({});
}

}  // namespace
}  // namespace lumora
