#include "frame/SharedGpu.h"

#include <algorithm>
#include <chrono>

namespace lumora {

namespace {

constexpr int64_t kQuickRebuildMs = 5000;
constexpr int32_t kMaxNestedRebuilds = 2;

int64_t TickCount() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SharedGpu::SharedGpu(Factory initial, Factory rebuild, Factory fallback, Clock clock)
    : initial_(std::move(initial)),
      rebuild_(std::move(rebuild)),
      fallback_(std::move(fallback)),
      clock_(clock ? std::move(clock) : Clock(TickCount)) {}

SharedGpu::~SharedGpu() {
    Release();
}

const std::shared_ptr<GpuDevice>& SharedGpu::Device() {
    if (!current_) current_ = initial_();
    return current_;
}

void SharedGpu::Add(IGpuUser* user) {
    if (user && std::find(users_.begin(), users_.end(), user) == users_.end())
        users_.push_back(user);
}

void SharedGpu::Remove(IGpuUser* user) {
    users_.erase(std::remove(users_.begin(), users_.end(), user), users_.end());
}

void SharedGpu::MoveTo(std::shared_ptr<GpuDevice> device) {
    if (device == current_) return;
    // Users added or removed by the callbacks do not change this move.
    const std::vector<IGpuUser*> snapshot = users_;
    for (IGpuUser* u : snapshot) {
        try {
            u->ReleaseGpu();
        } catch (...) {
            // One user's failure never keeps the others on the old device.
        }
    }
    if (current_) {
        try {
            current_->Release();
        } catch (...) {
        }
    }
    current_ = device;
    ++generation_;
    std::exception_ptr first;
    for (IGpuUser* u : snapshot) {
        try {
            u->AttachGpu(device);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (!first) return;
    if ((GpuDevice::IsLoss(first) || (device && device->IsRemoved())) &&
        depth_ < kMaxNestedRebuilds) {
        ++depth_;
        try {
            Rebuild();
        } catch (...) {
            --depth_;
            throw;
        }
        --depth_;
        return;
    }
    std::rethrow_exception(first);
}

void SharedGpu::Rebuild() {
    ++rebuilds_;
    const int64_t now = clock_();
    const int64_t elapsed = now - lastRebuild_;
    lastRebuild_ = now;
    std::shared_ptr<GpuDevice> next;
    if (elapsed < kQuickRebuildMs) {
        next = fallback_();
    } else {
        try {
            next = rebuild_();
        } catch (...) {
            next = fallback_();
        }
    }
    MoveTo(std::move(next));
}

bool SharedGpu::ReportLoss(int32_t generation) {
    if (generation != generation_ || !current_) return false;
    Rebuild();
    return true;
}

void SharedGpu::Release() {
    users_.clear();
    if (current_) current_->Release();
    current_.reset();
}

}  // namespace lumora
