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

// One triangle covering the window; each pixel samples the back buffer's pixel at the same
// place counted from the top (gl_FragCoord counts from the bottom). At the back buffer's own
// size a nearest sampler makes that an exact copy; any other size is stretched with a linear
// one. A draw of a program rather than glBlitFramebuffer: the software renderer keeps what it
// compiles for programs between runs, but compiles its blit afresh in every process.
constexpr const char* kCopyVertex = R"(#version 330 core
void main() {
    vec2 corner = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";
constexpr const char* kCopyPixel = R"(#version 330 core
uniform sampler2D back;
uniform vec2 size;
out vec4 color;
void main() { color = texture(back, vec2(gl_FragCoord.x, size.y - gl_FragCoord.y) / size); }
)";

GLuint CompileStage(GLenum stage, const char* text) {
    const GLuint s = glCreateShader(stage);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
}

// The core's window copy, made on its first use. Null when the driver refused it.
const detail::DeviceCore::WindowCopy* WindowCopyOf(detail::DeviceCore& core) {
    detail::DeviceCore::WindowCopy& copy = core.windowCopy;
    if (copy.program) return &copy;
    const GLuint vs = CompileStage(GL_VERTEX_SHADER, kCopyVertex);
    const GLuint ps = CompileStage(GL_FRAGMENT_SHADER, kCopyPixel);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    glLinkProgram(program);
    // The program keeps what it needs of its stages.
    glDeleteShader(vs);
    glDeleteShader(ps);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        glDeleteProgram(program);
        return nullptr;
    }
    copy.program = program;
    copy.size = glGetUniformLocation(program, "size");
    glGenSamplers(2, copy.samplers);
    for (int i = 0; i < 2; ++i) {
        const GLint filter = i == 0 ? GL_NEAREST : GL_LINEAR;
        glSamplerParameteri(copy.samplers[i], GL_TEXTURE_MIN_FILTER, filter);
        glSamplerParameteri(copy.samplers[i], GL_TEXTURE_MAG_FILTER, filter);
        glSamplerParameteri(copy.samplers[i], GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(copy.samplers[i], GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    return &copy;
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

HRESULT SwapChain::CopyToWindow() {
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
    const detail::DeviceCore::WindowCopy* copy = WindowCopyOf(*core_);
    if (!copy) return E_FAIL;
    // The back buffer's row 0 is the top; the window's is the bottom: copied upside down,
    // stretched to the window's current size (DXGI's stretch scaling). Every state set here is
    // set again by the context's next draw.
    const GLint bw = static_cast<GLint>(desc_.Width), bh = static_cast<GLint>(desc_.Height);
    const GLint ww = std::max(1, wa.width), wh = std::max(1, wa.height);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    glViewport(0, 0, ww, wh);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(copy->program);
    glUniform2f(copy->size, static_cast<float>(ww), static_cast<float>(wh));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, back_->name_);
    glBindSampler(0, copy->samplers[bw == ww && bh == wh ? 0 : 1]);
    // Unit 0 now holds the back buffer: the context's next draw empties it unless it binds one.
    context_->boundUnits_ |= 1u;
    glBindVertexArray(context_->vao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    return S_OK;
}

HRESULT SwapChain::WarmUp() {
    const HRESULT hr = CopyToWindow();
    if (Failed(hr)) return hr;
    // Waits for the copy, so the compiling is over when this returns.
    glFinish();
    return detail::TakeGlError();
}

HRESULT SwapChain::Present(uint32_t syncInterval, uint32_t) {
    HRESULT hr = CopyToWindow();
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
