// The windows of the application in activation order: the last element is the most recently
// activated window. UI thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumora {

template <class W>
class WindowRegistry {
public:
    // A registered window is activated (when `activate`) or left where it is. A new one is
    // appended when `activate` or the list is empty, else it goes just before the last element:
    // a window opened in the background does not take "last active" from the user's window.
    void Add(const W& window, bool activate) {
        if (Contains(window)) {
            if (activate) Activated(window);
            return;
        }
        if (activate || windows_.empty())
            windows_.push_back(window);
        else
            windows_.insert(windows_.end() - 1, window);
    }

    // True when it was registered.
    bool Remove(const W& window) {
        const auto it = std::find(windows_.begin(), windows_.end(), window);
        if (it == windows_.end()) return false;
        windows_.erase(it);
        return true;
    }

    // Moves a registered window to the end; an unknown one is ignored.
    void Activated(const W& window) {
        const auto it = std::find(windows_.begin(), windows_.end(), window);
        if (it == windows_.end() || it + 1 == windows_.end()) return;
        W moved = *it;
        windows_.erase(it);
        windows_.push_back(std::move(moved));
    }

    bool Contains(const W& window) const {
        return std::find(windows_.begin(), windows_.end(), window) != windows_.end();
    }
    std::optional<W> LastActive() const {
        if (windows_.empty()) return std::nullopt;
        return windows_.back();
    }
    int32_t Count() const { return static_cast<int32_t>(windows_.size()); }
    // A copy: callers walk it while windows open and close.
    std::vector<W> Snapshot() const { return windows_; }

private:
    std::vector<W> windows_;
};

}  // namespace lumora
