// Swap chains on EGL window surfaces of X11 windows.
#include "gpu/SwapChain.h"

#include <X11/Xlib.h>

#include <algorithm>

#include "gpu/Context.h"
#include "gpu/Device.h"
#include "gpu/Display.h"
#include "gpu/Internal.h"

namespace lumora::gpu {

namespace {

struct WindowFacts {
    int width = 0, height = 0;
    unsigned long visual = 0;
};

// The window's size and visual, or false when it no longer exists.
bool WindowAlive(NativeWindow window, WindowFacts* facts) {
    return detail::QueryWindow(window, &facts->width, &facts->height, &facts->visual);
}

}  // namespace

HRESULT SwapChain::CreateForWindow(Device& device, NativeWindow window, const SwapChainDesc1& in,
                                   std::shared_ptr<SwapChain>* swapChain) {
    if (!swapChain) return E_INVALIDARG;
    swapChain->reset();
    if (!Display::HasWindowSystem()) return DXGI_ERROR_UNSUPPORTED;
    SwapChainDesc1 d = in;
    if (d.Format != Format::R8G8B8A8_Unorm || d.SampleDesc.Count != 1 || d.Stereo ||
        d.BufferCount < 1 || d.BufferCount > 16 || !(d.BufferUsage & USAGE_RENDER_TARGET_OUTPUT))
        return E_INVALIDARG;
    HRESULT hr = device.core_->Bind();
    if (Failed(hr)) return hr;
    WindowFacts wa;
    if (!WindowAlive(window, &wa)) return E_INVALIDARG;
    if (d.Width == 0) d.Width = static_cast<uint32_t>(std::max(1, wa.width));
    if (d.Height == 0) d.Height = static_cast<uint32_t>(std::max(1, wa.height));
    detail::DisplayState& ds = detail::TheDisplay();
    EGLConfig config = detail::ConfigForVisual(wa.visual);
    Window xid = window;
    EGLSurface surface = eglCreatePlatformWindowSurfaceEXT(ds.egl, config, &xid, nullptr);
    if (surface == EGL_NO_SURFACE) {
        hr = detail::FromEglError(eglGetError());
        return hr == DXGI_ERROR_INVALID_CALL ? E_INVALIDARG : hr;
    }
    std::shared_ptr<SwapChain> sc(new SwapChain());
    sc->core_ = device.core_;
    sc->context_ = device.ImmediateContext();
    sc->window_ = window;
    sc->surface_ = surface;
    sc->desc_ = d;
    hr = sc->MakeBackBuffer();
    if (Failed(hr)) return hr;
    *swapChain = std::move(sc);
    return S_OK;
}

SwapChain::~SwapChain() {
    if (!surface_) return;
    back_.reset();
    // A surface still current on this thread would only be destroyed when released.
    if (eglGetCurrentSurface(EGL_DRAW) == surface_)
        eglMakeCurrent(core_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, eglGetCurrentContext());
    eglDestroySurface(core_->display, surface_);
}

HRESULT SwapChain::MakeBackBuffer() {
    Texture2DDesc t;
    t.Width = desc_.Width;
    t.Height = desc_.Height;
    t.MipLevels = 1;
    t.Format = Format::R8G8B8A8_Unorm;
    t.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
    return detail::CreateTexture(core_, t, nullptr, &back_);
}

HRESULT SwapChain::GetBuffer(uint32_t index, std::shared_ptr<Texture2D>* buffer) {
    if (!buffer) return E_INVALIDARG;
    buffer->reset();
    if (index != 0) return DXGI_ERROR_INVALID_CALL;
    HRESULT l = core_->Lost();
    if (Failed(l)) return l;
    *buffer = back_;
    return back_ ? S_OK : DXGI_ERROR_INVALID_CALL;
}

HRESULT SwapChain::ResizeBuffers(uint32_t count, uint32_t width, uint32_t height, Format format,
                                 uint32_t) {
    HRESULT hr = core_->Bind();
    if (Failed(hr)) return hr;
    // As in DXGI, every reference to the back buffer (views, bindings) must be gone first.
    if (back_ && back_.use_count() > 1) return DXGI_ERROR_INVALID_CALL;
    if (format != Format::Unknown && format != Format::R8G8B8A8_Unorm) return E_INVALIDARG;
    if (count > 16) return E_INVALIDARG;
    WindowFacts wa;
    if (!WindowAlive(window_, &wa)) return DXGI_ERROR_INVALID_CALL;
    if (width == 0) width = static_cast<uint32_t>(std::max(1, wa.width));
    if (height == 0) height = static_cast<uint32_t>(std::max(1, wa.height));
    if (count != 0) desc_.BufferCount = count;
    back_.reset();
    desc_.Width = width;
    desc_.Height = height;
    return MakeBackBuffer();
}

HRESULT SwapChain::BlitToWindow() {
    HRESULT hr = core_->Bind();
    if (Failed(hr)) return hr;
    hr = core_->CheckReset();
    if (Failed(hr)) return hr;
    if (!back_) return DXGI_ERROR_INVALID_CALL;
    WindowFacts wa;
    if (!WindowAlive(window_, &wa)) return DXGI_ERROR_INVALID_CALL;
    auto surface = static_cast<EGLSurface>(surface_);
    if (eglGetCurrentSurface(EGL_DRAW) != surface &&
        !eglMakeCurrent(core_->display, surface, surface, core_->context)) {
        hr = detail::FromEglError(eglGetError());
        if (hr == DXGI_ERROR_DEVICE_REMOVED) core_->lost.store(hr);
        return hr;
    }
    // The back buffer's row 0 is the top; the window's is the bottom: blit upside down,
    // stretched to the window's current size (DXGI's stretch scaling).
    const GLint bw = static_cast<GLint>(desc_.Width), bh = static_cast<GLint>(desc_.Height);
    const GLint ww = std::max(1, wa.width), wh = std::max(1, wa.height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, context_->readFbo_);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, back_->name_,
                           0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBlitFramebuffer(0, 0, bw, bh, 0, wh, ww, 0, GL_COLOR_BUFFER_BIT,
                      bw == ww && bh == wh ? GL_NEAREST : GL_LINEAR);
    return S_OK;
}

HRESULT SwapChain::WarmUp() {
    const HRESULT hr = BlitToWindow();
    if (Failed(hr)) return hr;
    // Waits for the copy, so the compiling is over when this returns.
    glFinish();
    return detail::TakeGlError();
}

HRESULT SwapChain::Present(uint32_t syncInterval, uint32_t) {
    HRESULT hr = BlitToWindow();
    if (Failed(hr)) return hr;
    if (interval_ != static_cast<int32_t>(syncInterval)) {
        eglSwapInterval(core_->display, static_cast<EGLint>(syncInterval));
        interval_ = static_cast<int32_t>(syncInterval);
    }
    if (!eglSwapBuffers(core_->display, static_cast<EGLSurface>(surface_))) {
        hr = detail::FromEglError(eglGetError());
        if (hr == DXGI_ERROR_DEVICE_REMOVED) core_->lost.store(hr);
        return hr;
    }
    return detail::TakeGlError();
}

}  // namespace lumora::gpu
