#include "ui/UiInput.h"

#include <bitset>

#include "ui/ImGuiKeys.h"

namespace lumora {

namespace {

constexpr int32_t kKeys = 512;
constexpr int32_t kButtons = 5;

void UpdateModifiers(ImGuiIO& io) {
    const bool* k = io.KeysDown;
    io.KeyShift = k[vk::Shift] || k[vk::LeftShift] || k[vk::RightShift];
    io.KeyCtrl = k[vk::Control] || k[vk::LeftControl] || k[vk::RightControl];
    io.KeyAlt = k[vk::Menu] || k[vk::LeftMenu] || k[vk::RightMenu];
    io.KeySuper = k[vk::LeftWin] || k[vk::RightWin];
}

}  // namespace

void UiInput::AddKey(int32_t virtualKey, bool down) {
    if (virtualKey < 0 || virtualKey >= kKeys) return;
    events_.push_back({Kind::Key, virtualKey, down});
}

void UiInput::AddMousePos(float x, float y) {
    events_.push_back({Kind::MousePos, 0, false, x, y});
}

void UiInput::AddMouseButton(int32_t button, bool down) {
    if (button < 0 || button >= kButtons) return;
    events_.push_back({Kind::MouseButton, button, down});
}

void UiInput::AddMouseWheel(float horizontal, float vertical) {
    events_.push_back({Kind::Wheel, 0, false, horizontal, vertical});
}

void UiInput::AddFocus(bool focused) {
    events_.push_back({Kind::Focus, 0, focused});
}

void UiInput::AddCharacter(uint16_t unit) {
    events_.push_back({Kind::Character, unit});
}

void UiInput::Apply(ImGuiIO& io) {
    std::bitset<kKeys> keysChanged;
    uint32_t buttonsChanged = 0;
    size_t used = 0;
    for (; used < events_.size(); ++used) {
        const Event& e = events_[used];
        bool stop = false;
        switch (e.kind) {
            case Kind::Key:
                if (io.KeysDown[e.code] != e.down) {
                    if (keysChanged.test(static_cast<size_t>(e.code))) {
                        stop = true;
                        break;
                    }
                    keysChanged.set(static_cast<size_t>(e.code));
                    io.KeysDown[e.code] = e.down;
                    UpdateModifiers(io);
                }
                break;
            case Kind::MouseButton:
                if (io.MouseDown[e.code] != e.down) {
                    if (buttonsChanged & (1u << e.code)) {
                        stop = true;
                        break;
                    }
                    buttonsChanged |= 1u << e.code;
                    io.MouseDown[e.code] = e.down;
                }
                break;
            case Kind::MousePos:
                if (buttonsChanged != 0 && (io.MousePos.x != e.x || io.MousePos.y != e.y)) {
                    stop = true;
                    break;
                }
                io.MousePos = ImVec2(e.x, e.y);
                break;
            case Kind::Wheel:
                io.MouseWheelH += e.x;
                io.MouseWheel += e.y;
                break;
            case Kind::Focus:
                // Losing focus releases every key in Dear ImGui; the window sees no key-up then.
                io.AddFocusEvent(e.down);
                if (!e.down) UpdateModifiers(io);
                break;
            case Kind::Character:
                io.AddInputCharacterUTF16(static_cast<ImWchar16>(e.code));
                break;
        }
        if (stop) break;
    }
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(used));
}

}  // namespace lumora
