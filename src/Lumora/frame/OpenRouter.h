// Where an opened picture goes: the asking window, a new window, or nowhere new because the
// window limit is reached. The router only remembers when the last path came from the command
// line or a second instance: paths that arrive in a burst (a file manager opening several
// pictures at once) each get their own window.
#pragma once

#include <cstdint>

namespace lumora {

enum class OpenKind : int32_t {
    Start = 0,                 // the first window, started with a path
    HandOver = 1,              // a path handed over by a second instance
    Dialog = 2,                // the open dialog
    Drop = 3,                  // a file dropped on a window
    NewWindowCommand = 4,      // the current picture in a new window
    OpenNewWindowCommand = 5,  // pick a picture and open it in a new window
    GridClick = 6,             // a middle click on a filmstrip or grid cell
};

enum class OpenTarget : int32_t {
    Reuse = 0,      // the asking window (the last active one for a hand-over)
    NewWindow = 1,  //
    AtLimit = 2,    // a new window was wanted but the limit is reached
};

class OpenRouter {
public:
    static constexpr int64_t kBurstMs = 500;
    // Far enough in the past that the first hand-over is never part of a burst.
    static constexpr int64_t kLongAgo = -(int64_t{1} << 62);

    // `now` in milliseconds; `windows` = registered windows plus waiting requests. Kinds outside
    // the table reuse the window and leave the remembered time alone.
    OpenTarget Route(OpenKind kind, int64_t now, int32_t windows);
    int64_t LastTick() const { return last_; }

private:
    int64_t last_ = kLongAgo;
};

}  // namespace lumora
