#include "frame/GpuDevice.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/Errors.h"
#include "posix/AddressSpace.h"

namespace lumora {

namespace {

// What loading the GL driver takes at least: Mesa's driver and the LLVM it compiles shaders
// with are mapped whole (some 150 MB), and llvmpipe starts a thread with its stack and malloc
// arena per processor. Measured in the window under `ulimit -v`: the driver fails to load at
// 600 MB and loads at 800 MB; with this room asked for before the driver starts, the window
// ends with the memory sentence at 650 MB and shows its picture or the sentence from 700 MB.
constexpr uint64_t kDriverBytes = uint64_t(512) << 20;

// Whether a driver that failed to load failed for want of memory: only under an address-space
// limit (`ulimit -v`), when the room it takes cannot be had now. EGL says no more than that no
// driver offers OpenGL 3.3, which would send the user to install a package they have.
bool DriverShortOfMemory() {
    return posix::AddressSpaceLimit() != 0 && !posix::AddressSpaceFor(kDriverBytes);
}

}  // namespace

std::shared_ptr<GpuDevice> GpuDevice::Create(int32_t driverType) {
    if (driverType != kHardware && driverType != kWarp)
        throw ComError("unknown driver type " + std::to_string(driverType), gpu::E_INVALIDARG);
    // Under a limit the driver's room is asked for first: a driver whose own allocation fails
    // while it loads or makes its context ends the process by a signal, which no caller can
    // turn into the memory sentence.
    if (DriverShortOfMemory())
        throw ComError("Creating the GPU device failed: no room for the graphics driver",
                       gpu::E_OUTOFMEMORY);
    std::shared_ptr<gpu::Device> device;
    const gpu::HRESULT hr = gpu::Device::Create(static_cast<gpu::DriverType>(driverType), &device);
    if (hr == gpu::DXGI_ERROR_UNSUPPORTED) {
        if (DriverShortOfMemory())
            throw ComError("Creating the GPU device failed: no room to load the graphics driver",
                           gpu::E_OUTOFMEMORY);
        throw GpuUnavailableError("Creating the GPU device failed: no OpenGL 3.3", hr);
    }
    ComError::ThrowIfFailed(hr, "Creating the GPU device");
    std::shared_ptr<GpuDevice> d(new GpuDevice());
    d->device_ = device;
    d->context_ = device->ImmediateContext();
    d->adapter_ = device->AdapterName();
    d->featureLevel_ = device->FeatureLevel();
    d->hardware_ = driverType == kHardware;
    return d;
}

void GpuDevice::OpenDisplay() {
    (void)gpu::Display::Open();
}

bool GpuUnavailableError::Is(const std::exception_ptr& error) {
    // The failure is one, or carries one as its inner failure (a window that could not start).
    return AnyFailureIs(error, [](const std::exception& e) {
        return dynamic_cast<const GpuUnavailableError*>(&e) != nullptr;
    });
}

GpuDevice::~GpuDevice() {
    Release();
}

bool GpuDevice::IsRemoved() const {
    if (released_ || !device_) return false;
    return gpu::Failed(device_->GetDeviceRemovedReason());
}

void GpuDevice::Release() {
    if (released_) return;
    released_ = true;
    try {
        if (context_) {
            context_->ClearState();
            context_->Flush();
        }
    } catch (...) {
        // Releasing must work on a lost device too.
    }
    context_.reset();
    device_.reset();
}

bool GpuDevice::IsLossCode(int32_t hr) {
    return hr == gpu::DXGI_ERROR_DEVICE_REMOVED || hr == gpu::DXGI_ERROR_DEVICE_HUNG ||
           hr == gpu::DXGI_ERROR_DEVICE_RESET;
}

bool GpuDevice::IsLoss(const std::exception* e) {
    auto* com = dynamic_cast<const ComError*>(e);
    return com && IsLossCode(com->Code());
}

bool GpuDevice::IsLoss(const std::exception_ptr& e) {
    if (!e) return false;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return IsLoss(&ex);
    } catch (...) {
        return false;
    }
}

void GpuDevice::UseSoftwareOnly() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}

void GpuDevice::FitDriverThreads() {
    const uint64_t limit = posix::AddressSpaceLimit();
    if (limit == 0 || std::getenv("LP_NUM_THREADS")) return;
    const uint64_t gib = limit >> 30;
    const uint64_t threads = std::min<uint64_t>(gib > 0 ? gib - 1 : 0, 16);
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
}

}  // namespace lumora
