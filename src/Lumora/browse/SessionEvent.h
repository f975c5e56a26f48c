// What a viewing session tells its window: a preview or the full picture is ready, a decode
// failed, or the listing changed. Events wait in SessionEvents until the window's UI thread
// drains them; any thread may queue.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "image/DecodedImage.h"

namespace lumora {

enum class SessionEventKind : int32_t {
    Image = 0,        // a preview of the current picture is ready
    FullImage = 1,    // the full-resolution picture is ready
    Error = 2,        // decoding failed
    ListChanged = 3,  // the listing was read again or re-sorted
};

struct SessionEvent {
    SessionEventKind Kind = SessionEventKind::Image;
    // The picture concerned; for ListChanged the session's current path then, or "".
    std::string Path;
    // Set for Image and FullImage only.
    DecodedImagePtr Image;
    // Set for Error only: the sentence for the user.
    std::optional<std::string> Message;

    bool operator==(const SessionEvent&) const = default;
};

// Many producers, one consumer. A plain lock: the queue holds a handful of events at a time
// and each operation is a few pointer moves.
class SessionEvents {
public:
    void Enqueue(SessionEvent event) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(event));
    }
    // False when the queue is empty.
    bool TryDequeue(SessionEvent& event) {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        event = std::move(queue_.front());
        queue_.pop_front();
        return true;
    }
    int32_t Count() const {
        std::lock_guard lock(mutex_);
        return static_cast<int32_t>(queue_.size());
    }

private:
    mutable std::mutex mutex_;
    std::deque<SessionEvent> queue_;
};

}  // namespace lumora
