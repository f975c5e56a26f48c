// Input through the X server: keys, text, buttons, double clicks and the wheel sent with xdotool,
// and dropped files injected as SDL's drop notices.
#include <SDL.h>

#include <cstring>

#include "DropNotices.h"
#include "WindowTestSupport.h"
#include "window/Internal.h"

// X11 last: its macros (None, Bool, Status...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace lumora::win::test {
namespace {

class InputTest : public WindowTest {
protected:
    // A shown window that has the keyboard focus.
    HWND Focused() {
        HWND h = Make(200, 200, 400, 300);
        EXPECT_TRUE(Pump([&] { return Count(h, WM_SETFOCUS) > 0; }, 3000));
        Log().clear();
        return h;
    }
    std::vector<Seen> Of(HWND h, std::initializer_list<UINT> kinds) {
        std::vector<Seen> out;
        for (const Seen& s : Log()) {
            if (s.hwnd != h) continue;
            for (UINT k : kinds) {
                if (s.message == k) out.push_back(s);
            }
        }
        return out;
    }
};

struct KeyCase {
    const char* keys;  // xdotool's names
    int vk;
    uint32_t scan;
    bool extended;
    bool sys;             // WM_SYSKEYDOWN with the Alt context bit
    std::u16string text;  // WM_CHAR (or WM_SYSCHAR) units
};

// Each case is pressed and released on its own, so its messages are easy to pick out.
const KeyCase kKeys[] = {
    {"a", 'A', 0x1E, false, false, u"a"},
    {"1", '1', 0x02, false, false, u"1"},
    {"F5", 0x74, 0x3F, false, false, u""},
    {"comma", VK_OEM_COMMA, 0x33, false, false, u","},
    {"slash", VK_OEM_2, 0x35, false, false, u"/"},
    {"Left", VK_LEFT, 0x4B, true, false, u""},
    {"Up", VK_UP, 0x48, true, false, u""},
    {"Right", VK_RIGHT, 0x4D, true, false, u""},
    {"Down", VK_DOWN, 0x50, true, false, u""},
    {"KP_Divide", VK_DIVIDE, 0x35, true, false, u"/"},
    {"Return", VK_RETURN, 0x1C, false, false, u"\r"},
    {"shift+a", 'A', 0x1E, false, false, u"A"},
    {"alt+x", 'X', 0x2D, false, true, u"x"},
    // No control character for Ctrl+letter: a text field never receives one with a shortcut.
    {"ctrl+k", 'K', 0x25, false, false, u""},
};

TEST_F(InputTest, KeysBecomeVirtualKeysWithWin32Bits) {
    HWND h = Focused();
    for (const KeyCase& c : kKeys) {
        SCOPED_TRACE(c.keys);
        Log().clear();
        bool shiftSeen = false;
        Hook() = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
            if (m == WM_KEYDOWN && w == 'A') shiftSeen = GetKeyState(VK_SHIFT) < 0;
            return std::nullopt;
        };
        const UINT downMsg = c.sys ? WM_SYSKEYDOWN : WM_KEYDOWN;
        const UINT upMsg = c.vk == 'X' ? WM_KEYUP : (c.sys ? WM_SYSKEYUP : WM_KEYUP);
        RunWhilePumping(std::string("xdotool key ") + c.keys, [&] {
            for (const Seen& s : Of(h, {upMsg}))
                if (s.wParam == static_cast<WPARAM>(c.vk)) return true;
            return false;
        });
        std::vector<Seen> down, up;
        std::u16string text;
        for (const Seen& s :
             Of(h, {WM_KEYDOWN, WM_SYSKEYDOWN, WM_KEYUP, WM_SYSKEYUP, WM_CHAR, WM_SYSCHAR})) {
            if (s.message == WM_CHAR || s.message == WM_SYSCHAR) {
                EXPECT_EQ(s.message, c.sys ? WM_SYSCHAR : WM_CHAR);
                text.push_back(static_cast<char16_t>(s.wParam));
            } else if (s.wParam == static_cast<WPARAM>(c.vk)) {
                (s.message == WM_KEYDOWN || s.message == WM_SYSKEYDOWN ? down : up).push_back(s);
            }
        }
        // A press and its release stay two messages, whenever they arrive.
        ASSERT_EQ(down.size(), 1u);
        ASSERT_EQ(up.size(), 1u);
        EXPECT_EQ(down[0].message, downMsg);
        const uint32_t ext = c.extended ? KF_EXTENDED : 0;
        const uint32_t alt = c.sys ? KF_ALTDOWN : 0;
        EXPECT_EQ(static_cast<uint32_t>(down[0].lParam), 1u | (c.scan << 16) | ext | alt);
        // The release: previous state and transition bits (Alt went up first for alt+x).
        EXPECT_EQ(static_cast<uint32_t>(up[0].lParam),
                  1u | (c.scan << 16) | ext | KF_REPEAT | KF_UP);
        EXPECT_EQ(text, c.text);
        if (std::string(c.keys) == "shift+a") {
            EXPECT_TRUE(shiftSeen);
        }
    }
    EXPECT_GE(GetKeyState('A'), 0);  // released again
}

TEST_F(InputTest, HeldKeysRepeatWithThePreviousStateBit) {
    HWND h = Focused();
    RunWhilePumping("xdotool keydown b && sleep 0.8 && xdotool keyup b",
                    [&] { return !Of(h, {WM_KEYUP}).empty(); });
    const auto downs = Of(h, {WM_KEYDOWN});
    ASSERT_GE(downs.size(), 2u);
    EXPECT_EQ(downs[0].lParam & KF_REPEAT, 0);
    for (size_t i = 1; i < downs.size(); ++i)
        EXPECT_NE(downs[i].lParam & KF_REPEAT, 0);
    EXPECT_EQ(Of(h, {WM_CHAR}).size(), downs.size());  // every repeat types again
}

// Keysyms bound to spare keycodes for as long as the object lives. Typing a character the keymap
// lacks makes xdotool rebind a keycode and undo it right after the press; a client behind on its
// queue then looks the press up in the undone map and the character is lost. Bound here first,
// the map stays put while the keys go in.
class SpareKeys {
public:
    explicit SpareKeys(std::initializer_list<KeySym> syms) : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        int low = 0, high = 0, per = 0;
        XDisplayKeycodes(display_, &low, &high);
        KeySym* map = XGetKeyboardMapping(display_, low, high - low + 1, &per);
        auto sym = syms.begin();
        for (int code = high; code >= low && sym != syms.end(); --code) {
            bool empty = true;
            for (int i = 0; i < per; ++i)
                empty = empty && map[(code - low) * per + i] == NoSymbol;
            if (!empty) continue;
            KeySym both[2] = {*sym, *sym};
            XChangeKeyboardMapping(display_, code, 2, both, 1);
            codes_.push_back(code);
            ++sym;
        }
        XFree(map);
        XSync(display_, False);
    }
    ~SpareKeys() {
        if (!display_) return;
        for (int code : codes_) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(display_, code, 2, none, 1);
        }
        XCloseDisplay(display_);
    }
    size_t Bound() const { return codes_.size(); }

private:
    Display* display_;
    std::vector<int> codes_;
};

TEST_F(InputTest, TextArrivesAsUtf16Units) {
    HWND h = Focused();
    SpareKeys keys{XK_eacute, 0x101F600};  // é and U+1F600, outside the plain keymap
    ASSERT_EQ(keys.Bound(), 2u);
    RunWhilePumping("xdotool key --delay 30 eacute U1F600",
                    [&] { return Of(h, {WM_CHAR}).size() >= 3; });
    std::u16string text;
    for (const Seen& s : Of(h, {WM_CHAR}))
        text.push_back(static_cast<char16_t>(s.wParam));
    EXPECT_EQ(text, std::u16string(u"\u00E9\xD83D\xDE00"));
}

TEST_F(InputTest, ButtonsDoubleClicksAndTheWheel) {
    HWND h = Focused();
    const std::string id = std::to_string(X11Window(h));
    const LPARAM at = MAKELPARAM(50, 60);
    struct Step {
        std::string command;
        std::vector<std::pair<UINT, WPARAM>> want;  // message and MK_ flags
    };
    const Step steps[] = {
        {"click 1", {{WM_LBUTTONDOWN, MK_LBUTTON}, {WM_LBUTTONUP, 0}}},
        {"click 3", {{WM_RBUTTONDOWN, MK_RBUTTON}, {WM_RBUTTONUP, 0}}},
        {"click 2", {{WM_MBUTTONDOWN, MK_MBUTTON}, {WM_MBUTTONUP, 0}}},
        // The third press of a run starts a new pair.
        {"click --repeat 3 --delay 60 1",
         {{WM_LBUTTONDOWN, MK_LBUTTON},
          {WM_LBUTTONUP, 0},
          {WM_LBUTTONDBLCLK, MK_LBUTTON},
          {WM_LBUTTONUP, 0},
          {WM_LBUTTONDOWN, MK_LBUTTON},
          {WM_LBUTTONUP, 0}}},
        {"click --repeat 2 --delay 60 3",
         {{WM_RBUTTONDOWN, MK_RBUTTON},
          {WM_RBUTTONUP, 0},
          {WM_RBUTTONDBLCLK, MK_RBUTTON},
          {WM_RBUTTONUP, 0}}},
    };
    RunWhilePumping("xdotool mousemove --window " + id + " 50 60 && sleep 0.6",
                    [&] { return !Of(h, {WM_MOUSEMOVE}).empty(); });
    EXPECT_EQ(Of(h, {WM_MOUSEMOVE}).back().lParam, at);
    POINT cursor;
    ASSERT_TRUE(GetCursorPos(&cursor));
    EXPECT_EQ(cursor, (POINT{250, 260}));  // screen coordinates
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        Log().clear();
        const size_t n = step.want.size();
        // Apart by more than the double-click time, so steps never pair with each other.
        RunWhilePumping("xdotool " + step.command + " && sleep 0.6", [&] {
            return Of(h, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN,
                          WM_RBUTTONUP, WM_RBUTTONDBLCLK, WM_MBUTTONDOWN, WM_MBUTTONUP})
                       .size() >= n;
        });
        const auto got = Of(h, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN,
                                WM_RBUTTONUP, WM_RBUTTONDBLCLK, WM_MBUTTONDOWN, WM_MBUTTONUP});
        ASSERT_EQ(got.size(), n);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(got[i].message, step.want[i].first) << i;
            EXPECT_EQ(got[i].wParam, step.want[i].second) << i;
            EXPECT_EQ(got[i].lParam, at) << i;
        }
    }
    // Wheel: 120 a notch, away from the user positive; the position is in screen coordinates.
    Log().clear();
    RunWhilePumping("xdotool click 4 click 5 click 5",
                    [&] { return Of(h, {WM_MOUSEWHEEL}).size() >= 3; });
    const auto wheel = Of(h, {WM_MOUSEWHEEL});
    ASSERT_EQ(wheel.size(), 3u);
    const int deltas[] = {120, -120, -120};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel[i].wParam), deltas[i]);
        EXPECT_EQ(wheel[i].lParam, MAKELPARAM(250, 260));
    }
    // Leave: only when asked for, and once.
    Log().clear();
    ASSERT_TRUE(TrackMouseLeave(h));
    RunWhilePumping("xdotool mousemove 1500 900 && sleep 0.1 && xdotool mousemove 10 10",
                    [&] { return Count(h, WM_MOUSELEAVE) > 0; });
    EXPECT_EQ(Count(h, WM_MOUSELEAVE), 1u);
}

TEST_F(InputTest, ActivationFocusAndExposure) {
    HWND a = Make(50, 50), b = Make(600, 50);
    ASSERT_TRUE(Pump([&] { return Count(b, WM_SETFOCUS) > 0; }));
    Log().clear();
    SetForegroundWindow(a);
    ASSERT_TRUE(Pump([&] { return Count(a, WM_SETFOCUS) > 0 && Count(b, WM_KILLFOCUS) > 0; }));
    std::vector<std::pair<HWND, UINT>> order;
    for (const Seen& s : Log()) {
        if (s.message == WM_ACTIVATE || s.message == WM_SETFOCUS || s.message == WM_KILLFOCUS)
            order.emplace_back(s.hwnd, s.message);
    }
    const std::vector<std::pair<HWND, UINT>> want = {
        {b, WM_ACTIVATE}, {b, WM_KILLFOCUS}, {a, WM_ACTIVATE}, {a, WM_SETFOCUS}};
    EXPECT_EQ(order, want);
    for (const Seen& s : Log()) {
        if (s.message == WM_ACTIVATE) {
            EXPECT_EQ(s.wParam, s.hwnd == a ? WA_ACTIVE : WA_INACTIVE);
        }
    }
    EXPECT_EQ(GetActiveWindowRecord(), a);

    // A window shown without activation leaves the focus where it was.
    Log().clear();
    HWND quiet = Make(300, 400, 200, 100, SW_SHOWNOACTIVATE);
    PumpFor(150);
    EXPECT_EQ(Count(a, WM_KILLFOCUS), 0u);
    EXPECT_EQ(Count(quiet, WM_SETFOCUS), 0u);
    EXPECT_EQ(GetActiveWindowRecord(), a);

    // Uncovered parts are repainted: the exposure invalidates.
    ValidateRect(b, nullptr);
    Log().clear();
    const std::string id = std::to_string(X11Window(b));
    RunWhilePumping("xdotool windowunmap --sync " + id + " windowmap --sync " + id,
                    [&] { return Count(b, WM_PAINT) > 0; });
    EXPECT_GE(Count(b, WM_PAINT), 1u);
}

TEST_F(InputTest, OneDropFilesPerDropWithTheUsableNames) {
    HWND accepting = Make(50, 50), deaf = Make(600, 50);
    DragAcceptFiles(accepting, true);
    std::vector<std::vector<std::string>> drops;
    std::vector<std::u16string> firstUnits;
    Hook() = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_DROPFILES) return std::nullopt;
        auto drop = reinterpret_cast<HDROP>(w);
        std::vector<std::string> names;
        const uint32_t count = DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0);
        for (uint32_t i = 0; i < count; ++i)
            names.push_back(DragQueryFileUtf8(drop, i));
        const uint32_t len = DragQueryFile(drop, 0, nullptr, 0);
        std::u16string units(len + 1, u'\0');
        EXPECT_EQ(DragQueryFile(drop, 0, units.data(), len + 1), len);
        units.resize(len);
        firstUnits.push_back(units);
        DragFinish(drop);
        DragFinish(drop);  // a second finish is harmless
        drops.push_back(names);
        return 0;
    };
    const std::string tooLong = "/" + std::string(0x8000, 'x');
    PushDrop(accepting, {"/pictures/a.png", "/pictures/été.jpg", "/bad\xff.png", tooLong, ""});
    PushDrop(deaf, {"/pictures/b.png"});
    PushDrop(accepting, {"/bad\xc3.png"});  // nothing usable: no message at all
    PushDrop(accepting, {"/pictures/c.png"});
    ASSERT_TRUE(Pump([&] { return drops.size() >= 2; }));
    PumpFor(50);
    ASSERT_EQ(drops.size(), 2u);
    EXPECT_EQ(drops[0], (std::vector<std::string>{"/pictures/a.png", "/pictures/été.jpg"}));
    EXPECT_EQ(drops[1], (std::vector<std::string>{"/pictures/c.png"}));
    EXPECT_EQ(firstUnits[0], u"/pictures/a.png");
    EXPECT_EQ(Count(deaf, WM_DROPFILES), 0u);

    // A drop for a window that closes before its message is dispatched is dropped with it.
    PushDrop(accepting, {"/pictures/d.png"});
    SDL_PumpEvents();
    DestroyWindow(accepting);
    PumpFor(50);
    EXPECT_EQ(drops.size(), 2u);
}

}  // namespace
}  // namespace lumora::win::test
