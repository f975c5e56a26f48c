#include "canvas/GpuImage.h"

#include <utility>

namespace lumora {

GpuImage::GpuImage(std::shared_ptr<gpu::Texture2D> texture,
                   std::shared_ptr<gpu::ShaderResourceView> srgb,
                   std::shared_ptr<gpu::ShaderResourceView> raw, int32_t width, int32_t height)
    : texture_(std::move(texture)),
      srgbView_(std::move(srgb)),
      rawView_(std::move(raw)),
      width_(width),
      height_(height) {}

GpuImage::~GpuImage() {
    Release();
}

void GpuImage::Release() {
    srgbView_.reset();
    rawView_.reset();
    texture_.reset();
}

}  // namespace lumora
