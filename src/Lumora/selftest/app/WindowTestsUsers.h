// WindowTests::LoggingUser: a user of the shared GPU device that writes "<name> release" and
// "<name> attach" to a log shared by several users, keeps the device it is on and the
// generation it saw, and can be told to fail its next attaches with a lost device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "frame/GpuDevice.h"
#include "frame/IGpuUser.h"
#include "frame/SharedGpu.h"
#include "gpu/GpuTypes.h"
#include "selftest/app/WindowTests.h"

namespace lumora {

class WindowTests::LoggingUser : public IGpuUser {
public:
    LoggingUser(std::string name, std::shared_ptr<std::vector<std::string>> log, SharedGpu* gpu)
        : Name(std::move(name)), Log(std::move(log)), Gpu(gpu) {}

    void ReleaseGpu() override {
        Log->push_back(Name + " release");
        Device.reset();
    }

    void AttachGpu(const std::shared_ptr<GpuDevice>& device) override {
        Log->push_back(Name + " attach");
        if (FailingAttaches > 0) {
            --FailingAttaches;
            throw ComError("lost again", gpu::DXGI_ERROR_DEVICE_REMOVED);
        }
        Device = device;
        Generation = Gpu->Generation();
    }

    std::string Name;
    std::shared_ptr<std::vector<std::string>> Log;
    SharedGpu* Gpu;
    std::shared_ptr<GpuDevice> Device;
    int32_t Generation = 0;
    int32_t FailingAttaches = 0;
};

}  // namespace lumora
