// A window's swap chain, shaped after IDXGISwapChain1. The back buffer is an ordinary RGBA8
// render-target texture (row 0 on top, like every render target of the layer); Present draws it
// upside down onto the EGL window surface of the X11 window, stretched to the window's current
// size, and swaps with the asked interval. Needs the display on an X server.
#pragma once

#include <memory>

#include "gpu/GpuTypes.h"
#include "gpu/Resources.h"

namespace lumora::gpu {

class Device;
class Context;

class SwapChain {
public:
    // DXGI_ERROR_UNSUPPORTED without an X server; E_INVALIDARG for a window that does not exist
    // or a description other than one RGBA8 UNORM single-sample render-target chain.
    static HRESULT CreateForWindow(Device& device, NativeWindow window, const SwapChainDesc1& desc,
                                   std::shared_ptr<SwapChain>* swapChain);
    ~SwapChain();

    // Only buffer 0 exists: the back buffer that the next Present shows.
    HRESULT GetBuffer(uint32_t index, std::shared_ptr<Texture2D>* buffer);
    // count 0 and Format::Unknown keep theirs; a side of 0 takes the window's (at least 1).
    // DXGI_ERROR_INVALID_CALL while anything but the swap chain holds the back buffer.
    HRESULT ResizeBuffers(uint32_t count, uint32_t width, uint32_t height, Format format,
                          uint32_t flags);
    // interval 0: no wait; 1 and up: wait for that many vertical blanks where the server has
    // them. DXGI_ERROR_INVALID_CALL when the window is gone (a failure, not a loss).
    HRESULT Present(uint32_t syncInterval, uint32_t flags);
    // Draws the back buffer onto the window surface as Present does, without showing it (the
    // next Present draws over it). The software renderer sets that copy up the first time it
    // runs in a process (tens of milliseconds when it compiles it, about ten when it finds it
    // compiled by an earlier run): a window that waits for its first picture can have it done
    // meanwhile, so its first Present only copies and swaps. Same errors as Present.
    HRESULT WarmUp();
    void GetDesc1(SwapChainDesc1* desc) const { *desc = desc_; }
    // Alt+Enter means nothing to an X11 window; kept so callers read as they would on DXGI.
    HRESULT MakeWindowAssociation(NativeWindow, uint32_t) { return S_OK; }

private:
    SwapChain() = default;
    HRESULT MakeBackBuffer();
    // Binds the window surface and draws the back buffer onto it, upside down and stretched.
    HRESULT CopyToWindow();
    std::shared_ptr<detail::DeviceCore> core_;
    std::shared_ptr<Context> context_;
    NativeWindow window_ = 0;
    void* surface_ = nullptr;  // EGLSurface
    SwapChainDesc1 desc_;
    std::shared_ptr<Texture2D> back_;
    int32_t interval_ = -1;
};

}  // namespace lumora::gpu
