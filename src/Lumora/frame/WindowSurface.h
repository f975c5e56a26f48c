// One window's swap chain (two RGBA8 UNORM buffers, flip-discard, stretch, alpha ignored) and
// the render target view of its back buffer, on an X11 window id. Owned by one window.
#pragma once

#include <cstdint>
#include <memory>

#include "frame/GpuDevice.h"
#include "gpu/Gpu.h"

namespace lumora {

class WindowSurface {
public:
    // A side below 1 counts as 1. Throws ComError when the swap chain or its view cannot be
    // made (a window that does not exist, no X server, a lost device).
    WindowSurface(std::shared_ptr<GpuDevice> device, gpu::NativeWindow window, int32_t width,
                  int32_t height);
    ~WindowSurface();
    WindowSurface(const WindowSurface&) = delete;
    WindowSurface& operator=(const WindowSurface&) = delete;

    const std::shared_ptr<GpuDevice>& Device() const { return device_; }
    const std::shared_ptr<gpu::SwapChain>& Swapchain() const { return swapchain_; }
    // None while a resize failed, until the device moves.
    const std::shared_ptr<gpu::RenderTargetView>& Target() const { return target_; }

    // Unbinds the targets, resizes the buffers to at least 1 x 1 and makes the view again.
    // Returns the resize's HRESULT; never throws for a failed resize.
    int32_t Resize(int32_t width, int32_t height);
    // Clears and flushes the context unless the device was released, then drops the view and
    // the swap chain. Later calls do nothing.
    void Release();

private:
    int32_t MakeTarget();
    std::shared_ptr<GpuDevice> device_;
    std::shared_ptr<gpu::SwapChain> swapchain_;
    std::shared_ptr<gpu::RenderTargetView> target_;
};

}  // namespace lumora
