// Device creation and the objects a device makes.
//
// Index: [SECTION] Core, [SECTION] Device, [SECTION] Textures, [SECTION] Buffers,
// [SECTION] Views, [SECTION] States, [SECTION] Shaders, [SECTION] Loss
#include "gpu/Device.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <new>

#include "dynlib/LazyLibrary.h"
#include "gpu/Context.h"
#include "gpu/Display.h"
#include "gpu/Internal.h"

namespace lumora::gpu {

// [SECTION] Core
namespace detail {

namespace {

void BindOpenGlApi() {
    // The rendering API is per thread, and EGL's default is OpenGL ES.
    if (eglQueryAPI() != EGL_OPENGL_API) eglBindAPI(EGL_OPENGL_API);
}

}  // namespace

DeviceCore::~DeviceCore() {
    if (context == EGL_NO_CONTEXT) return;
    if (BindForCleanup()) {
        for (auto& [key, p] : programs)
            glDeleteProgram(p.name);
        if (windowCopy.program) {
            glDeleteProgram(windowCopy.program);
            glDeleteSamplers(2, windowCopy.samplers);
        }
    }
    programs.clear();
    if (eglGetCurrentContext() == context)
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
}

HRESULT DeviceCore::Bind() {
    HRESULT l = lost.load();
    if (Failed(l)) return l;
    BindOpenGlApi();
    if (eglGetCurrentContext() == context) return S_OK;
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        HRESULT hr = FromEglError(eglGetError());
        if (hr == DXGI_ERROR_DEVICE_REMOVED) lost.store(hr);
        return hr;
    }
    return S_OK;
}

bool DeviceCore::BindForCleanup() {
    BindOpenGlApi();
    if (eglGetCurrentContext() == context) return true;
    return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
}

HRESULT DeviceCore::CheckReset() {
    HRESULT l = lost.load();
    if (Failed(l) || !robust) return l;
    GLenum status = glGetGraphicsResetStatus();
    HRESULT hr = S_OK;
    if (status == GL_GUILTY_CONTEXT_RESET)
        hr = DXGI_ERROR_DEVICE_HUNG;
    else if (status == GL_INNOCENT_CONTEXT_RESET)
        hr = DXGI_ERROR_DEVICE_RESET;
    else if (status != GL_NO_ERROR)
        hr = DXGI_ERROR_DEVICE_REMOVED;
    if (Failed(hr)) lost.store(hr);
    return hr;
}

void DeviceCore::DropShader(uint64_t serial) {
    for (auto it = programs.begin(); it != programs.end();) {
        if (it->first.first == serial || it->first.second == serial) {
            glDeleteProgram(it->second.name);
            it = programs.erase(it);
        } else {
            ++it;
        }
    }
}

HRESULT TakeGlError() {
    HRESULT hr = S_OK;
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        if (hr == S_OK) hr = e == GL_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
        if (e == GL_CONTEXT_LOST) return DXGI_ERROR_DEVICE_REMOVED;
    }
    return hr;
}

HRESULT FromEglError(EGLint error) {
    switch (error) {
        case EGL_SUCCESS:
            return S_OK;
        case EGL_CONTEXT_LOST:
            return DXGI_ERROR_DEVICE_REMOVED;
        case EGL_BAD_ALLOC:
            return E_OUTOFMEMORY;
        case EGL_BAD_NATIVE_WINDOW:
        case EGL_BAD_SURFACE:
        case EGL_BAD_MATCH:
        case EGL_BAD_ACCESS:
            return DXGI_ERROR_INVALID_CALL;
        default:
            return E_FAIL;
    }
}

uint32_t LevelWidth(const Texture2DDesc& d, uint32_t level) {
    return std::max<uint32_t>(1, d.Width >> level);
}
uint32_t LevelHeight(const Texture2DDesc& d, uint32_t level) {
    return std::max<uint32_t>(1, d.Height >> level);
}
uint64_t LevelBytes(const Texture2DDesc& d, uint32_t level) {
    return uint64_t{LevelWidth(d, level)} * LevelHeight(d, level) * 4;
}

void UploadRegion(uint32_t level, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                  const uint8_t* src, uint32_t rowPitch) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (rowPitch % 4 == 0) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowPitch / 4));
        glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), static_cast<GLint>(x),
                        static_cast<GLint>(y), static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                        GL_RGBA, GL_UNSIGNED_BYTE, src);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        return;
    }
    // GL counts row lengths in pixels: a pitch that is not a whole number of pixels goes row by
    // row.
    for (uint32_t r = 0; r < h; ++r)
        glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), static_cast<GLint>(x),
                        static_cast<GLint>(y + r), static_cast<GLsizei>(w), 1, GL_RGBA,
                        GL_UNSIGNED_BYTE, src + uint64_t{r} * rowPitch);
}

}  // namespace detail

namespace {

constexpr uint32_t kMaxSide = 16384;

bool IsTextureFormat(Format f) {
    return f == Format::R8G8B8A8_Typeless || f == Format::R8G8B8A8_Unorm ||
           f == Format::R8G8B8A8_Unorm_Srgb;
}

uint32_t FullChain(uint32_t w, uint32_t h) {
    uint32_t levels = 1;
    for (uint32_t s = std::max(w, h); s > 1; s >>= 1)
        ++levels;
    return levels;
}

// True when data of `bytes` holds h rows of `rowBytes` that start `pitch` apart.
bool Covers(uint64_t bytes, uint32_t pitch, uint32_t rowBytes, uint32_t h) {
    if (pitch < rowBytes || h == 0) return false;
    return bytes >= uint64_t{pitch} * (h - 1) + rowBytes;
}

// A view's format must read the texture's storage: UNORM storage only as UNORM, sRGB storage
// only as sRGB, TYPELESS as either (and never without a format).
bool ViewFormat(Format texture, Format asked, Format* out) {
    if (asked == Format::Unknown) {
        if (texture == Format::R8G8B8A8_Typeless) return false;
        *out = texture;
        return true;
    }
    if (asked == texture && texture != Format::R8G8B8A8_Typeless) {
        *out = asked;
        return true;
    }
    if (texture == Format::R8G8B8A8_Typeless &&
        (asked == Format::R8G8B8A8_Unorm || asked == Format::R8G8B8A8_Unorm_Srgb)) {
        *out = asked;
        return true;
    }
    return false;
}

// libepoxy opens libGL.so.1 itself at a desktop context's first GL call and ends the process
// when it cannot ("Couldn't open libGL.so.1"), as happens when memory runs short while the
// loader maps it. Opened here first, that failure is the creation's own: E_OUTOFMEMORY when the
// loader ran out of memory (a later creation tries again), DXGI_ERROR_UNSUPPORTED when the
// library is missing. libepoxy's own open then finds it loaded.
HRESULT OpenGlLibrary() {
    static std::mutex lock;
    static void* handle = nullptr;
    std::lock_guard<std::mutex> g(lock);
    if (handle) return S_OK;
    handle = dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (handle) return S_OK;
    const char* why = dlerror();
    return why && dynlib::LoaderOutOfMemory(why) ? E_OUTOFMEMORY : DXGI_ERROR_UNSUPPORTED;
}

}  // namespace

// [SECTION] Device
HRESULT Device::Create(DriverType type, std::shared_ptr<Device>* device) {
    if (!device) return E_INVALIDARG;
    device->reset();
    HRESULT hr = Display::Initialize();
    if (Failed(hr)) return hr;
    hr = OpenGlLibrary();
    if (Failed(hr)) return hr;
    detail::DisplayState& ds = detail::TheDisplay();
    if (!eglBindAPI(EGL_OPENGL_API)) return DXGI_ERROR_UNSUPPORTED;
    auto core = std::make_shared<detail::DeviceCore>();
    core->display = ds.egl;
    const EGLint robustAttrs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                  3,
                                  EGL_CONTEXT_MINOR_VERSION,
                                  3,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                  EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                  EGL_CONTEXT_OPENGL_ROBUST_ACCESS,
                                  EGL_TRUE,
                                  EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY,
                                  EGL_LOSE_CONTEXT_ON_RESET,
                                  EGL_NONE};
    core->context = eglCreateContext(ds.egl, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, robustAttrs);
    core->robust = core->context != EGL_NO_CONTEXT;
    if (!core->robust) {
        // A driver without robustness still draws; it only cannot tell a reset apart.
        const EGLint plainAttrs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     3,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     3,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
        core->context = eglCreateContext(ds.egl, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, plainAttrs);
    }
    if (core->context == EGL_NO_CONTEXT) {
        EGLint e = eglGetError();
        return e == EGL_BAD_ALLOC ? E_OUTOFMEMORY : DXGI_ERROR_UNSUPPORTED;
    }
    hr = core->Bind();
    if (Failed(hr)) return hr;
    if (epoxy_gl_version() < 33 || !epoxy_has_gl_extension("GL_ARB_shading_language_420pack") ||
        !epoxy_has_gl_extension("GL_EXT_texture_sRGB_decode")) {
        eglMakeCurrent(ds.egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        return DXGI_ERROR_UNSUPPORTED;
    }
    if (core->robust && epoxy_gl_version() < 45 && !epoxy_has_gl_extension("GL_KHR_robustness"))
        core->robust = false;
    std::shared_ptr<Device> d(new Device());
    d->core_ = core;
    d->type_ = type;
    const GLubyte* renderer = glGetString(GL_RENDERER);
    d->adapter_ = renderer ? reinterpret_cast<const char*>(renderer) : "";
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    if (maxSide > 0) d->maxTextureSide_ = std::min(kMaxSide, static_cast<uint32_t>(maxSide));
    d->context_.reset(new Context(core));
    hr = detail::TakeGlError();
    if (Failed(hr)) return hr;
    // The creating thread lets go, so that a device made on a worker can serve another thread.
    d->LetGo();
    *device = std::move(d);
    return S_OK;
}

Device::~Device() = default;

void Device::LetGo() {
    if (eglGetCurrentContext() == core_->context)
        eglMakeCurrent(core_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// [SECTION] Textures
HRESULT detail::CreateTexture(const std::shared_ptr<DeviceCore>& core, const Texture2DDesc& in,
                              const SubresourceData* initial, std::shared_ptr<Texture2D>* texture) {
    if (!texture) return E_INVALIDARG;
    texture->reset();
    Texture2DDesc d = in;
    if (d.Width < 1 || d.Height < 1 || d.Width > kMaxSide || d.Height > kMaxSide)
        return E_INVALIDARG;
    if (d.ArraySize != 1 || d.SampleDesc.Count != 1 || !IsTextureFormat(d.Format))
        return E_INVALIDARG;
    const uint32_t full = FullChain(d.Width, d.Height);
    if (d.MipLevels == 0) d.MipLevels = full;
    if (d.MipLevels > full) return E_INVALIDARG;
    const bool staging = d.Usage == Usage::Staging;
    switch (d.Usage) {
        case Usage::Default:
            if (d.CPUAccessFlags != 0) return E_INVALIDARG;
            break;
        case Usage::Immutable:
            if (!initial || d.CPUAccessFlags != 0 || (d.BindFlags & BIND_RENDER_TARGET))
                return E_INVALIDARG;
            break;
        case Usage::Dynamic:
            if (d.CPUAccessFlags != CPU_ACCESS_WRITE || d.MipLevels != 1 ||
                (d.BindFlags & BIND_RENDER_TARGET))
                return E_INVALIDARG;
            break;
        case Usage::Staging:
            if (d.BindFlags != 0 || d.CPUAccessFlags == 0) return E_INVALIDARG;
            break;
        default:
            return E_INVALIDARG;
    }
    if (d.BindFlags & ~uint32_t{BIND_SHADER_RESOURCE | BIND_RENDER_TARGET}) return E_INVALIDARG;
    if ((d.MiscFlags & RESOURCE_MISC_GENERATE_MIPS) &&
        (d.BindFlags & (BIND_SHADER_RESOURCE | BIND_RENDER_TARGET)) !=
            (BIND_SHADER_RESOURCE | BIND_RENDER_TARGET))
        return E_INVALIDARG;
    if (initial) {
        for (uint32_t l = 0; l < d.MipLevels; ++l) {
            const SubresourceData& s = initial[l];
            if (!s.pSysMem || !Covers(s.SysMemBytes, s.SysMemPitch, detail::LevelWidth(d, l) * 4,
                                      detail::LevelHeight(d, l)))
                return E_INVALIDARG;
        }
    }
    HRESULT hr = core->Bind();
    if (Failed(hr)) return hr;
    std::shared_ptr<Texture2D> t(new Texture2D(core, d));
    t->srgbStorage_ = d.Format != Format::R8G8B8A8_Unorm;
    if (staging) {
        try {
            t->cpu_.resize(d.MipLevels);
            for (uint32_t l = 0; l < d.MipLevels; ++l) {
                t->cpu_[l].assign(detail::LevelBytes(d, l), 0);
                if (!initial) continue;
                const uint32_t row = detail::LevelWidth(d, l) * 4;
                for (uint32_t y = 0; y < detail::LevelHeight(d, l); ++y)
                    std::memcpy(t->cpu_[l].data() + uint64_t{y} * row,
                                static_cast<const uint8_t*>(initial[l].pSysMem) +
                                    uint64_t{y} * initial[l].SysMemPitch,
                                row);
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        *texture = std::move(t);
        return S_OK;
    }
    detail::TakeGlError();
    GLuint name = 0;
    glGenTextures(1, &name);
    t->name_ = name;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, name);
    const GLint internal = t->srgbStorage_ ? GL_SRGB8_ALPHA8 : GL_RGBA8;
    // Storage for the whole chain at once where the driver has it: level by level, Mesa
    // allocates (and zeroes) each level apart and moves them all into one resource when the
    // texture becomes complete, which made a 6000 x 4000 picture with mips take over a second.
    if (epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_texture_storage")) {
        glTexStorage2D(GL_TEXTURE_2D, static_cast<GLsizei>(d.MipLevels),
                       static_cast<GLenum>(internal), static_cast<GLsizei>(d.Width),
                       static_cast<GLsizei>(d.Height));
    } else {
        for (uint32_t l = 0; l < d.MipLevels; ++l)
            glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(l), internal,
                         static_cast<GLsizei>(detail::LevelWidth(d, l)),
                         static_cast<GLsizei>(detail::LevelHeight(d, l)), 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, nullptr);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(d.MipLevels - 1));
    t->baseLevel_ = 0;
    t->maxLevel_ = static_cast<int32_t>(d.MipLevels - 1);
    // Without a sampler bound, Direct3D samples trilinear with clamping.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (initial) {
        for (uint32_t l = 0; l < d.MipLevels; ++l)
            detail::UploadRegion(l, 0, 0, detail::LevelWidth(d, l), detail::LevelHeight(d, l),
                                 static_cast<const uint8_t*>(initial[l].pSysMem),
                                 initial[l].SysMemPitch);
    }
    hr = detail::TakeGlError();
    if (Failed(hr)) return hr;  // t's destructor deletes the GL texture
    *texture = std::move(t);
    return S_OK;
}

HRESULT Device::CreateTexture2D(const Texture2DDesc& desc, const SubresourceData* initial,
                                std::shared_ptr<Texture2D>* texture) {
    return detail::CreateTexture(core_, desc, initial, texture);
}

Texture2D::~Texture2D() {
    if (name_ && core_->BindForCleanup()) {
        GLuint n = name_;
        glDeleteTextures(1, &n);
    }
}

// [SECTION] Buffers
HRESULT Device::CreateBuffer(const BufferDesc& d, const SubresourceData* initial,
                             std::shared_ptr<Buffer>* buffer) {
    if (!buffer) return E_INVALIDARG;
    buffer->reset();
    if (d.ByteWidth == 0) return E_INVALIDARG;
    if (d.BindFlags & BIND_CONSTANT_BUFFER) {
        // Direct3D's rules for constant buffers: whole 16-byte registers, at most 4096 of them,
        // and bound as nothing else.
        if (d.ByteWidth % 16 != 0 || d.ByteWidth > 65536 || d.BindFlags != BIND_CONSTANT_BUFFER)
            return E_INVALIDARG;
    }
    if (d.BindFlags & ~uint32_t{BIND_VERTEX_BUFFER | BIND_INDEX_BUFFER | BIND_CONSTANT_BUFFER})
        return E_INVALIDARG;
    switch (d.Usage) {
        case Usage::Default:
            if (d.CPUAccessFlags != 0) return E_INVALIDARG;
            break;
        case Usage::Immutable:
            if (!initial || d.CPUAccessFlags != 0) return E_INVALIDARG;
            break;
        case Usage::Dynamic:
            if (d.CPUAccessFlags != CPU_ACCESS_WRITE || d.BindFlags == 0) return E_INVALIDARG;
            break;
        case Usage::Staging:
            if (d.BindFlags != 0 || d.CPUAccessFlags == 0) return E_INVALIDARG;
            break;
        default:
            return E_INVALIDARG;
    }
    if (initial && (!initial->pSysMem || initial->SysMemBytes < d.ByteWidth)) return E_INVALIDARG;
    HRESULT hr = core_->Bind();
    if (Failed(hr)) return hr;
    std::shared_ptr<Buffer> b(new Buffer(core_, d));
    try {
        // Staging buffers live in CPU memory; dynamic ones keep a CPU copy that Unmap sends.
        if (d.Usage == Usage::Staging || d.Usage == Usage::Dynamic) {
            b->cpu_.assign(d.ByteWidth, 0);
            if (initial) std::memcpy(b->cpu_.data(), initial->pSysMem, d.ByteWidth);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (d.Usage != Usage::Staging) {
        detail::TakeGlError();
        GLuint name = 0;
        glGenBuffers(1, &name);
        b->name_ = name;
        // A generic binding point: element-array bindings belong to the vertex array.
        glBindBuffer(GL_COPY_WRITE_BUFFER, name);
        glBufferData(GL_COPY_WRITE_BUFFER, d.ByteWidth, initial ? initial->pSysMem : nullptr,
                     d.Usage == Usage::Immutable ? GL_STATIC_DRAW : GL_DYNAMIC_DRAW);
        hr = detail::TakeGlError();
        if (Failed(hr)) return hr;
    }
    *buffer = std::move(b);
    return S_OK;
}

Buffer::~Buffer() {
    if (name_ && core_->BindForCleanup()) {
        GLuint n = name_;
        glDeleteBuffers(1, &n);
    }
}

// [SECTION] Views
HRESULT Device::CreateShaderResourceView(const std::shared_ptr<Texture2D>& texture,
                                         const ShaderResourceViewDesc* desc,
                                         std::shared_ptr<ShaderResourceView>* view) {
    if (!view) return E_INVALIDARG;
    view->reset();
    if (!texture || texture->core_ != core_ || !(texture->desc_.BindFlags & BIND_SHADER_RESOURCE))
        return E_INVALIDARG;
    HRESULT l = core_->Lost();
    if (Failed(l)) return l;
    ShaderResourceViewDesc d = desc ? *desc : ShaderResourceViewDesc{};
    Format f;
    if (!ViewFormat(texture->desc_.Format, d.Format, &f)) return E_INVALIDARG;
    d.Format = f;
    const uint32_t levels = texture->desc_.MipLevels;
    if (d.MostDetailedMip >= levels) return E_INVALIDARG;
    if (d.MipLevels == 0xFFFFFFFFu) d.MipLevels = levels - d.MostDetailedMip;
    if (d.MipLevels == 0 || d.MipLevels > levels - d.MostDetailedMip) return E_INVALIDARG;
    auto v = std::make_shared<ShaderResourceView>();
    v->texture_ = texture;
    v->desc_ = d;
    *view = std::move(v);
    return S_OK;
}

HRESULT detail::CreateRenderTarget(const std::shared_ptr<DeviceCore>& core,
                                   const std::shared_ptr<Texture2D>& texture,
                                   const RenderTargetViewDesc* desc,
                                   std::shared_ptr<RenderTargetView>* view) {
    if (!view) return E_INVALIDARG;
    view->reset();
    if (!texture || texture->core_ != core || !(texture->desc_.BindFlags & BIND_RENDER_TARGET))
        return E_INVALIDARG;
    RenderTargetViewDesc d = desc ? *desc : RenderTargetViewDesc{};
    Format f;
    if (!ViewFormat(texture->desc_.Format, d.Format, &f)) return E_INVALIDARG;
    d.Format = f;
    if (d.MipSlice >= texture->desc_.MipLevels) return E_INVALIDARG;
    HRESULT hr = core->Bind();
    if (Failed(hr)) return hr;
    auto v = std::make_shared<RenderTargetView>();
    v->texture_ = texture;
    v->desc_ = d;
    v->width_ = LevelWidth(texture->desc_, d.MipSlice);
    v->height_ = LevelHeight(texture->desc_, d.MipSlice);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    v->framebuffer_ = fbo;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->name_,
                           static_cast<GLint>(d.MipSlice));
    const GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
    hr = TakeGlError();
    if (Failed(hr)) return hr;
    if (status != GL_FRAMEBUFFER_COMPLETE) return E_FAIL;
    *view = std::move(v);
    return S_OK;
}

HRESULT Device::CreateRenderTargetView(const std::shared_ptr<Texture2D>& texture,
                                       const RenderTargetViewDesc* desc,
                                       std::shared_ptr<RenderTargetView>* view) {
    return detail::CreateRenderTarget(core_, texture, desc, view);
}

RenderTargetView::~RenderTargetView() {
    if (framebuffer_ && texture_ && texture_->core_->BindForCleanup()) {
        GLuint n = framebuffer_;
        glDeleteFramebuffers(1, &n);
    }
}

// [SECTION] States
HRESULT Device::CreateBlendState(const BlendDesc& desc, std::shared_ptr<BlendState>* state) {
    if (!state) return E_INVALIDARG;
    state->reset();
    HRESULT l = core_->Lost();
    if (Failed(l)) return l;
    auto s = std::make_shared<BlendState>();
    s->desc_ = desc;
    *state = std::move(s);
    return S_OK;
}

HRESULT Device::CreateRasterizerState(const RasterizerDesc& desc,
                                      std::shared_ptr<RasterizerState>* state) {
    if (!state) return E_INVALIDARG;
    state->reset();
    HRESULT l = core_->Lost();
    if (Failed(l)) return l;
    if (desc.CullMode < CullMode::CullNone || desc.CullMode > CullMode::Back ||
        (desc.FillMode != FillMode::Solid && desc.FillMode != FillMode::Wireframe))
        return E_INVALIDARG;
    auto s = std::make_shared<RasterizerState>();
    s->desc_ = desc;
    *state = std::move(s);
    return S_OK;
}

HRESULT Device::CreateDepthStencilState(const DepthStencilDesc& desc,
                                        std::shared_ptr<DepthStencilState>* state) {
    if (!state) return E_INVALIDARG;
    state->reset();
    HRESULT l = core_->Lost();
    if (Failed(l)) return l;
    auto s = std::make_shared<DepthStencilState>();
    s->desc_ = desc;
    *state = std::move(s);
    return S_OK;
}

namespace {

GLint AddressMode(TextureAddressMode m) {
    switch (m) {
        case TextureAddressMode::Wrap:
            return GL_REPEAT;
        case TextureAddressMode::Mirror:
        case TextureAddressMode::MirrorOnce:
            return GL_MIRRORED_REPEAT;
        case TextureAddressMode::Border:
            return GL_CLAMP_TO_BORDER;
        default:
            return GL_CLAMP_TO_EDGE;
    }
}

}  // namespace

HRESULT Device::CreateSamplerState(const SamplerDesc& d, std::shared_ptr<SamplerState>* state) {
    if (!state) return E_INVALIDARG;
    state->reset();
    HRESULT hr = core_->Bind();
    if (Failed(hr)) return hr;
    auto s = std::make_shared<SamplerState>();
    s->core_ = core_;
    s->desc_ = d;
    GLuint name = 0;
    glGenSamplers(1, &name);
    s->name_ = name;
    // Direct3D's filter code: bit 0 linear mips, bit 2 linear magnification, bit 4 linear
    // minification (anisotropic sets all three).
    const uint32_t f = static_cast<uint32_t>(d.Filter);
    const bool minL = f & 0x10, magL = f & 0x4, mipL = f & 0x1;
    const GLint minFilter = minL ? (mipL ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                 : (mipL ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, minFilter);
    glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, magL ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(name, GL_TEXTURE_WRAP_S, AddressMode(d.AddressU));
    glSamplerParameteri(name, GL_TEXTURE_WRAP_T, AddressMode(d.AddressV));
    glSamplerParameteri(name, GL_TEXTURE_WRAP_R, AddressMode(d.AddressW));
    glSamplerParameterf(name, GL_TEXTURE_LOD_BIAS, d.MipLODBias);
    // GL takes any float here, but the extremes Direct3D callers pass mean "no limit".
    glSamplerParameterf(name, GL_TEXTURE_MIN_LOD, std::max(d.MinLOD, -1000.0f));
    glSamplerParameterf(name, GL_TEXTURE_MAX_LOD, std::min(d.MaxLOD, 1000.0f));
    glSamplerParameterfv(name, GL_TEXTURE_BORDER_COLOR, d.BorderColor);
    hr = detail::TakeGlError();
    if (Failed(hr)) return hr;
    *state = std::move(s);
    return S_OK;
}

SamplerState::~SamplerState() {
    if (name_ && core_->BindForCleanup()) {
        GLuint n = name_;
        glDeleteSamplers(1, &n);
    }
}

// [SECTION] Shaders
namespace {

bool IsIdentifier(const std::string& s) {
    if (s.empty() || s == "main" || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

bool IsVertexFormat(Format f) {
    return f == Format::R32G32B32A32_Float || f == Format::R32G32B32_Float ||
           f == Format::R32G32_Float || f == Format::R32_Float || f == Format::R8G8B8A8_Unorm ||
           f == Format::R32_Uint;
}

uint32_t VertexFormatBytes(Format f) {
    switch (f) {
        case Format::R32G32B32A32_Float:
            return 16;
        case Format::R32G32B32_Float:
            return 12;
        case Format::R32G32_Float:
            return 8;
        default:
            return 4;
    }
}

}  // namespace

HRESULT Device::CreateShader(bool vertex, const std::string& source, const std::string& entry,
                             std::shared_ptr<Shader>* shader, std::string* log) {
    if (log) log->clear();
    if (!shader) return E_INVALIDARG;
    shader->reset();
    if (!IsIdentifier(entry)) {
        if (log) *log = "the entry point must be a function name other than main";
        return E_INVALIDARG;
    }
    HRESULT hr = core_->Bind();
    if (Failed(hr)) return hr;
    std::string text =
        "#version 330 core\n#extension GL_ARB_shading_language_420pack : require\n#line 1\n";
    text += source;
    if (vertex)
        text += "\nvoid main() { " + entry + "(); gl_Position.y = -gl_Position.y; }\n";
    else
        text += "\nvoid main() { " + entry + "(); }\n";
    auto s = std::make_shared<Shader>();
    s->core_ = core_;
    s->vertex_ = vertex;
    s->serial_ = core_->nextSerial++;
    s->name_ = glCreateShader(vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const char* p = text.c_str();
    glShaderSource(s->name_, 1, &p, nullptr);
    glCompileShader(s->name_);
    GLint ok = GL_FALSE;
    glGetShaderiv(s->name_, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        if (log) {
            GLint length = 0;
            glGetShaderiv(s->name_, GL_INFO_LOG_LENGTH, &length);
            std::string info(static_cast<size_t>(std::max(length, 1)), '\0');
            glGetShaderInfoLog(s->name_, length, nullptr, info.data());
            info.resize(std::strlen(info.c_str()));
            *log = info;
        }
        return E_FAIL;
    }
    hr = detail::TakeGlError();
    if (Failed(hr)) return hr;
    *shader = std::move(s);
    return S_OK;
}

HRESULT Device::CreateVertexShader(const std::string& source, const std::string& entry,
                                   std::shared_ptr<VertexShader>* shader, std::string* log) {
    return CreateShader(true, source, entry, shader, log);
}

HRESULT Device::CreatePixelShader(const std::string& source, const std::string& entry,
                                  std::shared_ptr<PixelShader>* shader, std::string* log) {
    return CreateShader(false, source, entry, shader, log);
}

Shader::~Shader() {
    if (name_ && core_->BindForCleanup()) {
        core_->DropShader(serial_);
        glDeleteShader(name_);
    }
}

HRESULT Device::CreateInputLayout(const InputElementDesc* elements, uint32_t count,
                                  const std::shared_ptr<VertexShader>& shader,
                                  std::shared_ptr<InputLayout>* layout) {
    if (!layout) return E_INVALIDARG;
    layout->reset();
    if (!shader || !shader->vertex_ || (count > 0 && !elements) || count > 16) return E_INVALIDARG;
    HRESULT l = core_->Lost();
    if (Failed(l)) return l;
    auto out = std::make_shared<InputLayout>();
    uint32_t next[16] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const InputElementDesc& e = elements[i];
        if (!e.SemanticName || !IsIdentifier(e.SemanticName) || !IsVertexFormat(e.Format) ||
            e.InputSlot >= 16 || e.InputSlotClass != InputClassification::PerVertexData)
            return E_INVALIDARG;
        const uint32_t offset =
            e.AlignedByteOffset == APPEND_ALIGNED_ELEMENT ? next[e.InputSlot] : e.AlignedByteOffset;
        next[e.InputSlot] = offset + VertexFormatBytes(e.Format);
        std::string name = e.SemanticName;
        if (e.SemanticIndex > 0) name += std::to_string(e.SemanticIndex);
        out->elements_.push_back({name, e.Format, e.InputSlot, offset});
    }
    out->serial_ = core_->nextSerial++;
    *layout = std::move(out);
    return S_OK;
}

// [SECTION] Loss
HRESULT Device::GetDeviceRemovedReason() {
    HRESULT l = core_->Lost();
    if (Failed(l)) return l;
    if (Failed(core_->Bind())) return core_->Lost() != S_OK ? core_->Lost() : S_OK;
    return core_->CheckReset();
}

void Device::InjectLoss(HRESULT hr) {
    core_->lost.store(Failed(hr) ? hr : DXGI_ERROR_DEVICE_REMOVED);
}

}  // namespace lumora::gpu
