// Shared pieces of the GPU layer's tests: a device with a small render target, shaders that
// the cases draw with, and read-back of a target's pixels through a staging texture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gpu/Gpu.h"

namespace lumora::gpu::test {

// A full-target quad from the vertex id alone (triangle strip, Direct3D clockwise order).
inline const char* kQuadVs = R"(
void VS() {
    vec2 c = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    gl_Position = vec4(c.x * 2.0 - 1.0, 1.0 - c.y * 2.0, 0.0, 1.0);
}
)";

// The colour of constant buffer 0.
inline const char* kColorPs = R"(
layout(std140, binding = 0) uniform Params { vec4 Color; };
layout(location = 0) out vec4 Target;
void PS() { Target = Color; }
)";

inline uint8_t R(uint32_t p) {
    return p & 0xFF;
}
inline uint8_t G(uint32_t p) {
    return (p >> 8) & 0xFF;
}
inline uint8_t B(uint32_t p) {
    return (p >> 16) & 0xFF;
}
inline uint8_t A(uint32_t p) {
    return (p >> 24) & 0xFF;
}
// Packed as the bytes R, G, B, A lie in memory.
constexpr uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16 | uint32_t{a} << 24;
}

class GpuTest : public ::testing::Test {
protected:
    static constexpr uint32_t kSide = 16;
    std::shared_ptr<Device> device;
    std::shared_ptr<Context> context;
    std::shared_ptr<Texture2D> target;
    std::shared_ptr<RenderTargetView> rtv;

    void SetUp() override {
        ASSERT_EQ(S_OK, Device::Create(DriverType::Warp, &device));
        context = device->ImmediateContext();
        target = MakeTexture(kSide, kSide, Format::R8G8B8A8_Unorm,
                             BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
        ASSERT_EQ(S_OK, device->CreateRenderTargetView(target, nullptr, &rtv));
        context->OMSetRenderTargets(1, &rtv);
    }

    std::shared_ptr<Texture2D> MakeTexture(uint32_t w, uint32_t h, Format f, uint32_t bind,
                                           uint32_t mips = 1, uint32_t misc = 0) {
        Texture2DDesc d;
        d.Width = w;
        d.Height = h;
        d.MipLevels = mips;
        d.Format = f;
        d.BindFlags = bind;
        d.MiscFlags = misc;
        std::shared_ptr<Texture2D> t;
        EXPECT_EQ(S_OK, device->CreateTexture2D(d, nullptr, &t));
        return t;
    }

    std::shared_ptr<Buffer> ConstantBuffer(const void* data, uint32_t bytes) {
        BufferDesc d;
        d.ByteWidth = bytes;
        d.BindFlags = BIND_CONSTANT_BUFFER;
        SubresourceData s{data, 0, 0, bytes};
        std::shared_ptr<Buffer> b;
        EXPECT_EQ(S_OK, device->CreateBuffer(d, &s, &b));
        return b;
    }

    std::shared_ptr<Shader> Vs(const char* source) {
        std::shared_ptr<Shader> s;
        std::string log;
        EXPECT_EQ(S_OK, device->CreateVertexShader(source, "VS", &s, &log)) << log;
        return s;
    }
    std::shared_ptr<Shader> Ps(const char* source) {
        std::shared_ptr<Shader> s;
        std::string log;
        EXPECT_EQ(S_OK, device->CreatePixelShader(source, "PS", &s, &log)) << log;
        return s;
    }

    void Clear(float r, float g, float b, float a = 1) {
        const float c[4] = {r, g, b, a};
        context->ClearRenderTargetView(rtv, c);
    }

    // Draws the full quad in a solid colour through the current viewport and states.
    void FillQuad(float r, float g, float b, float a = 1) {
        const float color[4] = {r, g, b, a};
        auto cb = ConstantBuffer(color, sizeof color);
        context->VSSetShader(Vs(kQuadVs));
        context->PSSetShader(Ps(kColorPs));
        context->PSSetConstantBuffers(0, 1, &cb);
        context->IASetPrimitiveTopology(PrimitiveTopology::TriangleStrip);
        EXPECT_EQ(S_OK, context->Draw(4, 0)) << context->LastLog();
    }

    void SetViewport(float x, float y, float w, float h) {
        Viewport vp{x, y, w, h, 0, 1};
        context->RSSetViewports(1, &vp);
    }

    // Every level of a texture, read through a staging copy, rows top first.
    std::vector<std::vector<uint32_t>> ReadLevels(const std::shared_ptr<Texture2D>& t) {
        Texture2DDesc d = t->Desc();
        d.Usage = Usage::Staging;
        d.BindFlags = 0;
        d.MiscFlags = 0;
        d.CPUAccessFlags = CPU_ACCESS_READ;
        std::shared_ptr<Texture2D> staging;
        EXPECT_EQ(S_OK, device->CreateTexture2D(d, nullptr, &staging));
        EXPECT_EQ(S_OK, context->CopyResource(*staging, *t));
        std::vector<std::vector<uint32_t>> levels;
        for (uint32_t l = 0; l < d.MipLevels; ++l) {
            MappedSubresource m;
            EXPECT_EQ(S_OK, context->Map(*staging, l, MapType::Read, 0, &m));
            const uint32_t w = std::max<uint32_t>(1, d.Width >> l);
            const uint32_t h = std::max<uint32_t>(1, d.Height >> l);
            std::vector<uint32_t> px(size_t{w} * h);
            for (uint32_t y = 0; y < h; ++y)
                std::memcpy(px.data() + size_t{y} * w,
                            static_cast<uint8_t*>(m.pData) + size_t{y} * m.RowPitch, w * 4);
            context->Unmap(*staging, l);
            levels.push_back(std::move(px));
        }
        return levels;
    }
    std::vector<uint32_t> Read() { return ReadLevels(target)[0]; }
    uint32_t At(const std::vector<uint32_t>& px, uint32_t x, uint32_t y) {
        return px[size_t{y} * kSide + x];
    }
};

}  // namespace lumora::gpu::test
