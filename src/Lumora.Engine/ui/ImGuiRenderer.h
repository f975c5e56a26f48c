// One window's Dear ImGui: its context, fonts and theme for a UI scale, its input queue, one
// interface frame at a time with a recovery checkpoint, and the GPU back end that draws the
// frame into the window's back buffer (GLSL through the GPU layer, platform/gpu).
//
// Threads: Dear ImGui 1.86 keeps its current context in one plain global (GImGui). The first
// window's renderer is built on a start-up pool thread while the UI thread makes the window;
// until the UI thread has waited for that build, only the start-up worker touches Dear ImGui,
// and afterwards only the UI thread. Every method makes its own context current first. The set
// of live contexts (IsLive) is the only state shared between threads, under a mutex.
//
// Lifecycle: built (context, fonts, theme; no device) -> attached -> detached (device objects
// and registered images gone, ImageGeneration advanced) -> attached ... -> released.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "gpu/Gpu.h"
#include "ui/UiInput.h"
#include "ui/UiRecoveryState.h"

namespace lumora {

class FontFinder;

class ImGuiRenderer {
public:
    // Builds the context, fonts and theme for `scale` (held within 0.75..4). Needs no device.
    // `fonts`: where the font files are looked up; the program's finder when null.
    explicit ImGuiRenderer(float scale, std::shared_ptr<const FontFinder> fonts = nullptr);
    ~ImGuiRenderer();
    ImGuiRenderer(const ImGuiRenderer&) = delete;
    ImGuiRenderer& operator=(const ImGuiRenderer&) = delete;

    // [SECTION] Device
    // Creates shaders, states and the font texture on the device (detaching first when
    // attached). Throws ComError when a creation fails, ObjectClosedException once released.
    void AttachDevice(std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Context> context);
    // Releases every device object and registered image, and advances ImageGeneration.
    // Nothing when detached.
    void DetachDevice();
    bool IsAttached() const { return attached_; }

    // [SECTION] Scale
    // Rebuilds fonts and theme when the held scale moves by 0.001 or more; uploads the font
    // texture again when attached. Not during a frame.
    void SetScale(float scale);
    float Scale() const { return scale_; }

    // [SECTION] Input
    // Queued and applied at the start of the next frames, at most one change of each key and
    // button per frame (see UiInput).
    void AddKeyEvent(int32_t virtualKey, bool down);
    void AddMousePosEvent(float x, float y);
    void AddMouseButtonEvent(int32_t button, bool down);
    void AddMouseWheelEvent(float horizontal, float vertical);
    void AddFocusEvent(bool focused);
    void AddInputCharacterUtf16(uint16_t unit);

    // [SECTION] Frame
    // One interface frame: display size in pixels, seconds since the last frame (held within
    // 0.001..0.2), and the callback that issues the frame's Dear ImGui calls. When `draw`
    // throws, the context is rolled back to the frame's checkpoint, the frame is ended and the
    // exception goes on; nothing is rendered.
    void Prepare(int32_t width, int32_t height, float delta, const std::function<void()>& draw);
    // Rolls the context back to the current frame's checkpoint.
    void RecoverFrame();
    // Draws the prepared frame into the render target bound on the context, of the given size.
    // Nothing while detached, and nothing after a Prepare that failed. Throws ComError when a
    // buffer cannot be made or mapped.
    void RenderPrepared(int32_t width, int32_t height);

    // [SECTION] Images
    // A texture handle for ImGui::Image, or 0 when the input is unusable: a side below 1 or
    // above 16384, fewer than width * height * 4 bytes, or no device attached. Handles come
    // from a 64-bit counter and are never reused, so a stale handle draws the font texture,
    // never another picture.
    uintptr_t RegisterImage(int32_t width, int32_t height, std::span<const uint8_t> rgba);
    // Nothing for a handle that is not registered.
    void ReleaseImage(uintptr_t handle);
    bool HasImage(uintptr_t handle) const { return images_.count(handle) != 0; }
    // Advanced by each DetachDevice: handles registered before it are gone.
    int32_t ImageGeneration() const { return imageGeneration_; }

    // [SECTION] Context
    ImGuiContext* Context() const { return context_; }
    static bool IsLive(ImGuiContext* context);
    // Releases everything; the context that was current before stays current (none when it
    // was this one). Only the first call acts.
    void Release();
    bool IsReleased() const { return released_; }

    // LUMORA_DEBUG_IDS equal to "1" exactly, read once at construction. The Dear ImGui build in
    // use has no highlight of conflicting IDs; the setting is kept for the builds that do.
    bool DebugIds() const { return debugIds_; }
    static bool DebugIdsWanted(const char* value);

    // [SECTION] Diagnostics and rules
    int32_t VertexCapacity() const { return vertexCapacity_; }
    int32_t IndexCapacity() const { return indexCapacity_; }
    int32_t AtlasWidth() const { return atlasWidth_; }
    int32_t AtlasHeight() const { return atlasHeight_; }
    // The scissor of a draw command: its clip rectangle relative to the display position,
    // truncated to integers (saturating; NaN is 0), held inside the target. Empty: nothing.
    static std::optional<gpu::Rect> Scissor(const ImVec4& clip, const ImVec2& displayPos,
                                            int32_t width, int32_t height);
    // The pixel size a face is built at: round(height * scale), halves to even, at least 1.
    static float PixelSize(float fontHeight, float scale);

private:
    struct Image {
        std::shared_ptr<gpu::Texture2D> texture;
        std::shared_ptr<gpu::ShaderResourceView> view;
    };

    void ThrowIfReleased() const;
    void MakeCurrent() const;
    void BuildContent(float scale);
    void BuildFonts(float scale);
    void UploadFontTexture();
    void CreateDeviceObjects();
    void DropDeviceObjects();

    std::shared_ptr<gpu::Device> device_;
    std::shared_ptr<gpu::Context> gpuContext_;
    std::shared_ptr<gpu::VertexShader> vertexShader_;
    std::shared_ptr<gpu::PixelShader> pixelShader_;
    std::shared_ptr<gpu::InputLayout> inputLayout_;
    std::shared_ptr<gpu::BlendState> blendState_;
    std::shared_ptr<gpu::RasterizerState> rasterizerState_;
    std::shared_ptr<gpu::DepthStencilState> depthStencilState_;
    std::shared_ptr<gpu::SamplerState> samplerState_;
    std::shared_ptr<gpu::Texture2D> fontTexture_;
    std::shared_ptr<gpu::ShaderResourceView> fontView_;
    std::unordered_map<uintptr_t, Image> images_;
    uint64_t nextImage_ = 0;
    std::shared_ptr<gpu::Buffer> projection_;
    std::vector<uint8_t> atlasPixels_;
    std::shared_ptr<gpu::Buffer> vertexBuffer_;
    std::shared_ptr<gpu::Buffer> indexBuffer_;
    UiRecoveryState recovery_;
    UiInput input_;
    ImGuiContext* context_ = nullptr;
    std::shared_ptr<const FontFinder> fonts_;
    int32_t imageGeneration_ = 0;
    int32_t atlasWidth_ = 0;
    int32_t atlasHeight_ = 0;
    int32_t vertexCapacity_ = 0;
    int32_t indexCapacity_ = 0;
    float scale_ = 1.0f;
    bool released_ = false;
    bool attached_ = false;
    bool prepared_ = false;  // the last Prepare ended with Render (a failed frame draws nothing)
    bool debugIds_ = false;
};

}  // namespace lumora
