#include "frame/WindowSurface.h"

#include <algorithm>

#include "common/Errors.h"

namespace lumora {

WindowSurface::WindowSurface(std::shared_ptr<GpuDevice> device, gpu::NativeWindow window,
                             int32_t width, int32_t height)
    : device_(std::move(device)) {
    if (!device_ || device_->IsReleased())
        throw ComError("The GPU device is gone", gpu::DXGI_ERROR_INVALID_CALL);
    gpu::SwapChainDesc1 desc;
    desc.Width = static_cast<uint32_t>(std::max(1, width));
    desc.Height = static_cast<uint32_t>(std::max(1, height));
    desc.Format = gpu::Format::R8G8B8A8_Unorm;
    desc.BufferUsage = gpu::USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.Scaling = gpu::Scaling::Stretch;
    desc.SwapEffect = gpu::SwapEffect::FlipDiscard;
    desc.AlphaMode = gpu::AlphaMode::Ignore;
    ComError::ThrowIfFailed(
        gpu::SwapChain::CreateForWindow(*device_->D3dDevice(), window, desc, &swapchain_),
        "Creating the window's swap chain");
    swapchain_->MakeWindowAssociation(window, gpu::MWA_NO_ALT_ENTER);
    ComError::ThrowIfFailed(MakeTarget(), "Creating the back buffer's view");
}

WindowSurface::~WindowSurface() {
    Release();
}

int32_t WindowSurface::MakeTarget() {
    std::shared_ptr<gpu::Texture2D> buffer;
    int32_t hr = swapchain_->GetBuffer(0, &buffer);
    if (gpu::Failed(hr)) return hr;
    return device_->D3dDevice()->CreateRenderTargetView(buffer, nullptr, &target_);
}

int32_t WindowSurface::Resize(int32_t width, int32_t height) {
    if (!swapchain_ || device_->IsReleased()) return gpu::DXGI_ERROR_INVALID_CALL;
    // The context's binding and the view both hold the back buffer, which a resize refuses.
    device_->Context()->OMSetRenderTargets(0, nullptr);
    target_.reset();
    int32_t hr = swapchain_->ResizeBuffers(0, static_cast<uint32_t>(std::max(1, width)),
                                           static_cast<uint32_t>(std::max(1, height)),
                                           gpu::Format::Unknown, 0);
    if (gpu::Failed(hr)) return hr;
    hr = MakeTarget();
    if (gpu::Failed(hr)) target_.reset();
    return hr;
}

void WindowSurface::Release() {
    if (!swapchain_ && !target_) return;
    if (device_ && !device_->IsReleased()) {
        device_->Context()->ClearState();
        device_->Context()->Flush();
    }
    target_.reset();
    swapchain_.reset();
}

}  // namespace lumora
