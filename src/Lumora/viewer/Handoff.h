// The one-value hand-over the viewer's background jobs use to reach the UI thread.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace lumora {

// One value passed from a pool thread to the UI thread; the reader sees the old or the new value
// whole, never a mix.
template <class T>
class Handoff {
public:
    void Put(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    std::optional<T> Take() {
        std::lock_guard lock(mutex_);
        std::optional<T> taken = std::move(value_);
        value_.reset();
        return taken;
    }
    void Clear() { Take(); }

private:
    std::mutex mutex_;
    std::optional<T> value_;
};

}  // namespace lumora
