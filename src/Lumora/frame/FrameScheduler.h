// One frame at a time across all windows of the process. All windows share one GPU device and
// draw on one UI thread; a window that wants to paint while another window's frame runs waits
// in the repaint list, and what must not happen inside a frame (a device rebuild, opening new
// windows) is remembered and handed out when that frame ends. UI thread only, no locks.
//
// W is the window type (a pointer to the viewer window in the program, a name in the
// self-test); it needs equality.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumora {

// What the end of a frame leaves to do.
template <class W>
struct AfterFrame {
    std::vector<W> Repaint;  // in order of arrival, each once
    std::optional<int32_t> LostGeneration;
    bool OpenWindows = false;

    bool operator==(const AfterFrame&) const = default;
};

template <class W>
class FrameScheduler {
public:
    // True when `window` may draw now (it becomes current). Otherwise it is queued for a repaint
    // once, however often it asks.
    bool Begin(const W& window) {
        if (!current_) {
            current_ = window;
            return true;
        }
        if (std::find(repaint_.begin(), repaint_.end(), window) == repaint_.end())
            repaint_.push_back(window);
        return false;
    }

    // Ends the frame of `window`; false (and an empty `after`) unless it owns the frame.
    bool End(const W& window, AfterFrame<W>& after) {
        after = AfterFrame<W>{};
        if (!current_ || !(*current_ == window)) return false;
        current_.reset();
        after.Repaint = std::move(repaint_);
        after.OpenWindows = openPending_;
        if (lossDeferred_) after.LostGeneration = lossGeneration_;
        repaint_.clear();
        openPending_ = false;
        lossDeferred_ = false;
        lossGeneration_ = 0;
        return true;
    }

    // Outside a frame false: the caller rebuilds at once. Inside, the first loss of the frame
    // is kept (later reports of the same frame are the same loss seen again).
    bool DeferLoss(int32_t generation) {
        if (!current_) return false;
        if (!lossDeferred_) {
            lossDeferred_ = true;
            lossGeneration_ = generation;
        }
        return true;
    }

    // Outside a frame false: the caller opens the waiting windows at once.
    bool DeferOpen() {
        if (!current_) return false;
        openPending_ = true;
        return true;
    }

    // A window that closes: it neither blocks frames nor gets repainted.
    void Forget(const W& window) {
        repaint_.erase(std::remove(repaint_.begin(), repaint_.end(), window), repaint_.end());
        if (current_ && *current_ == window) current_.reset();
    }

    const std::optional<W>& Current() const { return current_; }
    bool Running() const { return current_.has_value(); }

private:
    std::optional<W> current_;
    std::vector<W> repaint_;
    bool openPending_ = false;
    bool lossDeferred_ = false;
    int32_t lossGeneration_ = 0;
};

}  // namespace lumora
