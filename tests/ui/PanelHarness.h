// Panels on the program's own Dear ImGui renderer without a device: the renderer's context with
// its fonts and theme, frames run through Prepare at a fixed 1/60 s with scripted input, item
// rectangles collected through the kit's recorder and item texts through Dear ImGui's log.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>

#include "UiTestContext.h"
#include "ui/ImGuiRenderer.h"

namespace lumora::uitest {

class PanelHarness {
public:
    explicit PanelHarness(std::function<void()> scene, float scale = 1.0f, int32_t width = 1280,
                          int32_t height = 800)
        : renderer_(scale), scene_(std::move(scene)), width_(width), height_(height) {}

    // One frame; the texts that the scene logged during it are in Log(). Dear ImGui stops a log
    // at the End of every top-level window and clears a buffer log there, so the harness logs
    // "to the clipboard" and takes each finished piece through its own clipboard callback.
    void Frame() {
        renderer_.Prepare(width_, height_, 1.0f / 60.0f, [this] {
            ImGuiIO& io = ImGui::GetIO();
            const auto keepFn = io.SetClipboardTextFn;
            void* const keepData = io.ClipboardUserData;
            io.SetClipboardTextFn = [](void* self, const char* text) {
                static_cast<PanelHarness*>(self)->log_ += text;
            };
            io.ClipboardUserData = this;
            log_.clear();
            ImGui::LogToClipboard();
            try {
                scene_();
            } catch (...) {
                io.SetClipboardTextFn = keepFn;
                io.ClipboardUserData = keepData;
                throw;
            }
            ImGui::LogFinish();
            io.SetClipboardTextFn = keepFn;
            io.ClipboardUserData = keepData;
        });
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i)
            Frame();
    }

    // The pointer moves there, then a press and a release, one frame each (button 0 left, 1
    // right).
    void Click(ImVec2 at, int32_t button = 0) {
        renderer_.AddMousePosEvent(at.x, at.y);
        Frame();
        renderer_.AddMouseButtonEvent(button, true);
        Frame();
        renderer_.AddMouseButtonEvent(button, false);
        Frame();
    }
    // The pointer moves there and stays, one frame.
    void Hover(ImVec2 at) {
        renderer_.AddMousePosEvent(at.x, at.y);
        Frame();
    }
    // Two clicks within Dear ImGui's double-click time (five frames at 1/60 s).
    void DoubleClick(ImVec2 at) {
        Click(at);
        renderer_.AddMouseButtonEvent(0, true);
        Frame();
        renderer_.AddMouseButtonEvent(0, false);
        Frame();
    }
    // A key pressed and released with the modifiers held around it (io.KeysDown[vk], so
    // io.KeyCtrl and the others follow from the modifier keys as in the program).
    void Key(int32_t vk, bool ctrl = false, bool shift = false, bool alt = false) {
        const int32_t modifiers[] = {ctrl ? 0x11 : -1, shift ? 0x10 : -1, alt ? 0x12 : -1};
        for (int32_t m : modifiers)
            if (m >= 0) renderer_.AddKeyEvent(m, true);
        renderer_.AddKeyEvent(vk, true);
        Frame();
        renderer_.AddKeyEvent(vk, false);
        for (int32_t m : modifiers)
            if (m >= 0) renderer_.AddKeyEvent(m, false);
        Frame();
    }
    // UTF-16 units through Dear ImGui's input queue, one frame for all of them.
    void Type(const std::u16string& units) {
        for (char16_t u : units)
            renderer_.AddInputCharacterUtf16(static_cast<uint16_t>(u));
        Frame();
    }

    const std::string& Log() const { return log_; }
    const RectRecorder& Rects() const { return rects_; }
    ImGuiRenderer& Renderer() { return renderer_; }

private:
    ImGuiRenderer renderer_;
    std::function<void()> scene_;
    int32_t width_;
    int32_t height_;
    std::string log_;
    RectRecorder rects_;
};

}  // namespace lumora::uitest
