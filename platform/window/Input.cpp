// Mouse capture, key and pointer state, icons and dropped-file sets.
#include <algorithm>
#include <cstring>

#include "window/Internal.h"

namespace lumora::win {

using namespace detail;

// [SECTION] Icons --------------------------------------------------------------------------------
HICON CreateIconFromRgba(int32_t width, int32_t height, const uint8_t* rgba) {
    // Icons are small; the cap also keeps the byte count far from any overflow.
    if (!rgba || width <= 0 || height <= 0 || width > 1024 || height > 1024) return nullptr;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    auto* icon = new IconImage{width, height, std::vector<uint8_t>(rgba, rgba + bytes)};
    return icon;
}

void DestroyIcon(HICON icon) {
    delete icon;
}

// [SECTION] Input state --------------------------------------------------------------------------
HWND SetCapture(HWND hwnd) {
    CheckUiThread("SetCapture");
    auto& s = S();
    const HWND previous = s.capture;
    if (!Find(hwnd)) return previous;
    s.capture = hwnd;
    // SDL refuses while no window has the keyboard; the record still answers GetCapture.
    SDL_CaptureMouse(SDL_TRUE);
    return previous;
}

bool ReleaseCapture() {
    CheckUiThread("ReleaseCapture");
    auto& s = S();
    if (s.capture) SDL_CaptureMouse(SDL_FALSE);
    s.capture = 0;
    return true;
}

HWND GetCapture() {
    return S().capture;
}

int16_t GetKeyState(int vk) {
    auto& s = S();
    if (vk < 0 || vk > 255) return 0;
    bool down = s.keyDown[vk];
    if (vk == VK_LBUTTON) down = s.mouseButtons & MK_LBUTTON;
    if (vk == VK_RBUTTON) down = s.mouseButtons & MK_RBUTTON;
    if (vk == VK_MBUTTON) down = s.mouseButtons & MK_MBUTTON;
    bool toggled = false;
    if (s.initialized) {
        const SDL_Keymod mod = SDL_GetModState();
        if (vk == VK_CAPITAL) toggled = mod & KMOD_CAPS;
        if (vk == VK_NUMLOCK) toggled = mod & KMOD_NUM;
    }
    return static_cast<int16_t>((down ? 0x8000 : 0) | (toggled ? 1 : 0));
}

bool GetCursorPos(POINT* point) {
    if (!point || !S().initialized) return false;
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    *point = POINT{x, y};
    return true;
}

bool TrackMouseLeave(HWND hwnd) {
    WindowData* w = Find(hwnd);
    if (!w) return false;
    w->trackLeave = true;
    return true;
}

// [SECTION] Dropped files ------------------------------------------------------------------------
void DragAcceptFiles(HWND hwnd, bool accept) {
    if (WindowData* w = Find(hwnd)) w->acceptFiles = accept;
}

uint32_t DragQueryFile(HDROP drop, uint32_t index, char16_t* buffer, uint32_t size) {
    auto& s = S();
    if (!drop || !s.drops.count(drop)) return 0;
    if (index == 0xFFFFFFFFu) return static_cast<uint32_t>(drop->names.size());
    if (index >= drop->names.size()) return 0;
    const std::u16string& name = drop->names[index];
    if (!buffer) return static_cast<uint32_t>(name.size());
    if (size == 0) return 0;
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(name.size()), size - 1);
    std::memcpy(buffer, name.data(), n * sizeof(char16_t));
    buffer[n] = 0;
    return n;
}

std::string DragQueryFileUtf8(HDROP drop, uint32_t index) {
    auto& s = S();
    if (!drop || !s.drops.count(drop) || index >= drop->names.size()) return {};
    return Utf16ToUtf8(drop->names[index]);
}

POINT DragQueryPoint(HDROP drop) {
    return drop && S().drops.count(drop) ? drop->point : POINT{};
}

void DragFinish(HDROP drop) {
    // A second finish (a handler that also passed the message on) does nothing.
    if (drop && S().drops.erase(drop)) delete drop;
}

}  // namespace lumora::win
