// Posts from a test driver outside the process: X11 ClientMessages of type _LUMORA_POST sent to
// one of our windows become posted messages, for the exercise messages only (Window.h, Outside
// posts). They arrive through SDL's window-system events, which the layer turns on with its
// first window.
#include "window/Internal.h"

// X11 last: its macros (None, Bool, Status...) must not reach the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace lumora::win::detail {

namespace {

Atom postAtom = 0;

}  // namespace

void WatchOutsidePosts(void* connection) {
    postAtom = XInternAtom(static_cast<Display*>(connection), kOutsidePostAtom, False);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void StopWatchingOutsidePosts() {
    postAtom = 0;
}

void HandleOutsidePost(const SDL_SysWMmsg* msg) {
    if (!msg || msg->subsystem != SDL_SYSWM_X11 || !postAtom) return;
    const XEvent& e = msg->msg.x11.event;
    if (e.type != ClientMessage || e.xclient.message_type != postAtom || e.xclient.format != 32)
        return;
    // The protocol carries 32 bits an item; Xlib widens them to long.
    const auto item = [&](int i) { return static_cast<uint32_t>(e.xclient.data.l[i]); };
    const UINT message = item(0);
    if (!IsOutsidePostAllowed(message)) return;
    for (auto& [id, w] : S().windows) {
        if (w->destroying || X11Window(id) != e.xclient.window) continue;
        PostMessage(id, message, item(1), static_cast<int32_t>(item(2)));
        return;
    }
}

}  // namespace lumora::win::detail
