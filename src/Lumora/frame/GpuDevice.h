// The program's GPU devices and window surfaces on the GPU layer (platform/gpu).
//
// GpuDevice: one device with its immediate context, made for the "hardware" or the "WARP"
// role. Both roles run on the system's GL driver (llvmpipe where there is no GPU); the role is
// what the program's device rules read. Released exactly once.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "common/Errors.h"
#include "gpu/Gpu.h"

namespace lumora {

// No device can be made: the system offers no OpenGL 3.3 core profile through EGL, not even in
// software. That is a missing package, not a fault of the program: the program says what is
// missing in one sentence and ends with 1, with no crash file and no stored error report.
class GpuUnavailableError : public ComError {
public:
    using ComError::ComError;
    const char* TypeName() const noexcept override { return "GpuUnavailableError"; }
    static constexpr const char* kSentence =
        "No graphics driver on this computer offers OpenGL 3.3, which Lumora needs: install "
        "Mesa's llvmpipe software renderer (Debian package libgl1-mesa-dri) or the driver of "
        "your graphics card.";
    // The error, or one of its causes, is this one.
    static bool Is(const std::exception_ptr& error);
};

class GpuDevice {
public:
    static constexpr int32_t kHardware = 1;  // D3D_DRIVER_TYPE_HARDWARE
    static constexpr int32_t kWarp = 5;      // D3D_DRIVER_TYPE_WARP

    // Any thread. Throws ComError with the failing HRESULT; GpuUnavailableError when the system
    // has no OpenGL 3.3 at all (DXGI_ERROR_UNSUPPORTED); under an address-space limit, a
    // ComError E_OUTOFMEMORY before the driver is called when its room is not there.
    static std::shared_ptr<GpuDevice> Create(int32_t driverType);
    static std::shared_ptr<GpuDevice> CreateWarp() { return Create(kWarp); }
    // The part of a creation that comes before the GL driver's load: the display connection and
    // the EGL library. The driver's load that follows holds the loader's lock for about 100 ms,
    // so the start-up work runs this at once and the rest once the first picture's codec has
    // loaded its own. Any thread; a failure shows again in Create.
    static void OpenDisplay();
    static std::shared_ptr<GpuDevice> CreateHardware() { return Create(kHardware); }
    ~GpuDevice();

    // Null once released.
    const std::shared_ptr<gpu::Device>& D3dDevice() const { return device_; }
    const std::shared_ptr<gpu::Context>& Context() const { return context_; }
    const std::string& AdapterName() const { return adapter_; }
    int32_t FeatureLevel() const { return featureLevel_; }
    bool IsHardware() const { return hardware_; }
    // A software device that stands in for the hardware device (which ran on the same
    // renderer): from now on it counts as one. UI thread.
    void ServeAsHardware() { hardware_ = true; }
    bool IsReleased() const { return released_; }
    // False once released; else whether the device reports a loss.
    bool IsRemoved() const;
    // Clears and flushes the context (a failure there is ignored, so a lost device is always
    // released) and drops context and device. Only the first call acts.
    void Release();

    // 0x887A0005 (removed), 0x887A0006 (hung) and 0x887A0007 (reset).
    static bool IsLossCode(int32_t hr);
    // A ComError whose code is a loss code; false for any other exception and for none.
    static bool IsLoss(const std::exception* e);
    static bool IsLoss(const std::exception_ptr& e);

    // "--warp-only": the GL driver runs in software (LIBGL_ALWAYS_SOFTWARE=1). Takes effect only
    // before the first device or display is made, so the entry calls it first.
    static void UseSoftwareOnly();
    // Under an address-space limit (`ulimit -v`), fewer llvmpipe threads: each takes a stack and
    // a malloc arena (some 72 MB), and llvmpipe waits for ever on a thread it could not start.
    // One thread per GiB of the limit beyond the first; none below 2 GiB (it then draws on the
    // calling thread). A count the user set (LP_NUM_THREADS) is kept. Like UseSoftwareOnly, only
    // before the first device or display is made.
    static void FitDriverThreads();

private:
    GpuDevice() = default;
    std::shared_ptr<gpu::Device> device_;
    std::shared_ptr<gpu::Context> context_;
    std::string adapter_;
    int32_t featureLevel_ = 0;
    bool hardware_ = false;
    bool released_ = false;
};

}  // namespace lumora
