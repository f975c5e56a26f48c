// The one EGL display of the process. It lives on the layer's own Xlib connection when DISPLAY
// names a server that opens (window surfaces are possible), else on Mesa's surfaceless platform
// (headless tests and the self-test draw offscreen only). Made on first use and kept until the
// process ends; every call is thread-safe.
#pragma once

#include <string>

#include "gpu/GpuTypes.h"

namespace lumora::gpu {

class Display {
public:
    // Step one: gets the EGL display (opens the X connection when there is a server).
    static HRESULT Open();
    // Step two: initialises the display and chooses the config that window surfaces use.
    // Opens first when needed. DXGI_ERROR_UNSUPPORTED when EGL cannot serve OpenGL 3.3 core.
    static HRESULT Initialize();
    // True when the display is on an X server, so swap chains can be made.
    static bool HasWindowSystem();
    // Waits until the X server has handled every request of the layer's connection (what the
    // presents sent), so another client reading the screen sees them. Nothing when surfaceless.
    static void Sync();
    // "x11" or "surfaceless" once opened; empty before.
    static std::string Platform();
};

}  // namespace lumora::gpu
