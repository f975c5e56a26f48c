// A canvas on a surfaceless device drawing into a 64 x 64 RGBA8 target, with read-back of the
// pixels it drew and small picture builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "canvas/ImageCanvas.h"
#include "gpu/Gpu.h"

namespace lumora::canvastest {

constexpr int32_t kSide = 64;

struct Pixel {
    uint8_t r, g, b, a;
};

struct Picture {
    int32_t width, height;
    std::vector<uint8_t> rgba;
    void Set(int x, int y, Pixel p) { std::memcpy(&rgba[(size_t(y) * width + x) * 4], &p, 4); }
};

inline Picture Solid(int32_t w, int32_t h, Pixel p) {
    Picture pic{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pic.Set(x, y, p);
    return pic;
}

class Target {
public:
    Target() {
        EXPECT_EQ(gpu::S_OK, gpu::Device::Create(gpu::DriverType::Warp, &device));
        context = device->ImmediateContext();
        gpu::Texture2DDesc d;
        d.Width = d.Height = kSide;
        d.BindFlags = gpu::BIND_RENDER_TARGET | gpu::BIND_SHADER_RESOURCE;
        EXPECT_EQ(gpu::S_OK, device->CreateTexture2D(d, nullptr, &texture));
        EXPECT_EQ(gpu::S_OK, device->CreateRenderTargetView(texture, nullptr, &view));
        canvas = std::make_unique<ImageCanvas>(device, context);
    }

    std::unique_ptr<GpuImage> Upload(const Picture& p) {
        return canvas->Upload(p.width, p.height, p.rgba);
    }

    // Clears to black and draws `image` into `rect` with `options`; returns what the target
    // holds afterwards.
    std::vector<Pixel> Draw(const GpuImage& image, const RectF& rect,
                            const CanvasOptions& options) {
        Clear();
        canvas->Draw(image, rect, kSide, kSide, options);
        return Read();
    }

    void Clear() {
        context->OMSetRenderTargets(1, &view);
        const float black[4] = {0, 0, 0, 1};
        context->ClearRenderTargetView(view, black);
    }

    std::vector<Pixel> Read() {
        gpu::Texture2DDesc d = texture->Desc();
        d.Usage = gpu::Usage::Staging;
        d.BindFlags = 0;
        d.CPUAccessFlags = gpu::CPU_ACCESS_READ;
        std::shared_ptr<gpu::Texture2D> staging;
        EXPECT_EQ(gpu::S_OK, device->CreateTexture2D(d, nullptr, &staging));
        EXPECT_EQ(gpu::S_OK, context->CopyResource(*staging, *texture));
        gpu::MappedSubresource m;
        EXPECT_EQ(gpu::S_OK, context->Map(*staging, 0, gpu::MapType::Read, 0, &m));
        std::vector<Pixel> px(size_t{kSide} * kSide);
        for (int y = 0; y < kSide; ++y)
            std::memcpy(&px[size_t(y) * kSide],
                        static_cast<uint8_t*>(m.pData) + size_t(y) * m.RowPitch, kSide * 4);
        context->Unmap(*staging, 0);
        return px;
    }

    static Pixel At(const std::vector<Pixel>& px, int x, int y) {
        return px[size_t(y) * kSide + x];
    }

    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Context> context;
    std::shared_ptr<gpu::Texture2D> texture;
    std::shared_ptr<gpu::RenderTargetView> view;
    std::unique_ptr<ImageCanvas> canvas;
};

}  // namespace lumora::canvastest
