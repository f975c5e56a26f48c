// The offscreen move group: a picture and the interface drawn into an offscreen target on the
// shared device and read back, then again after a rebuild and after a move to another device,
// so every device object is made anew on the device it is used with.
#include "selftest/app/WindowTestsOffscreen.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/Errors.h"
#include "frame/SharedGpu.h"
#include "selftest/SelfTest.h"

namespace lumora {

namespace {

void Check(gpu::HRESULT hr, const std::string& step) {
    ComError::ThrowIfFailed(hr, step);
}

std::string Hex(uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

bool IsRed(uint32_t v) {
    return (v & 0xFF) > 150 && ((v >> 8) & 0xFF) < 100;
}

bool IsGreen(uint32_t v) {
    return (v & 0xFF) < 60 && ((v >> 8) & 0xFF) > 200;
}

}  // namespace

// [SECTION] OffscreenUser

WindowTests::OffscreenUser::OffscreenUser(DecodedImage picture, float uiScale)
    : picture_(std::move(picture)), renderer_(std::make_unique<ImGuiRenderer>(uiScale)) {}

WindowTests::OffscreenUser::~OffscreenUser() {
    try {
        Dispose();
    } catch (...) {
        // Only a broken device fails here, and it is going away with the user.
    }
}

void WindowTests::OffscreenUser::AttachGpu(const std::shared_ptr<GpuDevice>& device) {
    device_ = device;
    gpu::Device& d = *device->D3dDevice();
    gpu::Texture2DDesc desc;
    desc.Width = desc.Height = kSide;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = gpu::Format::R8G8B8A8_Unorm;
    desc.Usage = gpu::Usage::Default;
    desc.BindFlags = gpu::BIND_RENDER_TARGET;
    Check(d.CreateTexture2D(desc, nullptr, &target_), "Creating the offscreen target");
    Check(d.CreateRenderTargetView(target_, nullptr, &targetView_),
          "Creating the offscreen target view");
    renderer_->AttachDevice(device->D3dDevice(), device->Context());
    canvas_ = std::make_unique<ImageCanvas>(device->D3dDevice(), device->Context());
    image_ = canvas_->Upload(picture_);
    ++AttachCount;
}

void WindowTests::OffscreenUser::ReleaseGpu() {
    if (image_) image_->Release();
    image_.reset();
    if (canvas_) canvas_->Release();
    canvas_.reset();
    if (renderer_) renderer_->DetachDevice();
    targetView_.reset();
    target_.reset();
    device_.reset();
    ++ReleaseCount;
}

std::pair<uint32_t, uint32_t> WindowTests::OffscreenUser::DrawAndRead() {
    if (!device_ || !canvas_ || !image_) throw ObjectClosedException("OffscreenUser");
    const std::shared_ptr<gpu::Context>& context = device_->Context();
    gpu::Device& d = *device_->D3dDevice();
    context->OMSetRenderTargets(1, &targetView_);
    const float black[4] = {0, 0, 0, 1};
    context->ClearRenderTargetView(targetView_, black);

    CanvasOptions neutral;
    neutral.Checkerboard = true;
    neutral.TexelGrid = false;
    neutral.Channel = ChannelView::Color;
    neutral.Gamma = 1.0f;
    neutral.Tiles = 1;
    neutral.Exposure = 0;
    canvas_->Draw(*image_, RectF{0, 0, 32, 64}, kSide, kSide, neutral);

    renderer_->Prepare(kSide, kSide, 0.016f, [] {
        ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(32, 0), ImVec2(64, 64), 0xFF00FF00u,
                                                      0.0f);
    });
    renderer_->RenderPrepared(kSide, kSide);

    gpu::Texture2DDesc desc = target_->Desc();
    desc.Usage = gpu::Usage::Staging;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = gpu::CPU_ACCESS_READ;
    std::shared_ptr<gpu::Texture2D> staging;
    Check(d.CreateTexture2D(desc, nullptr, &staging), "Creating the read-back texture");
    Check(context->CopyResource(*staging, *target_), "Copying the offscreen target");
    gpu::MappedSubresource mapped;
    Check(context->Map(*staging, 0, gpu::MapType::Read, 0, &mapped), "Reading the target back");
    const uint8_t* row = static_cast<const uint8_t*>(mapped.pData) + size_t{32} * mapped.RowPitch;
    uint32_t picture = 0, ui = 0;
    std::memcpy(&picture, row + 32, 4);
    std::memcpy(&ui, row + 224, 4);
    context->Unmap(*staging, 0);
    return {picture, ui};
}

void WindowTests::OffscreenUser::Dispose() {
    if (target_) ReleaseGpu();
    if (renderer_) renderer_->Release();
}

// [SECTION] Group

void WindowTests::OffscreenMove() {
    SharedGpu gpu([] { return GpuDevice::CreateWarp(); }, [] { return GpuDevice::CreateWarp(); },
                  [] { return GpuDevice::CreateWarp(); });
    std::vector<uint8_t> pixels(8 * 8 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 230;
        pixels[i + 1] = 30;
        pixels[i + 2] = 20;
        pixels[i + 3] = 255;
    }
    ImageInfo info;
    info.Format = "Test";
    info.BitsPerChannel = 8;
    info.HasAlpha = true;
    info.Orientation = 1;
    info.FileBytes = 0;
    DecodedImage picture(std::move(pixels), info, 8, 8, 8, 8);

    // The user goes before the shared device in every case, also when a step throws.
    OffscreenUser user(std::move(picture), 1.0f);
    struct Guard {
        SharedGpu& gpu;
        OffscreenUser& user;
        ~Guard() {
            gpu.Remove(&user);
            try {
                user.Dispose();
            } catch (...) {
            }
            gpu.Release();
        }
    } guard{gpu, user};

    user.AttachGpu(gpu.Device());
    gpu.Add(&user);

    auto [first, second] = user.DrawAndRead();
    SelfTest::Check(
        IsRed(first) && IsGreen(second),
        "the picture and the interface draw offscreen (" + Hex(first) + ", " + Hex(second) + ")");

    if (gpu.Current()) gpu.Rebuild();
    std::tie(first, second) = user.DrawAndRead();
    SelfTest::Check(
        user.ReleaseCount == 1 && user.AttachCount == 2 && IsRed(first) && IsGreen(second),
        "after a rebuild the picture is uploaded again and the interface draws (" + Hex(first) +
            ", " + Hex(second) + ")");

    gpu.MoveTo(GpuDevice::CreateWarp());
    std::tie(first, second) = user.DrawAndRead();
    SelfTest::Check(IsRed(first) && IsGreen(second), "after a device move it still draws");
}

}  // namespace lumora
