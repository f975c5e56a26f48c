// Keys of the interface: the program's own key names (UiKey) for Windows virtual-key codes, and
// the key map that the Dear ImGui build in use reads.
//
// The window layer reports keys as virtual-key codes (VK_*, 0..255). Dear ImGui 1.86 has no key
// enumeration beyond the few keys its own widgets need (ImGuiKey_Tab .. ImGuiKey_Z); it reads
// io.KeysDown[] indexed by the caller's codes through io.KeyMap. The renderer therefore keeps
// io.KeysDown indexed by virtual-key code, and the rest of the program names keys with UiKey.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace lumora {

// One value per key the interface knows; None (0) for every other key. Modifier keys, F13-F24,
// the lock keys and keypad Enter have no value.
enum class UiKey : int32_t {
    None = 0,
    Backspace,
    Tab,
    Enter,
    Escape,
    Space,
    PageUp,
    PageDown,
    End,
    Home,
    LeftArrow,
    UpArrow,
    RightArrow,
    DownArrow,
    Insert,
    Delete,
    Digit0,
    Digit1,
    Digit2,
    Digit3,
    Digit4,
    Digit5,
    Digit6,
    Digit7,
    Digit8,
    Digit9,
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    Menu,
    Keypad0,
    Keypad1,
    Keypad2,
    Keypad3,
    Keypad4,
    Keypad5,
    Keypad6,
    Keypad7,
    Keypad8,
    Keypad9,
    KeypadMultiply,
    KeypadAdd,
    KeypadSubtract,
    KeypadDecimal,
    KeypadDivide,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Semicolon,
    Equal,
    Comma,
    Minus,
    Period,
    Slash,
    GraveAccent,
    LeftBracket,
    Backslash,
    RightBracket,
    Apostrophe,
};

// The virtual-key codes the renderer treats as modifiers.
namespace vk {
constexpr int32_t Shift = 0x10, Control = 0x11, Menu = 0x12;  // Menu is the Alt key
constexpr int32_t LeftWin = 0x5B, RightWin = 0x5C;
constexpr int32_t LeftShift = 0xA0, RightShift = 0xA1, LeftControl = 0xA2, RightControl = 0xA3,
                  LeftMenu = 0xA4, RightMenu = 0xA5;
}  // namespace vk

class ImGuiKeys {
public:
    // UiKey::None for codes without an entry, also outside 0..255.
    static UiKey FromVirtualKey(int32_t virtualKey);

    // Points Dear ImGui's key map at virtual-key codes (io.KeysDown is indexed by them). Keypad
    // Enter has no code of its own (it arrives as VK_RETURN), so it stays unmapped (-1).
    static void MapKeys(ImGuiIO& io);
};

}  // namespace lumora
