// The process's EGL display and the X error policy of the layer's own connection.
#include "gpu/Display.h"

#include <X11/Xlib.h>

#include <cstdlib>

#include "gpu/Internal.h"

namespace lumora::gpu {

namespace detail {

namespace {

XErrorHandler previousHandler = nullptr;

// Errors on the layer's own connection (a window destroyed under its surface) are failures of
// the call that met them, not a reason to end the process, which is Xlib's default. Errors on
// other connections (the window layer's) go to the handler that was there before.
int OnXError(::Display* d, XErrorEvent* e) {
    if (d == reinterpret_cast<::Display*>(TheDisplay().x)) return 0;
    return previousHandler ? previousHandler(d, e) : 0;
}

}  // namespace

bool QueryWindow(unsigned long window, int* width, int* height, unsigned long* visualId) {
    auto* x = reinterpret_cast<::Display*>(TheDisplay().x);
    if (!x || window == 0) return false;
    // Whoever installed a handler since the display opened, this call's errors (and the late
    // ones of earlier presents, which Xlib reads while waiting for the reply) come here.
    XErrorHandler installed = XSetErrorHandler(OnXError);
    XWindowAttributes wa{};
    const bool ok = XGetWindowAttributes(x, window, &wa) != 0;
    XSetErrorHandler(installed);
    if (!ok) return false;
    *width = wa.width;
    *height = wa.height;
    *visualId = XVisualIDFromVisual(wa.visual);
    return true;
}

DisplayState& TheDisplay() {
    static DisplayState s;
    return s;
}

EGLConfig ConfigForVisual(unsigned long visualId) {
    DisplayState& s = TheDisplay();
    EGLint count = 0;
    const EGLint attrs[] = {EGL_SURFACE_TYPE,
                            EGL_WINDOW_BIT,
                            EGL_RENDERABLE_TYPE,
                            EGL_OPENGL_BIT,
                            EGL_RED_SIZE,
                            8,
                            EGL_GREEN_SIZE,
                            8,
                            EGL_BLUE_SIZE,
                            8,
                            EGL_NONE};
    if (!eglChooseConfig(s.egl, attrs, nullptr, 0, &count) || count <= 0) return s.windowConfig;
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    eglChooseConfig(s.egl, attrs, configs.data(), count, &count);
    for (EGLint i = 0; i < count; ++i) {
        EGLint id = 0;
        if (eglGetConfigAttrib(s.egl, configs[i], EGL_NATIVE_VISUAL_ID, &id) &&
            static_cast<unsigned long>(id) == visualId)
            return configs[i];
    }
    return s.windowConfig;
}

}  // namespace detail

HRESULT Display::Open() {
    detail::DisplayState& s = detail::TheDisplay();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.opened) return s.openResult;
    s.opened = true;
    const char* name = std::getenv("DISPLAY");
    if (name && *name) {
        XInitThreads();
        s.x = reinterpret_cast<XDisplayStruct*>(XOpenDisplay(name));
    }
    // Without an EGL driver (no vendor library installed) libepoxy aborts the process on the
    // first call of an entry point nobody provides; ask for the client extension first, so
    // the caller hears "unsupported" and can tell the user what is missing.
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base")) {
        s.openResult = DXGI_ERROR_UNSUPPORTED;
        return s.openResult;
    }
    if (s.x) {
        detail::previousHandler = XSetErrorHandler(detail::OnXError);
        s.egl = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, s.x, nullptr);
    } else {
        s.egl =
            eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (s.egl == EGL_NO_DISPLAY) s.openResult = DXGI_ERROR_UNSUPPORTED;
    return s.openResult;
}

HRESULT Display::Initialize() {
    HRESULT hr = Open();
    if (Failed(hr)) return hr;
    detail::DisplayState& s = detail::TheDisplay();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.initialized) return s.initResult;
    s.initialized = true;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(s.egl, &major, &minor)) return s.initResult = DXGI_ERROR_UNSUPPORTED;
    // Contexts are made without a config (one context serves every window) and current without
    // a surface while they draw offscreen; both are Mesa's standard extensions.
    if (!epoxy_has_egl_extension(s.egl, "EGL_KHR_no_config_context") ||
        !epoxy_has_egl_extension(s.egl, "EGL_KHR_surfaceless_context") ||
        !epoxy_has_egl_extension(s.egl, "EGL_KHR_create_context"))
        return s.initResult = DXGI_ERROR_UNSUPPORTED;
    if (s.x) {
        auto* dpy = reinterpret_cast<::Display*>(s.x);
        Visual* v = DefaultVisual(dpy, DefaultScreen(dpy));
        s.windowConfig = nullptr;
        EGLint count = 0;
        const EGLint attrs[] = {EGL_SURFACE_TYPE,
                                EGL_WINDOW_BIT,
                                EGL_RENDERABLE_TYPE,
                                EGL_OPENGL_BIT,
                                EGL_RED_SIZE,
                                8,
                                EGL_GREEN_SIZE,
                                8,
                                EGL_BLUE_SIZE,
                                8,
                                EGL_NONE};
        if (!eglChooseConfig(s.egl, attrs, &s.windowConfig, 1, &count) || count < 1)
            return s.initResult = DXGI_ERROR_UNSUPPORTED;
        s.windowConfig = detail::ConfigForVisual(XVisualIDFromVisual(v));
    }
    return s.initResult = S_OK;
}

bool Display::HasWindowSystem() {
    return Succeeded(Initialize()) && detail::TheDisplay().x != nullptr;
}

void Display::Sync() {
    if (auto* x = reinterpret_cast<::Display*>(detail::TheDisplay().x)) XSync(x, False);
}

std::string Display::Platform() {
    detail::DisplayState& s = detail::TheDisplay();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.opened) return "";
    return s.x ? "x11" : "surfaceless";
}

}  // namespace lumora::gpu
