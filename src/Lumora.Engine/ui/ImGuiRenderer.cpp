// Sections:
//   [SECTION] Shaders and process-wide state
//   [SECTION] Construction and release
//   [SECTION] Content for a scale
//   [SECTION] Device objects
//   [SECTION] Input
//   [SECTION] Frame
//   [SECTION] Rendering
//   [SECTION] Images
#include "ui/ImGuiRenderer.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "common/Errors.h"
#include "common/Saturate.h"
#include "ui/FontAtlasBuilder.h"
#include "ui/FontFinder.h"
#include "ui/ImGuiKeys.h"
#include "ui/UiFonts.h"
#include "ui/UiKit.h"
#include "ui/UiMath.h"
#include "ui/UiTheme.h"

namespace lumora {

// [SECTION] Shaders and process-wide state

namespace {

constexpr uint32_t kVertexBytes = sizeof(ImDrawVert);  // 20: position, uv, colour
static_assert(sizeof(ImDrawVert) == 20, "the input layout below describes a 20-byte vertex");
static_assert(sizeof(ImDrawIdx) == 2, "index buffers are 16-bit");
constexpr int64_t kVertexHeadroom = 4096;
constexpr int64_t kIndexHeadroom = 8192;
constexpr int32_t kMaxImageSide = 16384;

// The projection is a row-major matrix applied to a row vector, as mul(v, Matrix) would.
const char* kVertexShader = R"(
layout(std140, binding = 0, row_major) uniform Projection { mat4 Matrix; };
in vec2 POSITION;
in vec2 TEXCOORD;
in vec4 COLOR;
out vec2 vUv;
out vec4 vColor;
void VS() {
    gl_Position = vec4(POSITION, 0.0, 1.0) * Matrix;
    vUv = TEXCOORD;
    vColor = COLOR;
}
)";

const char* kPixelShader = R"(
layout(binding = 0) uniform sampler2D Font;
in vec2 vUv;
in vec4 vColor;
layout(location = 0) out vec4 Target;
void PS() { Target = texture(Font, vUv) * vColor; }
)";

std::mutex& LiveMutex() {
    static std::mutex mutex;
    return mutex;
}
std::unordered_set<ImGuiContext*>& LiveSet() {
    static std::unordered_set<ImGuiContext*> live;
    return live;
}

void Check(gpu::HRESULT hr, const std::string& step) {
    ComError::ThrowIfFailed(hr, step);
}

}  // namespace

// [SECTION] Construction and release

ImGuiRenderer::ImGuiRenderer(float scale, std::shared_ptr<const FontFinder> fonts)
    : fonts_(fonts ? std::move(fonts) : FontFinder::System()) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    {
        std::lock_guard lock(LiveMutex());
        LiveSet().insert(context_);
    }
    try {
        ImGuiIO& io = ImGui::GetIO();
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.BackendRendererName = "lumora_gpu";
        ImGuiKeys::MapKeys(io);
        debugIds_ = DebugIdsWanted(std::getenv("LUMORA_DEBUG_IDS"));
        BuildContent(scale);
    } catch (...) {
        {
            std::lock_guard lock(LiveMutex());
            LiveSet().erase(context_);
        }
        UiKit::ForgetContext(context_);
        ImGui::DestroyContext(context_);
        throw;
    }
}

ImGuiRenderer::~ImGuiRenderer() {
    try {
        Release();
    } catch (...) {
        // A destructor never throws; Release only fails on a broken device, which is gone then.
    }
}

bool ImGuiRenderer::DebugIdsWanted(const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool ImGuiRenderer::IsLive(ImGuiContext* context) {
    std::lock_guard lock(LiveMutex());
    return context != nullptr && LiveSet().count(context) != 0;
}

void ImGuiRenderer::ThrowIfReleased() const {
    if (released_) throw ObjectClosedException("ImGuiRenderer");
}

void ImGuiRenderer::MakeCurrent() const {
    ImGui::SetCurrentContext(context_);
}

void ImGuiRenderer::Release() {
    if (released_) return;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    MakeCurrent();
    DetachDevice();
    recovery_.Release();
    input_.Clear();
    {
        std::lock_guard lock(LiveMutex());
        LiveSet().erase(context_);
    }
    ImGui::DestroyContext(context_);
    UiKit::ForgetContext(context_);
    released_ = true;
    ImGui::SetCurrentContext(previous == context_ ? nullptr : previous);
    context_ = nullptr;
}

// [SECTION] Content for a scale

float ImGuiRenderer::PixelSize(float fontHeight, float scale) {
    return std::max(1.0f, ui::Rnd(fontHeight * scale));
}

void ImGuiRenderer::BuildContent(float scale) {
    scale_ = ui::SanitizeScale(scale);
    MakeCurrent();
    ImGuiIO& io = ImGui::GetIO();
    UiTheme::Apply(scale_);
    UiFonts::For(context_) = FontAtlasBuilder::Build(io, *fonts_, scale_);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    if (pixels == nullptr || width <= 0 || height <= 0)
        throw Error("The interface font atlas could not be built.");
    atlasPixels_.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
    atlasWidth_ = width;
    atlasHeight_ = height;
    const ImFont* mono = UiFonts::For(context_).Mono;
    UiTheme::FitControls(mono->FontSize * io.FontGlobalScale, scale_);
    io.Fonts->ClearTexData();
}

void ImGuiRenderer::SetScale(float scale) {
    ThrowIfReleased();
    MakeCurrent();
    const float held = ui::SanitizeScale(scale);
    if (std::fabs(held - scale_) < 0.001f) return;
    BuildContent(held);
    if (attached_) UploadFontTexture();
}

// [SECTION] Device objects

void ImGuiRenderer::AttachDevice(std::shared_ptr<gpu::Device> device,
                                 std::shared_ptr<gpu::Context> context) {
    ThrowIfReleased();
    if (!device || !context) throw std::invalid_argument("AttachDevice needs a device and context");
    if (attached_) DetachDevice();
    device_ = std::move(device);
    gpuContext_ = std::move(context);
    // A failure part-way leaves the renderer detached with nothing half-made.
    try {
        CreateDeviceObjects();
        UploadFontTexture();
    } catch (...) {
        DropDeviceObjects();
        throw;
    }
    attached_ = true;
}

void ImGuiRenderer::CreateDeviceObjects() {
    std::string log;
    gpu::HRESULT hr = device_->CreateVertexShader(kVertexShader, "VS", &vertexShader_, &log);
    if (gpu::Failed(hr)) throw ComError("Compiling the interface vertex shader failed: " + log, hr);
    hr = device_->CreatePixelShader(kPixelShader, "PS", &pixelShader_, &log);
    if (gpu::Failed(hr)) throw ComError("Compiling the interface pixel shader failed: " + log, hr);

    const gpu::InputElementDesc elements[] = {
        {"POSITION", 0, gpu::Format::R32G32_Float, 0, offsetof(ImDrawVert, pos)},
        {"TEXCOORD", 0, gpu::Format::R32G32_Float, 0, offsetof(ImDrawVert, uv)},
        {"COLOR", 0, gpu::Format::R8G8B8A8_Unorm, 0, offsetof(ImDrawVert, col)},
    };
    Check(device_->CreateInputLayout(elements, 3, vertexShader_, &inputLayout_),
          "Creating the interface input layout");

    gpu::BlendDesc blend;
    auto& rt = blend.RenderTarget[0];
    rt.BlendEnable = true;
    rt.SrcBlend = gpu::Blend::SrcAlpha;
    rt.DestBlend = gpu::Blend::InvSrcAlpha;
    rt.BlendOp = gpu::BlendOp::Add;
    rt.SrcBlendAlpha = gpu::Blend::One;
    rt.DestBlendAlpha = gpu::Blend::InvSrcAlpha;
    rt.BlendOpAlpha = gpu::BlendOp::Add;
    rt.RenderTargetWriteMask = gpu::COLOR_WRITE_ENABLE_ALL;
    Check(device_->CreateBlendState(blend, &blendState_), "Creating the interface blend state");

    gpu::RasterizerDesc raster;
    raster.FillMode = gpu::FillMode::Solid;
    raster.CullMode = gpu::CullMode::CullNone;
    raster.FrontCounterClockwise = false;
    raster.DepthClipEnable = true;
    raster.ScissorEnable = true;
    raster.MultisampleEnable = true;
    raster.AntialiasedLineEnable = false;
    Check(device_->CreateRasterizerState(raster, &rasterizerState_),
          "Creating the interface rasteriser state");

    gpu::DepthStencilDesc depth;
    depth.DepthEnable = false;
    depth.DepthWriteMask = 0;
    depth.DepthFunc = gpu::ComparisonFunc::ComparisonAlways;
    depth.StencilEnable = false;
    Check(device_->CreateDepthStencilState(depth, &depthStencilState_),
          "Creating the interface depth state");

    gpu::SamplerDesc sampler;
    sampler.Filter = gpu::Filter::MinMagMipLinear;
    sampler.AddressU = sampler.AddressV = sampler.AddressW = gpu::TextureAddressMode::Clamp;
    sampler.MipLODBias = 0;
    sampler.MaxAnisotropy = 1;
    sampler.ComparisonFunc = gpu::ComparisonFunc::Never;
    Check(device_->CreateSamplerState(sampler, &samplerState_), "Creating the interface sampler");

    gpu::BufferDesc constants;
    constants.ByteWidth = 64;
    constants.Usage = gpu::Usage::Default;
    constants.BindFlags = gpu::BIND_CONSTANT_BUFFER;
    Check(device_->CreateBuffer(constants, nullptr, &projection_),
          "Creating the interface projection buffer");
}

void ImGuiRenderer::DropDeviceObjects() {
    vertexBuffer_.reset();
    indexBuffer_.reset();
    vertexCapacity_ = 0;
    indexCapacity_ = 0;
    projection_.reset();
    fontView_.reset();
    fontTexture_.reset();
    images_.clear();
    samplerState_.reset();
    depthStencilState_.reset();
    rasterizerState_.reset();
    blendState_.reset();
    inputLayout_.reset();
    pixelShader_.reset();
    vertexShader_.reset();
    device_.reset();
    gpuContext_.reset();
}

void ImGuiRenderer::UploadFontTexture() {
    fontView_.reset();
    fontTexture_.reset();
    gpu::Texture2DDesc desc;
    desc.Width = static_cast<uint32_t>(atlasWidth_);
    desc.Height = static_cast<uint32_t>(atlasHeight_);
    desc.MipLevels = 1;
    desc.Format = gpu::Format::R8G8B8A8_Unorm;
    desc.Usage = gpu::Usage::Immutable;
    desc.BindFlags = gpu::BIND_SHADER_RESOURCE;
    const gpu::SubresourceData data{atlasPixels_.data(), desc.Width * 4, 0, atlasPixels_.size()};
    Check(device_->CreateTexture2D(desc, &data, &fontTexture_), "Creating the font texture");
    Check(device_->CreateShaderResourceView(fontTexture_, nullptr, &fontView_),
          "Creating the font texture view");
    MakeCurrent();
    ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(fontView_.get()));
}

void ImGuiRenderer::DetachDevice() {
    if (!attached_) return;
    DropDeviceObjects();
    ++imageGeneration_;
    attached_ = false;
}

// [SECTION] Input

void ImGuiRenderer::AddKeyEvent(int32_t virtualKey, bool down) {
    input_.AddKey(virtualKey, down);
}
void ImGuiRenderer::AddMousePosEvent(float x, float y) {
    input_.AddMousePos(x, y);
}
void ImGuiRenderer::AddMouseButtonEvent(int32_t button, bool down) {
    input_.AddMouseButton(button, down);
}
void ImGuiRenderer::AddMouseWheelEvent(float horizontal, float vertical) {
    input_.AddMouseWheel(horizontal, vertical);
}
void ImGuiRenderer::AddFocusEvent(bool focused) {
    input_.AddFocus(focused);
}
void ImGuiRenderer::AddInputCharacterUtf16(uint16_t unit) {
    input_.AddCharacter(unit);
}

// [SECTION] Frame

void ImGuiRenderer::Prepare(int32_t width, int32_t height, float delta,
                            const std::function<void()>& draw) {
    ThrowIfReleased();
    MakeCurrent();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize =
        ImVec2(static_cast<float>(std::max(0, width)), static_cast<float>(std::max(0, height)));
    io.DisplayFramebufferScale = ImVec2(1, 1);
    io.DeltaTime = delta >= 0.001f ? std::min(delta, 0.2f) : 0.001f;  // NaN too
    prepared_ = false;
    input_.Apply(io);
    ImGui::NewFrame();
    recovery_.Store();
    try {
        if (draw) draw();
    } catch (...) {
        RecoverFrame();
        ImGui::EndFrame();
        throw;
    }
    ImGui::Render();
    prepared_ = true;
}

void ImGuiRenderer::RecoverFrame() {
    ThrowIfReleased();
    MakeCurrent();
    recovery_.Recover();
}

// [SECTION] Rendering

std::optional<gpu::Rect> ImGuiRenderer::Scissor(const ImVec4& clip, const ImVec2& displayPos,
                                                int32_t width, int32_t height) {
    gpu::Rect r;
    r.left = std::max(0, SaturateToInt32(clip.x - displayPos.x));
    r.top = std::max(0, SaturateToInt32(clip.y - displayPos.y));
    r.right = std::min(width, SaturateToInt32(clip.z - displayPos.x));
    r.bottom = std::min(height, SaturateToInt32(clip.w - displayPos.y));
    if (r.left >= r.right || r.top >= r.bottom) return std::nullopt;
    return r;
}

void ImGuiRenderer::RenderPrepared(int32_t width, int32_t height) {
    ThrowIfReleased();
    if (!attached_ || !prepared_) return;
    MakeCurrent();
    ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr || !data->Valid || data->TotalVtxCount <= 0) return;

    // Buffers grow with headroom and never shrink; sizes in 64 bits before they become the
    // layer's 32-bit byte widths.
    const int64_t vertices = data->TotalVtxCount;
    const int64_t indices = data->TotalIdxCount;
    if (vertexCapacity_ < vertices) {
        const int64_t capacity = vertices + kVertexHeadroom;
        if (capacity * kVertexBytes > std::numeric_limits<uint32_t>::max())
            throw ComError("The interface frame has too many vertices", gpu::E_OUTOFMEMORY);
        vertexBuffer_.reset();
        vertexCapacity_ = 0;
        gpu::BufferDesc desc;
        desc.ByteWidth = static_cast<uint32_t>(capacity * kVertexBytes);
        desc.Usage = gpu::Usage::Dynamic;
        desc.BindFlags = gpu::BIND_VERTEX_BUFFER;
        desc.CPUAccessFlags = gpu::CPU_ACCESS_WRITE;
        Check(device_->CreateBuffer(desc, nullptr, &vertexBuffer_),
              "Creating the interface vertex buffer");
        vertexCapacity_ = static_cast<int32_t>(capacity);
    }
    if (indexCapacity_ < indices) {
        const int64_t capacity = indices + kIndexHeadroom;
        if (capacity * int64_t{sizeof(ImDrawIdx)} > std::numeric_limits<uint32_t>::max())
            throw ComError("The interface frame has too many indices", gpu::E_OUTOFMEMORY);
        indexBuffer_.reset();
        indexCapacity_ = 0;
        gpu::BufferDesc desc;
        desc.ByteWidth = static_cast<uint32_t>(capacity * int64_t{sizeof(ImDrawIdx)});
        desc.Usage = gpu::Usage::Dynamic;
        desc.BindFlags = gpu::BIND_INDEX_BUFFER;
        desc.CPUAccessFlags = gpu::CPU_ACCESS_WRITE;
        Check(device_->CreateBuffer(desc, nullptr, &indexBuffer_),
              "Creating the interface index buffer");
        indexCapacity_ = static_cast<int32_t>(capacity);
    }

    {
        gpu::MappedSubresource vmap, imap;
        Check(gpuContext_->Map(*vertexBuffer_, 0, gpu::MapType::WriteDiscard, 0, &vmap),
              "Mapping the interface vertex buffer");
        const gpu::HRESULT hr =
            gpuContext_->Map(*indexBuffer_, 0, gpu::MapType::WriteDiscard, 0, &imap);
        if (gpu::Failed(hr)) {
            gpuContext_->Unmap(*vertexBuffer_, 0);
            Check(hr, "Mapping the interface index buffer");
        }
        auto* vout = static_cast<ImDrawVert*>(vmap.pData);
        auto* iout = static_cast<ImDrawIdx*>(imap.pData);
        for (int n = 0; n < data->CmdListsCount; ++n) {
            const ImDrawList* list = data->CmdLists[n];
            std::memcpy(vout, list->VtxBuffer.Data, size_t(list->VtxBuffer.Size) * kVertexBytes);
            std::memcpy(iout, list->IdxBuffer.Data,
                        size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
            vout += list->VtxBuffer.Size;
            iout += list->IdxBuffer.Size;
        }
        gpuContext_->Unmap(*vertexBuffer_, 0);
        gpuContext_->Unmap(*indexBuffer_, 0);
    }

    const float L = data->DisplayPos.x;
    const float R = data->DisplayPos.x + data->DisplaySize.x;
    const float T = data->DisplayPos.y;
    const float B = data->DisplayPos.y + data->DisplaySize.y;
    const float matrix[16] = {
        2.0f / (R - L),
        0.0f,
        0.0f,
        0.0f,  //
        0.0f,
        2.0f / (T - B),
        0.0f,
        0.0f,  //
        0.0f,
        0.0f,
        0.5f,
        0.0f,  //
        (R + L) / (L - R),
        (T + B) / (B - T),
        0.5f,
        1.0f,
    };
    Check(gpuContext_->UpdateSubresource(*projection_, 0, nullptr, matrix, 0, 0, sizeof matrix),
          "Writing the interface projection");

    gpu::Context& c = *gpuContext_;
    const gpu::Viewport viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
    c.RSSetViewports(1, &viewport);
    c.RSSetState(rasterizerState_);
    const float blendFactor[4] = {0, 0, 0, 0};
    c.OMSetBlendState(blendState_, blendFactor, 0xFFFFFFFFu);
    c.OMSetDepthStencilState(depthStencilState_, 0);
    c.IASetInputLayout(inputLayout_);
    c.IASetPrimitiveTopology(gpu::PrimitiveTopology::TriangleList);
    const uint32_t stride = kVertexBytes, offset = 0;
    c.IASetVertexBuffers(0, 1, &vertexBuffer_, &stride, &offset);
    c.IASetIndexBuffer(indexBuffer_, gpu::Format::R16_Uint, 0);
    c.VSSetShader(vertexShader_);
    c.PSSetShader(pixelShader_);
    c.VSSetConstantBuffers(0, 1, &projection_);
    c.PSSetSamplers(0, 1, &samplerState_);

    int64_t indexBase = 0;
    int64_t vertexBase = 0;
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            // User callbacks (and the reset-state marker) are not supported: skipped.
            if (cmd.UserCallback != nullptr) continue;
            const auto scissor = Scissor(cmd.ClipRect, data->DisplayPos, width, height);
            if (!scissor) continue;
            c.RSSetScissorRects(1, &*scissor);
            const auto image = images_.find(reinterpret_cast<uintptr_t>(cmd.TextureId));
            const std::shared_ptr<gpu::ShaderResourceView>& view =
                image != images_.end() ? image->second.view : fontView_;
            c.PSSetShaderResources(0, 1, &view);
            c.DrawIndexed(cmd.ElemCount, static_cast<uint32_t>(cmd.IdxOffset + indexBase),
                          static_cast<int32_t>(cmd.VtxOffset + vertexBase));
        }
        indexBase += list->IdxBuffer.Size;
        vertexBase += list->VtxBuffer.Size;
    }
    const std::shared_ptr<gpu::ShaderResourceView> none;
    c.PSSetShaderResources(0, 1, &none);
}

// [SECTION] Images

uintptr_t ImGuiRenderer::RegisterImage(int32_t width, int32_t height,
                                       std::span<const uint8_t> rgba) {
    ThrowIfReleased();
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return 0;
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    if (rgba.size() < bytes || !attached_) return 0;
    gpu::Texture2DDesc desc;
    desc.Width = static_cast<uint32_t>(width);
    desc.Height = static_cast<uint32_t>(height);
    desc.MipLevels = 1;
    desc.Format = gpu::Format::R8G8B8A8_Unorm;
    desc.Usage = gpu::Usage::Immutable;
    desc.BindFlags = gpu::BIND_SHADER_RESOURCE;
    const gpu::SubresourceData data{rgba.data(), desc.Width * 4, 0, static_cast<size_t>(bytes)};
    Image image;
    Check(device_->CreateTexture2D(desc, &data, &image.texture), "Creating an interface image");
    Check(device_->CreateShaderResourceView(image.texture, nullptr, &image.view),
          "Creating an interface image view");
    const uintptr_t handle = static_cast<uintptr_t>(++nextImage_);
    images_[handle] = std::move(image);
    return handle;
}

void ImGuiRenderer::ReleaseImage(uintptr_t handle) {
    auto it = images_.find(handle);
    if (it == images_.end()) return;
    // The view goes before its texture.
    it->second.view.reset();
    it->second.texture.reset();
    images_.erase(it);
}

}  // namespace lumora
