// The GPU layer draws as Direct3D 11 would: checked by read-back pixels on a surfaceless
// device (no window system needed).
#include <cmath>
#include <thread>

#include "GpuTestSupport.h"

namespace lumora::gpu::test {
namespace {

TEST_F(GpuTest, ClearFillsTheWholeTargetWhateverTheScissor) {
    RasterizerDesc rd;
    rd.ScissorEnable = true;
    std::shared_ptr<RasterizerState> rs;
    ASSERT_EQ(S_OK, device->CreateRasterizerState(rd, &rs));
    context->RSSetState(rs);
    Rect r{0, 0, 2, 2};
    context->RSSetScissorRects(1, &r);
    Clear(1, 0, 0);
    for (uint32_t p : Read())
        ASSERT_EQ(Rgba(255, 0, 0), p);
}

// Viewport and scissor rectangles count from the top-left corner, like gl_FragCoord.
TEST_F(GpuTest, ViewportAndScissorUseTheTopLeftOrigin) {
    Clear(0, 0, 1);
    SetViewport(0, 0, 8, 4);
    FillQuad(1, 0, 0);
    auto px = Read();
    EXPECT_EQ(Rgba(255, 0, 0), At(px, 0, 0));
    EXPECT_EQ(Rgba(255, 0, 0), At(px, 7, 3));
    EXPECT_EQ(Rgba(0, 0, 255), At(px, 8, 0));
    EXPECT_EQ(Rgba(0, 0, 255), At(px, 0, 4));

    RasterizerDesc rd;
    rd.ScissorEnable = true;
    std::shared_ptr<RasterizerState> rs;
    ASSERT_EQ(S_OK, device->CreateRasterizerState(rd, &rs));
    context->RSSetState(rs);
    Rect r{12, 0, 16, 2};
    context->RSSetScissorRects(1, &r);
    SetViewport(0, 0, kSide, kSide);
    FillQuad(0, 1, 0);
    px = Read();
    EXPECT_EQ(Rgba(0, 255, 0), At(px, 12, 0));
    EXPECT_EQ(Rgba(0, 255, 0), At(px, 15, 1));
    EXPECT_EQ(Rgba(0, 0, 255), At(px, 15, 2));
    EXPECT_EQ(Rgba(255, 0, 0), At(px, 0, 0));
}

TEST_F(GpuTest, FragCoordCountsRowsFromTheTop) {
    Clear(0, 0, 0);
    context->VSSetShader(Vs(kQuadVs));
    context->PSSetShader(Ps(R"(
layout(location = 0) out vec4 Target;
void PS() { Target = gl_FragCoord.y < 4.0 ? vec4(1, 0, 0, 1) : vec4(0, 0, 1, 1); }
)"));
    context->IASetPrimitiveTopology(PrimitiveTopology::TriangleStrip);
    ASSERT_EQ(S_OK, context->Draw(4, 0));
    auto px = Read();
    EXPECT_EQ(Rgba(255, 0, 0), At(px, 5, 3));
    EXPECT_EQ(Rgba(0, 0, 255), At(px, 5, 4));
}

// Drawn without vertex buffer and with the default rasteriser state, which culls
// counter-clockwise triangles: the quad in clockwise order shows, the mirrored one does not.
TEST_F(GpuTest, DrawWithoutVertexBufferKeepsDirect3DWinding) {
    struct Case {
        const char* vs;
        bool shown;
    } cases[] = {
        {kQuadVs, true},
        {R"(
void VS() {
    vec2 c = vec2(float(gl_VertexID >> 1), float(gl_VertexID & 1));
    gl_Position = vec4(c.x * 2.0 - 1.0, 1.0 - c.y * 2.0, 0.0, 1.0);
}
)",
         false},
    };
    for (const Case& c : cases) {
        Clear(0, 0, 0);
        const float color[4] = {1, 1, 0, 1};
        auto cb = ConstantBuffer(color, sizeof color);
        context->VSSetShader(Vs(c.vs));
        context->PSSetShader(Ps(kColorPs));
        context->PSSetConstantBuffers(0, 1, &cb);
        context->IASetPrimitiveTopology(PrimitiveTopology::TriangleStrip);
        ASSERT_EQ(S_OK, context->Draw(4, 0));
        EXPECT_EQ(c.shown ? Rgba(255, 255, 0) : Rgba(0, 0, 0), At(Read(), 8, 8));
    }
}

TEST_F(GpuTest, IndexedDrawAddsTheBaseVertex) {
    struct Vertex {
        float x, y;
        uint32_t color;
    };
    // Four decoys, then the left half of the target in green.
    const Vertex vertices[] = {
        {-1, 1, Rgba(255, 0, 0)},  {1, 1, Rgba(255, 0, 0)},  {-1, -1, Rgba(255, 0, 0)},
        {1, -1, Rgba(255, 0, 0)},  {-1, 1, Rgba(0, 255, 0)}, {0, 1, Rgba(0, 255, 0)},
        {-1, -1, Rgba(0, 255, 0)}, {0, -1, Rgba(0, 255, 0)},
    };
    const uint16_t indices[] = {0, 1, 2, 2, 1, 3};
    BufferDesc vd;
    vd.ByteWidth = sizeof vertices;
    vd.Usage = Usage::Immutable;
    vd.BindFlags = BIND_VERTEX_BUFFER;
    SubresourceData vs{vertices, 0, 0, sizeof vertices};
    std::shared_ptr<Buffer> vb, ib;
    ASSERT_EQ(S_OK, device->CreateBuffer(vd, &vs, &vb));
    BufferDesc id;
    id.ByteWidth = sizeof indices;
    id.BindFlags = BIND_INDEX_BUFFER;
    SubresourceData is{indices, 0, 0, sizeof indices};
    ASSERT_EQ(S_OK, device->CreateBuffer(id, &is, &ib));
    auto shader = Vs(R"(
in vec2 POSITION;
in vec4 COLOR;
out vec4 vColor;
void VS() { gl_Position = vec4(POSITION, 0.0, 1.0); vColor = COLOR; }
)");
    const InputElementDesc elements[] = {
        {"POSITION", 0, Format::R32G32_Float, 0, 0},
        {"COLOR", 0, Format::R8G8B8A8_Unorm, 0, APPEND_ALIGNED_ELEMENT},
    };
    std::shared_ptr<InputLayout> layout;
    ASSERT_EQ(S_OK, device->CreateInputLayout(elements, 2, shader, &layout));
    const uint32_t stride = sizeof(Vertex), offset = 0;
    Clear(0, 0, 0);
    context->IASetInputLayout(layout);
    context->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    context->IASetIndexBuffer(ib, Format::R16_Uint, 0);
    context->IASetPrimitiveTopology(PrimitiveTopology::TriangleList);
    context->VSSetShader(shader);
    context->PSSetShader(Ps(R"(
in vec4 vColor;
layout(location = 0) out vec4 Target;
void PS() { Target = vColor; }
)"));
    ASSERT_EQ(S_OK, context->DrawIndexed(6, 0, 4)) << context->LastLog();
    auto px = Read();
    EXPECT_EQ(Rgba(0, 255, 0), At(px, 0, 0));
    EXPECT_EQ(Rgba(0, 255, 0), At(px, 7, 15));
    EXPECT_EQ(Rgba(0, 0, 0), At(px, 8, 0));
}

TEST_F(GpuTest, AlphaBlendingMixesWithTheTarget) {
    BlendDesc bd;
    bd.RenderTarget[0].BlendEnable = true;
    bd.RenderTarget[0].SrcBlend = Blend::SrcAlpha;
    bd.RenderTarget[0].DestBlend = Blend::InvSrcAlpha;
    bd.RenderTarget[0].SrcBlendAlpha = Blend::One;
    bd.RenderTarget[0].DestBlendAlpha = Blend::InvSrcAlpha;
    std::shared_ptr<BlendState> bs;
    ASSERT_EQ(S_OK, device->CreateBlendState(bd, &bs));
    context->OMSetBlendState(bs, nullptr);
    Clear(0, 0, 1);
    FillQuad(1, 0, 0, 0.5f);
    const uint32_t p = At(Read(), 3, 3);
    EXPECT_NEAR(128, R(p), 1);
    EXPECT_EQ(0, G(p));
    EXPECT_NEAR(128, B(p), 1);
}

// A row_major matrix in a std140 block multiplies a row vector as HLSL's mul(v, M): the
// translation sits in the last row.
TEST_F(GpuTest, RowMajorConstantBufferMatchesDirect3DLayout) {
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, -1, 0, 1};
    auto cb = ConstantBuffer(m, sizeof m);
    Clear(0, 0, 0);
    context->VSSetShader(Vs(R"(
layout(std140, binding = 0, row_major) uniform Transform { mat4 M; };
void VS() {
    vec2 c = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    gl_Position = vec4(c.x - 1.0, 1.0 - c.y, 0.0, 1.0) * M;
}
)"));
    const float white[4] = {1, 1, 1, 1};
    auto color = ConstantBuffer(white, sizeof white);
    context->VSSetConstantBuffers(0, 1, &cb);
    context->PSSetConstantBuffers(0, 1, &color);
    context->PSSetShader(Ps(kColorPs));
    context->IASetPrimitiveTopology(PrimitiveTopology::TriangleStrip);
    ASSERT_EQ(S_OK, context->Draw(4, 0)) << context->LastLog();
    auto px = Read();
    EXPECT_EQ(Rgba(255, 255, 255), At(px, 12, 12));
    EXPECT_EQ(Rgba(0, 0, 0), At(px, 3, 3));
}

// One TYPELESS texture read through both views: the UNORM view gives the stored byte, the
// sRGB view the decoded linear value. With and without a sampler bound.
TEST_F(GpuTest, SrgbAndRawViewsOfOneTexture) {
    Texture2DDesc d;
    d.Width = 1;
    d.Height = 1;
    d.Format = Format::R8G8B8A8_Typeless;
    d.BindFlags = BIND_SHADER_RESOURCE;
    const uint32_t stored = Rgba(188, 188, 188);
    SubresourceData s{&stored, 4, 0, 4};
    std::shared_ptr<Texture2D> tex;
    ASSERT_EQ(S_OK, device->CreateTexture2D(d, &s, &tex));
    std::shared_ptr<ShaderResourceView> raw, srgb;
    ShaderResourceViewDesc vd;
    vd.Format = Format::R8G8B8A8_Unorm;
    ASSERT_EQ(S_OK, device->CreateShaderResourceView(tex, &vd, &raw));
    vd.Format = Format::R8G8B8A8_Unorm_Srgb;
    ASSERT_EQ(S_OK, device->CreateShaderResourceView(tex, &vd, &srgb));
    std::shared_ptr<SamplerState> point;
    SamplerDesc sd;
    sd.Filter = Filter::MinMagMipPoint;
    ASSERT_EQ(S_OK, device->CreateSamplerState(sd, &point));
    context->VSSetShader(Vs(kQuadVs));
    context->PSSetShader(Ps(R"(
layout(binding = 0) uniform sampler2D Image;
layout(location = 0) out vec4 Target;
void PS() { Target = texture(Image, vec2(0.5)); }
)"));
    context->IASetPrimitiveTopology(PrimitiveTopology::TriangleStrip);
    for (bool withSampler : {true, false}) {
        context->PSSetSamplers(0, 1, withSampler ? &point : nullptr);
        // Alternate, so each bind has to switch the decoding.
        for (int round = 0; round < 2; ++round) {
            context->PSSetShaderResources(0, 1, &raw);
            ASSERT_EQ(S_OK, context->Draw(4, 0));
            EXPECT_EQ(188, R(At(Read(), 0, 0))) << "raw, sampler " << withSampler;
            context->PSSetShaderResources(0, 1, &srgb);
            ASSERT_EQ(S_OK, context->Draw(4, 0));
            EXPECT_NEAR(128, R(At(Read(), 0, 0)), 1) << "srgb, sampler " << withSampler;
        }
    }
}

// A 2 x 2 black and white checker averages to half the light: 0.5 linear is 187.5 in sRGB.
TEST_F(GpuTest, MipsThroughTheSrgbViewAverageInLinearLight) {
    auto tex =
        MakeTexture(2, 2, Format::R8G8B8A8_Typeless, BIND_SHADER_RESOURCE | BIND_RENDER_TARGET, 0,
                    RESOURCE_MISC_GENERATE_MIPS);
    ASSERT_EQ(2u, tex->Desc().MipLevels);
    const uint32_t checker[4] = {Rgba(0, 0, 0), Rgba(255, 255, 255), Rgba(255, 255, 255),
                                 Rgba(0, 0, 0)};
    ASSERT_EQ(S_OK, context->UpdateSubresource(*tex, 0, nullptr, checker, 8, 0, sizeof checker));
    ShaderResourceViewDesc vd;
    vd.Format = Format::R8G8B8A8_Unorm_Srgb;
    std::shared_ptr<ShaderResourceView> srgb;
    ASSERT_EQ(S_OK, device->CreateShaderResourceView(tex, &vd, &srgb));
    context->GenerateMips(srgb);
    auto levels = ReadLevels(tex);
    EXPECT_EQ(Rgba(0, 0, 0), levels[0][0]) << "level 0 stays as stored";
    const uint8_t r = R(levels[1][0]);
    EXPECT_TRUE(r == 187 || r == 188) << int(r);
    EXPECT_EQ(255, A(levels[1][0]));
}

// Staging copies and uploads keep rows top first: what UpdateSubresource wrote as row 0 and
// what a viewport at y 0 drew both come back as the first row.
TEST_F(GpuTest, StagingRowsComeBackTopFirst) {
    Clear(0, 0, 1);
    SetViewport(0, 0, kSide, 1);
    FillQuad(1, 0, 0);
    auto px = Read();
    EXPECT_EQ(Rgba(255, 0, 0), At(px, 4, 0));
    EXPECT_EQ(Rgba(0, 0, 255), At(px, 4, 1));

    // Odd pitch and a box: only the box changes.
    std::vector<uint8_t> rows(3 * 10 + 8, 0);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<uint8_t>(i);
    Box box{2, 5, 0, 4, 9, 1};
    ASSERT_EQ(S_OK, context->UpdateSubresource(*target, 0, &box, rows.data(), 10, 0, rows.size()));
    px = Read();
    for (uint32_t y = 5; y < 9; ++y) {
        uint32_t expected;
        std::memcpy(&expected, rows.data() + (y - 5) * 10, 4);
        EXPECT_EQ(expected, At(px, 2, y)) << y;
    }
    EXPECT_EQ(Rgba(0, 0, 255), At(px, 4, 5));
}

// A dynamic buffer mapped with discard gets new storage: the draw before the second map still
// uses the first colour.
TEST_F(GpuTest, DiscardedDynamicBufferKeepsEarlierDrawsIntact) {
    BufferDesc d;
    d.ByteWidth = 16;
    d.Usage = Usage::Dynamic;
    d.BindFlags = BIND_CONSTANT_BUFFER;
    d.CPUAccessFlags = CPU_ACCESS_WRITE;
    std::shared_ptr<Buffer> cb;
    ASSERT_EQ(S_OK, device->CreateBuffer(d, nullptr, &cb));
    context->VSSetShader(Vs(kQuadVs));
    context->PSSetShader(Ps(kColorPs));
    context->PSSetConstantBuffers(0, 1, &cb);
    context->IASetPrimitiveTopology(PrimitiveTopology::TriangleStrip);
    Clear(0, 0, 0);
    const float colors[2][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}};
    for (int i = 0; i < 2; ++i) {
        MappedSubresource m;
        ASSERT_EQ(S_OK, context->Map(*cb, 0, MapType::WriteDiscard, 0, &m));
        std::memcpy(m.pData, colors[i], 16);
        context->Unmap(*cb, 0);
        SetViewport(i * 8.0f, 0, 8, kSide);
        ASSERT_EQ(S_OK, context->Draw(4, 0));
    }
    auto px = Read();
    EXPECT_EQ(Rgba(255, 0, 0), At(px, 2, 2));
    EXPECT_EQ(Rgba(0, 255, 0), At(px, 12, 2));
}

TEST_F(GpuTest, CopiesBetweenGpuTexturesAndBuffers) {
    Clear(0.0f, 1.0f, 0.0f);
    auto copy = MakeTexture(kSide, kSide, Format::R8G8B8A8_Unorm, BIND_SHADER_RESOURCE);
    ASSERT_EQ(S_OK, context->CopyResource(*copy, *target));
    EXPECT_EQ(Rgba(0, 255, 0), ReadLevels(copy)[0][17]);

    const uint32_t words[4] = {1, 2, 3, 4};
    BufferDesc gd;
    gd.ByteWidth = 16;
    gd.BindFlags = BIND_VERTEX_BUFFER;
    SubresourceData s{words, 0, 0, 16};
    std::shared_ptr<Buffer> gpu, gpu2, staging;
    ASSERT_EQ(S_OK, device->CreateBuffer(gd, &s, &gpu));
    ASSERT_EQ(S_OK, device->CreateBuffer(gd, nullptr, &gpu2));
    BufferDesc sd;
    sd.ByteWidth = 16;
    sd.Usage = Usage::Staging;
    sd.CPUAccessFlags = CPU_ACCESS_READ;
    ASSERT_EQ(S_OK, device->CreateBuffer(sd, nullptr, &staging));
    ASSERT_EQ(S_OK, context->CopyResource(*gpu2, *gpu));
    ASSERT_EQ(S_OK, context->CopyResource(*staging, *gpu2));
    MappedSubresource m;
    ASSERT_EQ(S_OK, context->Map(*staging, 0, MapType::Read, 0, &m));
    EXPECT_EQ(0, std::memcmp(m.pData, words, 16));
    EXPECT_EQ(DXGI_ERROR_INVALID_CALL, context->Map(*staging, 0, MapType::Read, 0, &m))
        << "a second map of a mapped resource";
    context->Unmap(*staging, 0);
}

// The device made on a worker thread is let go there, so this thread can draw with it.
TEST(GpuDeviceThreads, WorkersDeviceServesTheMainThread) {
    std::shared_ptr<Device> device;
    HRESULT hr = E_FAIL;
    std::thread worker([&] { hr = Device::Create(DriverType::Hardware, &device); });
    worker.join();
    ASSERT_EQ(S_OK, hr);
    EXPECT_FALSE(device->AdapterName().empty());
    EXPECT_EQ(0xB000, device->FeatureLevel());
    Texture2DDesc d;
    d.Width = 4;
    d.Height = 4;
    d.BindFlags = BIND_RENDER_TARGET;
    std::shared_ptr<Texture2D> t;
    ASSERT_EQ(S_OK, device->CreateTexture2D(d, nullptr, &t));
    std::shared_ptr<RenderTargetView> v;
    ASSERT_EQ(S_OK, device->CreateRenderTargetView(t, nullptr, &v));
    const float c[4] = {1, 0, 1, 1};
    device->ImmediateContext()->ClearRenderTargetView(v, c);
    d.BindFlags = 0;
    d.Usage = Usage::Staging;
    d.CPUAccessFlags = CPU_ACCESS_READ;
    std::shared_ptr<Texture2D> s;
    ASSERT_EQ(S_OK, device->CreateTexture2D(d, nullptr, &s));
    ASSERT_EQ(S_OK, device->ImmediateContext()->CopyResource(*s, *t));
    MappedSubresource m;
    ASSERT_EQ(S_OK, device->ImmediateContext()->Map(*s, 0, MapType::Read, 0, &m));
    EXPECT_EQ(Rgba(255, 0, 255), *static_cast<uint32_t*>(m.pData));
    device->ImmediateContext()->Unmap(*s, 0);
}

}  // namespace
}  // namespace lumora::gpu::test
