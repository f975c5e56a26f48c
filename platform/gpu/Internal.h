// Layer-internal: the EGL display state and the per-device core that every object of a device
// shares. Only platform/gpu/*.cpp include this (it pulls in EGL, GL and Xlib headers).
#pragma once

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/GpuTypes.h"
#include "gpu/Resources.h"

typedef struct _XDisplay XDisplayStruct;

namespace lumora::gpu::detail {

// [SECTION] Display
struct DisplayState {
    std::mutex lock;
    bool opened = false;
    bool initialized = false;
    HRESULT openResult = S_OK;
    HRESULT initResult = S_OK;
    XDisplayStruct* x = nullptr;  // the layer's own connection, or null when surfaceless
    EGLDisplay egl = EGL_NO_DISPLAY;
    EGLConfig windowConfig = nullptr;  // for the screen's default visual
};
DisplayState& TheDisplay();
// The size and visual of a window on the layer's connection; false when it does not exist.
// The X error that a missing window raises is taken here, never by another handler (the window
// layer's may treat any error as fatal).
bool QueryWindow(unsigned long window, int* width, int* height, unsigned long* visualId);
// The config whose native visual is the window's, else the default window config.
EGLConfig ConfigForVisual(unsigned long visualId);

// [SECTION] Device core
// Shared by the device, its immediate context and every object made on it, so the GL context
// outlives the last object that names GL objects in it (as a Direct3D device outlives its
// children).
struct DeviceCore {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    bool robust = false;
    // The loss code once lost (injected or reported by the driver); 0 while healthy.
    std::atomic<HRESULT> lost{S_OK};
    uint64_t nextSerial = 1;

    // Linked programs by (vertex shader serial, pixel shader serial).
    struct Program {
        GLuint name = 0;
        std::map<uint64_t, std::vector<GLint>> layoutLocations;  // input layout serial
    };
    std::map<std::pair<uint64_t, uint64_t>, Program> programs;
    // What a present copies a back buffer onto a window with, made at the first present: a
    // program drawing one triangle over the window, and a nearest and a linear sampler.
    struct WindowCopy {
        GLuint program = 0;
        GLint size = -1;  // the window's size in pixels, a vec2 uniform
        GLuint samplers[2] = {};
    };
    WindowCopy windowCopy;

    ~DeviceCore();
    // Makes the context current on this thread when it is not. Returns the loss code when lost,
    // DXGI_ERROR_INVALID_CALL when another thread holds the context.
    HRESULT Bind();
    // For destructors: makes the context current when possible, ignoring an injected loss.
    bool BindForCleanup();
    // Reads the driver's reset status and records a loss. Returns the loss code or S_OK.
    HRESULT CheckReset();
    HRESULT Lost() const { return lost.load(); }
    // Forgets and deletes every program that uses the shader.
    void DropShader(uint64_t serial);
};

// Makes a texture on a core (the device's creation call and the swap chain's back buffer).
HRESULT CreateTexture(const std::shared_ptr<DeviceCore>& core, const Texture2DDesc& desc,
                      const SubresourceData* initial, std::shared_ptr<Texture2D>* texture);
HRESULT CreateRenderTarget(const std::shared_ptr<DeviceCore>& core,
                           const std::shared_ptr<Texture2D>& texture,
                           const RenderTargetViewDesc* desc,
                           std::shared_ptr<RenderTargetView>* view);
// Level sizes of a texture (at least 1) and the tight bytes of one level.
uint64_t LevelBytes(const Texture2DDesc& d, uint32_t level);
uint32_t LevelWidth(const Texture2DDesc& d, uint32_t level);
uint32_t LevelHeight(const Texture2DDesc& d, uint32_t level);

// Writes rows (top first, rowPitch bytes apart) into a region of the bound GL_TEXTURE_2D level.
void UploadRegion(uint32_t level, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                  const uint8_t* src, uint32_t rowPitch);
// The result code for an EGL error: a lost context is a removed device, a bad window or surface
// an invalid call, a failed allocation out of memory.
HRESULT FromEglError(EGLint error);

// Maps GL_OUT_OF_MEMORY to E_OUTOFMEMORY and any other error to E_FAIL; clears the queue.
HRESULT TakeGlError();

}  // namespace lumora::gpu::detail
