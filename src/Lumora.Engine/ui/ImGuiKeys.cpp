#include "ui/ImGuiKeys.h"

namespace lumora {

namespace {

UiKey Offset(UiKey first, int32_t by) {
    return static_cast<UiKey>(static_cast<int32_t>(first) + by);
}

}  // namespace

UiKey ImGuiKeys::FromVirtualKey(int32_t virtualKey) {
    const int32_t k = virtualKey;
    if (k >= '0' && k <= '9') return Offset(UiKey::Digit0, k - '0');
    if (k >= 'A' && k <= 'Z') return Offset(UiKey::A, k - 'A');
    if (k >= 0x60 && k <= 0x69) return Offset(UiKey::Keypad0, k - 0x60);
    if (k >= 0x70 && k <= 0x7B) return Offset(UiKey::F1, k - 0x70);
    switch (k) {
        case 0x08:
            return UiKey::Backspace;
        case 0x09:
            return UiKey::Tab;
        case 0x0D:
            return UiKey::Enter;
        case 0x1B:
            return UiKey::Escape;
        case 0x20:
            return UiKey::Space;
        case 0x21:
            return UiKey::PageUp;
        case 0x22:
            return UiKey::PageDown;
        case 0x23:
            return UiKey::End;
        case 0x24:
            return UiKey::Home;
        case 0x25:
            return UiKey::LeftArrow;
        case 0x26:
            return UiKey::UpArrow;
        case 0x27:
            return UiKey::RightArrow;
        case 0x28:
            return UiKey::DownArrow;
        case 0x2D:
            return UiKey::Insert;
        case 0x2E:
            return UiKey::Delete;
        case 0x5D:
            return UiKey::Menu;
        case 0x6A:
            return UiKey::KeypadMultiply;
        case 0x6B:
            return UiKey::KeypadAdd;
        case 0x6D:
            return UiKey::KeypadSubtract;
        case 0x6E:
            return UiKey::KeypadDecimal;
        case 0x6F:
            return UiKey::KeypadDivide;
        case 0xBA:
            return UiKey::Semicolon;
        case 0xBB:
            return UiKey::Equal;
        case 0xBC:
            return UiKey::Comma;
        case 0xBD:
            return UiKey::Minus;
        case 0xBE:
            return UiKey::Period;
        case 0xBF:
            return UiKey::Slash;
        case 0xC0:
            return UiKey::GraveAccent;
        case 0xDB:
            return UiKey::LeftBracket;
        case 0xDC:
            return UiKey::Backslash;
        case 0xDD:
            return UiKey::RightBracket;
        case 0xDE:
            return UiKey::Apostrophe;
        default:
            return UiKey::None;
    }
}

void ImGuiKeys::MapKeys(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Tab] = 0x09;
    io.KeyMap[ImGuiKey_LeftArrow] = 0x25;
    io.KeyMap[ImGuiKey_RightArrow] = 0x27;
    io.KeyMap[ImGuiKey_UpArrow] = 0x26;
    io.KeyMap[ImGuiKey_DownArrow] = 0x28;
    io.KeyMap[ImGuiKey_PageUp] = 0x21;
    io.KeyMap[ImGuiKey_PageDown] = 0x22;
    io.KeyMap[ImGuiKey_Home] = 0x24;
    io.KeyMap[ImGuiKey_End] = 0x23;
    io.KeyMap[ImGuiKey_Insert] = 0x2D;
    io.KeyMap[ImGuiKey_Delete] = 0x2E;
    io.KeyMap[ImGuiKey_Backspace] = 0x08;
    io.KeyMap[ImGuiKey_Space] = 0x20;
    io.KeyMap[ImGuiKey_Enter] = 0x0D;
    io.KeyMap[ImGuiKey_Escape] = 0x1B;
    io.KeyMap[ImGuiKey_KeyPadEnter] = -1;
    io.KeyMap[ImGuiKey_A] = 'A';
    io.KeyMap[ImGuiKey_C] = 'C';
    io.KeyMap[ImGuiKey_V] = 'V';
    io.KeyMap[ImGuiKey_X] = 'X';
    io.KeyMap[ImGuiKey_Y] = 'Y';
    io.KeyMap[ImGuiKey_Z] = 'Z';
}

}  // namespace lumora
