// A renderer drawing into a 64 x 64 target on a surfaceless device, and read-back of what it
// drew.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "gpu/Gpu.h"
#include "ui/FontFinder.h"
#include "ui/ImGuiRenderer.h"

namespace lumora::rendertest {

constexpr int32_t kSide = 64;

struct Pixel {
    uint8_t r, g, b, a;
};

// A finder that finds nothing: the renderer falls back to Dear ImGui's built-in font.
inline std::shared_ptr<const FontFinder> NoFonts() {
    return std::make_shared<const FontFinder>(std::vector<std::string>{});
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
    }

    // Clears to black and draws one frame of `renderer` with `draw`.
    void Frame(ImGuiRenderer& renderer, const std::function<void()>& draw) {
        context->OMSetRenderTargets(1, &view);
        const float black[4] = {0, 0, 0, 1};
        context->ClearRenderTargetView(view, black);
        renderer.Prepare(kSide, kSide, 1.0f / 60, draw);
        renderer.RenderPrepared(kSide, kSide);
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

    // Pixels inside [x0, x1) x [y0, y1) that are not black.
    static int Lit(const std::vector<Pixel>& px, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const Pixel p = At(px, x, y);
                if (p.r > 40 || p.g > 40 || p.b > 40) ++n;
            }
        return n;
    }

    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Context> context;
    std::shared_ptr<gpu::Texture2D> texture;
    std::shared_ptr<gpu::RenderTargetView> view;
};

inline ImDrawList* Foreground() {
    return ImGui::GetForegroundDrawList();
}

}  // namespace lumora::rendertest
