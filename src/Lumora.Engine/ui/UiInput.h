// The input events of one window between two interface frames.
//
// Dear ImGui 1.86 has no input queue: it reads key and button states as they stand when a frame
// starts, so a press and a release that arrive between two frames would cancel out and the
// click would be lost. The window queues its events here instead, and each frame applies them
// in order until a key or mouse button would change a second time; the rest waits for the next
// frame. A move of the pointer after a button changed waits too, so a click lands where it was
// made.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <deque>

namespace lumora {

class UiInput {
public:
    // Virtual-key codes 0..511 (others are dropped); Shift, Control, Alt and the Windows keys,
    // left, right or either, also set Dear ImGui's modifier flags.
    void AddKey(int32_t virtualKey, bool down);
    // (-FLT_MAX, -FLT_MAX): the pointer left the window.
    void AddMousePos(float x, float y);
    // Buttons 0..4 (others are dropped): left, right, middle, X1, X2.
    void AddMouseButton(int32_t button, bool down);
    void AddMouseWheel(float horizontal, float vertical);
    void AddFocus(bool focused);
    // One UTF-16 code unit; surrogate pairs arrive as two calls.
    void AddCharacter(uint16_t unit);

    // Applies what this frame may take to `io` (before NewFrame) and keeps the rest.
    void Apply(ImGuiIO& io);
    size_t Pending() const { return events_.size(); }
    void Clear() { events_.clear(); }

private:
    enum class Kind : uint8_t { Key, MousePos, MouseButton, Wheel, Focus, Character };
    struct Event {
        Kind kind;
        int32_t code = 0;  // key, button or character
        bool down = false;
        float x = 0, y = 0;
    };
    std::deque<Event> events_;
};

}  // namespace lumora
