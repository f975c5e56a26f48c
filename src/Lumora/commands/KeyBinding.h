// One key binding: a virtual-key code with the Ctrl, Shift and Alt it needs. The same key with
// other modifiers is another binding, so equality and the hash take all four members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace lumora {

struct KeyBinding {
    int32_t Key = 0;  // Windows virtual-key code
    bool Ctrl = false;
    bool Shift = false;
    bool Alt = false;

    // "Ctrl+", "Shift+", "Alt+" in this order, then the key's name: "Ctrl+Shift+S".
    std::string Text() const;

    bool operator==(const KeyBinding&) const = default;
};

// Bindings with modifiers for command tables, where a key alone is written {'F'} or
// {Vk::Right}: Ctrl('S'), Shift('A'), CtrlShift('N').
constexpr KeyBinding Ctrl(int32_t key) {
    return {.Key = key, .Ctrl = true};
}
constexpr KeyBinding Shift(int32_t key) {
    return {.Key = key, .Shift = true};
}
constexpr KeyBinding CtrlShift(int32_t key) {
    return {.Key = key, .Ctrl = true, .Shift = true};
}

struct KeyBindingHash {
    size_t operator()(const KeyBinding& b) const noexcept {
        const uint64_t bits = static_cast<uint64_t>(static_cast<uint32_t>(b.Key)) << 3 |
                              (b.Ctrl ? 4u : 0u) | (b.Shift ? 2u : 0u) | (b.Alt ? 1u : 0u);
        return std::hash<uint64_t>{}(bits);
    }
};

}  // namespace lumora

template <>
struct std::hash<lumora::KeyBinding> : lumora::KeyBindingHash {};
