#include "frame/GpuDevice.h"

#include <cstdlib>

#include "common/Errors.h"

namespace lumora {

std::shared_ptr<GpuDevice> GpuDevice::Create(int32_t driverType) {
    if (driverType != kHardware && driverType != kWarp)
        throw ComError("unknown driver type " + std::to_string(driverType), gpu::E_INVALIDARG);
    std::shared_ptr<gpu::Device> device;
    const gpu::HRESULT hr = gpu::Device::Create(static_cast<gpu::DriverType>(driverType), &device);
    if (hr == gpu::DXGI_ERROR_UNSUPPORTED)
        throw GpuUnavailableError("Creating the GPU device failed: no OpenGL 3.3", hr);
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

namespace {

// The failure is one, or carries one as its inner failure (a window that could not start).
bool Carries(const std::exception& e) {
    if (dynamic_cast<const GpuUnavailableError*>(&e)) return true;
    if (const auto* error = dynamic_cast<const Error*>(&e))
        if (const std::exception* inner = error->InnerFailure(); inner && Carries(*inner))
            return true;
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& nested) {
        return Carries(nested);
    } catch (...) {
    }
    return false;
}

}  // namespace

bool GpuUnavailableError::Is(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return Carries(e);
    } catch (...) {
    }
    return false;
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

}  // namespace lumora
