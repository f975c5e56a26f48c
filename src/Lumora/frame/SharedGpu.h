// The process's one current GPU device, the users that hold objects of it, the generation
// counter and the rules for moving every user to another device. UI thread only, no locks:
// the application keeps moves out of running frames.
//
// A loss is rebuilt on the rebuild factory (hardware in the program), or on the fallback
// (WARP) when the previous rebuild was under 5000 ms ago or the rebuild factory fails. A loss
// while the users attach to the new device rebuilds again, at most two levels deep.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "frame/GpuDevice.h"
#include "frame/IGpuUser.h"

namespace lumora {

class SharedGpu {
public:
    using Factory = std::function<std::shared_ptr<GpuDevice>()>;
    using Clock = std::function<int64_t()>;

    // clock: milliseconds; by default a monotonic tick count.
    SharedGpu(Factory initial, Factory rebuild, Factory fallback, Clock clock = nullptr);
    ~SharedGpu();
    SharedGpu(const SharedGpu&) = delete;
    SharedGpu& operator=(const SharedGpu&) = delete;

    // The current device, made by the initial factory on first use.
    const std::shared_ptr<GpuDevice>& Device();
    // The current device without making one (none before first use and after Release).
    const std::shared_ptr<GpuDevice>& Current() const { return current_; }
    // Registers a user once; a user already listed is not added again.
    void Add(IGpuUser* user);
    void Remove(IGpuUser* user);
    const std::vector<IGpuUser*>& Users() const { return users_; }
    int32_t Generation() const { return generation_; }
    int32_t Rebuilds() const { return rebuilds_; }

    // Every user releases, the old device is released, the device becomes `device`
    // (generation + 1), every user attaches. Nothing when it already is the current device.
    void MoveTo(std::shared_ptr<GpuDevice> device);
    // Rebuilds when `generation` is current and a device exists; false otherwise.
    bool ReportLoss(int32_t generation);
    void Rebuild();
    // Forgets every user and releases the current device.
    void Release();

private:
    Factory initial_, rebuild_, fallback_;
    Clock clock_;
    std::vector<IGpuUser*> users_;
    std::shared_ptr<GpuDevice> current_;
    // So that the first rebuild is never within 5000 ms of an earlier one.
    int64_t lastRebuild_ = -(int64_t{1} << 62);
    int32_t depth_ = 0;
    int32_t generation_ = 0;
    int32_t rebuilds_ = 0;
};

}  // namespace lumora
