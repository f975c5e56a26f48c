// One picture held on the GPU: an RGBA8 TYPELESS texture with its full mip chain and two views
// of it, one decoding sRGB (sampling gives linear light, so filtering and mips average
// correctly) and one reading the stored values as they are (the raw-values look). Made by
// ImageCanvas::Upload for one device; never carried to another device. Released, it hands its
// texture back to the canvas that made it (while that canvas lives) for the next upload of the
// same size.
#pragma once

#include <cstdint>
#include <memory>

#include "canvas/TextureRecycler.h"
#include "gpu/Gpu.h"

namespace lumora {

class GpuImage {
public:
    GpuImage(std::shared_ptr<gpu::Texture2D> texture, std::shared_ptr<gpu::ShaderResourceView> srgb,
             std::shared_ptr<gpu::ShaderResourceView> raw, int32_t width, int32_t height,
             std::weak_ptr<TextureRecycler> recycler = {});
    ~GpuImage();
    GpuImage(const GpuImage&) = delete;
    GpuImage& operator=(const GpuImage&) = delete;

    const std::shared_ptr<gpu::Texture2D>& Texture() const { return texture_; }
    const std::shared_ptr<gpu::ShaderResourceView>& SrgbView() const { return srgbView_; }
    const std::shared_ptr<gpu::ShaderResourceView>& RawView() const { return rawView_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }

    // Lets go of the sRGB view, then the raw view, then the texture (or hands all three to the
    // recycler, which does the same when it drops them). A second call does nothing.
    void Release();
    bool IsReleased() const { return !texture_; }

private:
    std::shared_ptr<gpu::Texture2D> texture_;
    std::shared_ptr<gpu::ShaderResourceView> srgbView_;
    std::shared_ptr<gpu::ShaderResourceView> rawView_;
    int32_t width_;
    int32_t height_;
    std::weak_ptr<TextureRecycler> recycler_;
};

}  // namespace lumora
