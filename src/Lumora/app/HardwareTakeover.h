// The hand-over from the start-up software device to the hardware device: the task that makes
// the hardware device, and whether its result was taken. The result is taken at most once, by
// whoever notices first (the end of a frame, or the posted adopt message).
#pragma once

#include "common/ThreadPool.h"

namespace lumora {

template <class T>
class HardwareTakeover {
public:
    HardwareTakeover() = default;
    explicit HardwareTakeover(Task<T> task) : task_(std::move(task)) {}

    // False when already taken, when there is no task, or when it has not finished successfully
    // (still running, failed or cancelled); else marks it taken and gives its result.
    bool TryTake(T& value) {
        if (!IsWaiting()) return false;
        taken_ = true;
        value = task_.Get();
        return true;
    }
    // Not taken, and the task finished successfully.
    bool IsWaiting() const { return !taken_ && task_.Valid() && task_.IsCompletedSuccessfully(); }
    bool IsTaken() const { return taken_; }
    const Task<T>& Source() const { return task_; }

private:
    Task<T> task_;
    bool taken_ = false;
};

}  // namespace lumora
