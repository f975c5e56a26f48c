// A table with one entry per Dear ImGui context. Entries are made on first use and dropped when
// the context's renderer is released (UiKit::ForgetContext), so a later context that happens to
// get the same address starts clean. The first renderer may build its content on a start-up
// worker thread while the UI thread runs, hence the lock; entries are node-based, so a reference
// stays valid until its context is forgotten.
#pragma once

#include <imgui.h>

#include <mutex>
#include <unordered_map>

namespace lumora::ui {

template <typename T>
class PerContext {
public:
    // The entry of `context`, made with T's defaults when missing.
    T& Get(ImGuiContext* context) {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_[context];
    }

    // A copy of the entry, or nothing when the context has none (never creates one).
    bool TryGet(ImGuiContext* context, T& out) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(context);
        if (it == entries_.end()) return false;
        out = it->second;
        return true;
    }

    bool Contains(ImGuiContext* context) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.count(context) != 0;
    }

    void Forget(ImGuiContext* context) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.erase(context);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<ImGuiContext*, T> entries_;
};

}  // namespace lumora::ui
