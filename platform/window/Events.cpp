// SDL events to Win32 messages, appended to the current loop turn in arrival order. Events of
// windows that are gone (or were never ours) are dropped here.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "window/Internal.h"

namespace lumora::win::detail {

namespace {

void Add(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    S().turn.push_back(MSG{hwnd, message, wParam, lParam});
}

WPARAM ModifierFlags() {
    const SDL_Keymod mod = SDL_GetModState();
    WPARAM mk = S().mouseButtons;
    if (mod & KMOD_SHIFT) mk |= MK_SHIFT;
    if (mod & KMOD_CTRL) mk |= MK_CONTROL;
    return mk;
}

void Key(const SDL_KeyboardEvent& k) {
    WindowData* w = FindBySdl(k.windowID);
    if (!w) return;
    const int vk = VirtualKeyFor(k.keysym);
    if (vk == 0) return;  // keys Win32 has no code for; their text still comes as WM_CHAR
    const bool down = k.type == SDL_KEYDOWN;
    const bool alt = (k.keysym.mod & KMOD_ALT) != 0;
    const bool ctrl = (k.keysym.mod & KMOD_CTRL) != 0;
    // Alt without Ctrl (Ctrl+Alt is AltGr), F10 and the Alt key itself are system keys.
    const bool sys = !ctrl && (alt || vk == VK_F1 + 9 || vk == VK_MENU);
    bool extended = false;
    const uint32_t scan = ScanCodeFor(k.keysym.scancode, &extended);
    uint32_t bits = 1 | (scan << 16);
    if (extended) bits |= KF_EXTENDED;
    if (sys && alt) bits |= KF_ALTDOWN;
    if (!down) bits |= KF_REPEAT | KF_UP;  // a release always follows a press
    if (down && k.repeat) bits |= KF_REPEAT;
    const LPARAM lParam = static_cast<LPARAM>(bits);
    const UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    Add(w->id, message, static_cast<WPARAM>(vk), lParam);
    if (down) S().lastKeySys = sys;
    // The control characters that Win32's TranslateMessage makes of these keys; SDL's text
    // events never carry them.
    if (down && !ctrl && !alt &&
        (vk == VK_BACK || vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE))
        Add(w->id, WM_CHAR, static_cast<WPARAM>(vk == VK_ESCAPE ? 0x1B : vk), lParam);
}

void Text(const SDL_TextInputEvent& t) {
    WindowData* w = FindBySdl(t.windowID);
    if (!w) return;
    std::u16string units;
    if (!Utf8ToUtf16(t.text, units)) return;
    // Alt+letter types a system character (menu mnemonics), not text.
    const UINT message = S().lastKeySys ? WM_SYSCHAR : WM_CHAR;
    for (char16_t u : units)
        Add(w->id, message, static_cast<WPARAM>(u), 1);
}

void Button(const SDL_MouseButtonEvent& b) {
    WindowData* w = FindBySdl(b.windowID);
    if (!w || b.which == SDL_TOUCH_MOUSEID) return;
    UINT downMsg, upMsg, dblMsg;
    WPARAM flag;
    switch (b.button) {
        case SDL_BUTTON_LEFT:
            downMsg = WM_LBUTTONDOWN, upMsg = WM_LBUTTONUP, dblMsg = WM_LBUTTONDBLCLK;
            flag = MK_LBUTTON;
            break;
        case SDL_BUTTON_RIGHT:
            downMsg = WM_RBUTTONDOWN, upMsg = WM_RBUTTONUP, dblMsg = WM_RBUTTONDBLCLK;
            flag = MK_RBUTTON;
            break;
        case SDL_BUTTON_MIDDLE:
            downMsg = WM_MBUTTONDOWN, upMsg = WM_MBUTTONUP, dblMsg = WM_MBUTTONDBLCLK;
            flag = MK_MBUTTON;
            break;
        default:
            return;
    }
    const bool down = b.type == SDL_MOUSEBUTTONDOWN;
    auto& s = S();
    if (down)
        s.mouseButtons |= static_cast<uint32_t>(flag);
    else
        s.mouseButtons &= ~static_cast<uint32_t>(flag);
    UINT message = down ? downMsg : upMsg;
    if (down) {
        // Win32's rule: a second press of the same button on the same window within the
        // double-click time (500 ms) and a 4 x 4 box is a double click; the press after a
        // double click, or after another button, starts a new pair.
        auto& last = s.lastPress;
        const bool pair = last.hwnd == w->id && last.button == b.button && !last.wasDouble &&
                          b.timestamp - last.time <= 500 && std::abs(b.x - last.x) <= 2 &&
                          std::abs(b.y - last.y) <= 2;
        const bool isDouble = pair && (w->classStyle & CS_DBLCLKS);
        if (isDouble) message = dblMsg;
        last = State::Press{w->id, b.button, b.timestamp, b.x, b.y, pair};
    }
    Add(w->id, message, ModifierFlags(), MAKELPARAM(b.x, b.y));
}

void Wheel(const SDL_MouseWheelEvent& m) {
    WindowData* w = FindBySdl(m.windowID);
    if (!w || m.which == SDL_TOUCH_MOUSEID) return;
    const float flip = m.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(w->sdl, &wx, &wy);
    // Win32 gives the wheel's pointer position in screen coordinates.
    const LPARAM where = MAKELPARAM(wx + m.mouseX, wy + m.mouseY);
    const auto units = [](float v) {
        return static_cast<int32_t>(std::lround(std::clamp(v, -273.0f, 273.0f) * WHEEL_DELTA));
    };
    const int32_t dy = units(m.preciseY * flip);
    const int32_t dx = units(m.preciseX * flip);
    if (dy != 0)
        Add(w->id, WM_MOUSEWHEEL, MAKEWPARAM(ModifierFlags(), static_cast<uint16_t>(dy)), where);
    if (dx != 0)
        Add(w->id, WM_MOUSEHWHEEL, MAKEWPARAM(ModifierFlags(), static_cast<uint16_t>(dx)), where);
}

void SizeMessage(WindowData& w, WPARAM kind) {
    int cw = 0, ch = 0;
    SDL_GetWindowSize(w.sdl, &cw, &ch);
    if (kind == SIZE_MINIMIZED) cw = ch = 0;  // as Win32 reports a minimised window
    if (w.sizeKind == kind && w.sizeW == cw && w.sizeH == ch) return;
    w.sizeKind = kind;
    w.sizeW = cw;
    w.sizeH = ch;
    Add(w.id, WM_SIZE, kind, MAKELPARAM(cw, ch));
}

WPARAM CurrentSizeKind(const WindowData& w) {
    const uint32_t f = SDL_GetWindowFlags(w.sdl);
    if (f & SDL_WINDOW_MINIMIZED) return SIZE_MINIMIZED;
    if (f & SDL_WINDOW_MAXIMIZED) return SIZE_MAXIMIZED;
    return SIZE_RESTORED;
}

// The client rectangle with the window's frame covers the work area of its monitor.
bool FillsWorkArea(const WindowData& w, const RECT& client) {
    MONITORINFO info;
    if (!GetMonitorInfo(MonitorFromRect(client, MONITOR_DEFAULTTONEAREST), &info)) return false;
    const RECT f = FrameOf(w);
    return client.left - f.left <= info.rcWork.left && client.top - f.top <= info.rcWork.top &&
           client.right + f.right >= info.rcWork.right &&
           client.bottom + f.bottom >= info.rcWork.bottom;
}

void WindowEvent(const SDL_WindowEvent& e) {
    WindowData* w = FindBySdl(e.windowID);
    if (!w) return;
    switch (e.event) {
        case SDL_WINDOWEVENT_EXPOSED:
            w->invalid = true;
            break;
        case SDL_WINDOWEVENT_MOVED:
            UpdateNormalRect(*w);
            Add(w->id, WM_MOVE, 0, MAKELPARAM(e.data1, e.data2));
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
            UpdateNormalRect(*w);
            SizeMessage(*w, CurrentSizeKind(*w));
            w->invalid = true;
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            SizeMessage(*w, SIZE_MINIMIZED);
            break;
        case SDL_WINDOWEVENT_MAXIMIZED: {
            // X11 may report the new size before the maximised state; a normal rectangle that
            // is the maximised one was taken too early and goes back to the one before. The
            // state may as well come first, while the window still has its normal rectangle:
            // only a rectangle whose frame fills the work area was the maximised one, and there
            // is always a normal rectangle to go back to.
            int x = 0, y = 0, cw = 0, ch = 0;
            SDL_GetWindowPosition(w->sdl, &x, &y);
            SDL_GetWindowSize(w->sdl, &cw, &ch);
            const RECT now{x, y, x + cw, y + ch};
            if (w->normal == now && w->previousNormal != RECT{} && FillsWorkArea(*w, now))
                w->normal = w->previousNormal;
            SizeMessage(*w, SIZE_MAXIMIZED);
            w->invalid = true;
            break;
        }
        case SDL_WINDOWEVENT_RESTORED:
            NoteRestored(*w);
            SizeMessage(*w, CurrentSizeKind(*w));
            w->invalid = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (!w->focused) {
                w->focused = true;
                Add(w->id, WM_ACTIVATE, WA_ACTIVE, 0);
                Add(w->id, WM_SETFOCUS, 0, 0);
            }
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (w->focused) {
                w->focused = false;
                Add(w->id, WM_ACTIVATE, WA_INACTIVE, 0);
                Add(w->id, WM_KILLFOCUS, 0, 0);
            }
            break;
        case SDL_WINDOWEVENT_LEAVE:
            if (w->trackLeave) {
                w->trackLeave = false;
                Add(w->id, WM_MOUSELEAVE, 0, 0);
            }
            break;
        case SDL_WINDOWEVENT_CLOSE:
            // The user's close (title-bar button): a window may refuse it, as on Windows.
            Add(w->id, WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
        default:
            break;
    }
}

// Dropped names: one WM_DROPFILES per drop, with the names that are valid UTF-8 and short
// enough for Win32's buffers; a drop with no usable name sends nothing.
void Drop(const SDL_DropEvent& d) {
    WindowData* w = FindBySdl(d.windowID);
    if (d.type == SDL_DROPFILE || d.type == SDL_DROPTEXT) {
        if (w && d.type == SDL_DROPFILE && d.file) {
            std::u16string name;
            if (Utf8ToUtf16(d.file, name) && !name.empty() && name.size() <= 0x7FFF)
                w->dropNames.push_back(std::move(name));
        }
        SDL_free(d.file);
        return;
    }
    if (!w) return;
    if (d.type == SDL_DROPBEGIN) {
        w->dropNames.clear();
        return;
    }
    // SDL_DROPCOMPLETE
    std::vector<std::u16string> names = std::move(w->dropNames);
    w->dropNames.clear();
    if (!w->acceptFiles || names.empty()) return;
    auto* drop = new DropData{std::move(names), {}};
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(w->sdl, &wx, &wy);
    drop->point = POINT{gx - wx, gy - wy};
    S().drops.insert(drop);
    Add(w->id, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
}

}  // namespace

void TranslateEvent(const SDL_Event& e) {
    auto& s = S();
    if (e.type == s.wakeEventType) return;
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            Key(e.key);
            break;
        case SDL_TEXTINPUT:
            Text(e.text);
            break;
        case SDL_MOUSEMOTION: {
            WindowData* w = FindBySdl(e.motion.windowID);
            if (w && e.motion.which != SDL_TOUCH_MOUSEID)
                Add(w->id, WM_MOUSEMOVE, ModifierFlags(), MAKELPARAM(e.motion.x, e.motion.y));
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            Button(e.button);
            break;
        case SDL_MOUSEWHEEL:
            Wheel(e.wheel);
            break;
        case SDL_WINDOWEVENT:
            WindowEvent(e.window);
            break;
        case SDL_DROPBEGIN:
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
        case SDL_DROPCOMPLETE:
            Drop(e.drop);
            break;
        case SDL_QUIT:
            // SIGTERM, SIGINT or the session ending: every window closes as if asked.
            for (auto& [id, w] : s.windows) {
                if (!w->destroying) Add(id, WM_CLOSE, 0, 0);
            }
            break;
        case SDL_SYSWMEVENT:
            HandleSysWm(e.syswm.msg);
            HandleFrameEvent(e.syswm.msg);
            HandleOutsidePost(e.syswm.msg);
            break;
        default:
            break;
    }
}

}  // namespace lumora::win::detail
