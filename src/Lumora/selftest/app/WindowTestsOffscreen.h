// WindowTests::OffscreenUser: a user of the shared GPU device that keeps a picture in memory
// and, on every device it is attached to, makes a 64 x 64 render target, attaches a UI
// renderer, makes a canvas and uploads the picture again, as a viewer window does after a
// device move. DrawAndRead draws the picture into the left half and a green interface
// rectangle into the right half and reads one pixel of each.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "canvas/GpuImage.h"
#include "canvas/ImageCanvas.h"
#include "frame/GpuDevice.h"
#include "frame/IGpuUser.h"
#include "gpu/Gpu.h"
#include "image/DecodedImage.h"
#include "selftest/app/WindowTests.h"
#include "ui/ImGuiRenderer.h"

namespace lumora {

class WindowTests::OffscreenUser : public IGpuUser {
public:
    static constexpr int32_t kSide = 64;

    OffscreenUser(DecodedImage picture, float uiScale);
    ~OffscreenUser() override;
    OffscreenUser(const OffscreenUser&) = delete;
    OffscreenUser& operator=(const OffscreenUser&) = delete;

    void AttachGpu(const std::shared_ptr<GpuDevice>& device) override;
    void ReleaseGpu() override;
    // (picture pixel at (8, 32), interface pixel at (56, 32)), red in the lowest byte.
    std::pair<uint32_t, uint32_t> DrawAndRead();
    void Dispose();

    int32_t AttachCount = 0;
    int32_t ReleaseCount = 0;

private:
    DecodedImage picture_;
    std::unique_ptr<ImGuiRenderer> renderer_;
    std::shared_ptr<GpuDevice> device_;
    std::shared_ptr<gpu::Texture2D> target_;
    std::shared_ptr<gpu::RenderTargetView> targetView_;
    std::unique_ptr<ImageCanvas> canvas_;
    std::unique_ptr<GpuImage> image_;
};

}  // namespace lumora
