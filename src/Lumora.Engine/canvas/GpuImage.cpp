#include "canvas/GpuImage.h"

#include <utility>

namespace lumora {

GpuImage::GpuImage(std::shared_ptr<gpu::Texture2D> texture,
                   std::shared_ptr<gpu::ShaderResourceView> srgb,
                   std::shared_ptr<gpu::ShaderResourceView> raw, int32_t width, int32_t height,
                   std::weak_ptr<TextureRecycler> recycler)
    : texture_(std::move(texture)),
      srgbView_(std::move(srgb)),
      rawView_(std::move(raw)),
      width_(width),
      height_(height),
      recycler_(std::move(recycler)) {}

GpuImage::~GpuImage() {
    Release();
}

void GpuImage::Release() {
    if (auto recycler = recycler_.lock(); recycler && texture_) {
        recycler->Give({std::move(texture_), std::move(rawView_), std::move(srgbView_)});
        return;
    }
    srgbView_.reset();
    rawView_.reset();
    texture_.reset();
}

}  // namespace lumora
