// Bad input gets a clear result code and nothing else happens; a lost device fails every call
// with its loss code.
#include <functional>

#include "GpuTestSupport.h"

namespace lumora::gpu::test {
namespace {

TEST_F(GpuTest, BadTextureDescriptionsAndDataAreRefused) {
    std::vector<uint8_t> rows(4 * 4 * 4);
    struct Case {
        const char* what;
        std::function<void(Texture2DDesc&, SubresourceData&)> change;
        bool withData;
    } cases[] = {
        {"zero width", [](Texture2DDesc& d, SubresourceData&) { d.Width = 0; }, false},
        {"zero height", [](Texture2DDesc& d, SubresourceData&) { d.Height = 0; }, false},
        {"wider than 16384", [](Texture2DDesc& d, SubresourceData&) { d.Width = 16385; }, false},
        {"taller than 16384", [](Texture2DDesc& d, SubresourceData&) { d.Height = 16385; }, false},
        {"an array", [](Texture2DDesc& d, SubresourceData&) { d.ArraySize = 2; }, false},
        {"multisampled", [](Texture2DDesc& d, SubresourceData&) { d.SampleDesc.Count = 4; }, false},
        {"not RGBA8", [](Texture2DDesc& d, SubresourceData&) { d.Format = Format::R32_Float; },
         false},
        {"more levels than the chain", [](Texture2DDesc& d, SubresourceData&) { d.MipLevels = 4; },
         false},
        {"immutable without data",
         [](Texture2DDesc& d, SubresourceData&) { d.Usage = Usage::Immutable; }, false},
        {"staging bound as a target",
         [](Texture2DDesc& d, SubresourceData&) {
             d.Usage = Usage::Staging;
             d.CPUAccessFlags = CPU_ACCESS_READ;
         },
         false},
        {"mips generated without target binding",
         [](Texture2DDesc& d, SubresourceData&) {
             d.BindFlags = BIND_SHADER_RESOURCE;
             d.MiscFlags = RESOURCE_MISC_GENERATE_MIPS;
         },
         false},
        {"short data", [](Texture2DDesc&, SubresourceData& s) { s.SysMemBytes = 63; }, true},
        {"pitch below a row", [](Texture2DDesc&, SubresourceData& s) { s.SysMemPitch = 12; }, true},
        {"no pixels", [](Texture2DDesc&, SubresourceData& s) { s.pSysMem = nullptr; }, true},
    };
    for (const Case& c : cases) {
        Texture2DDesc d;
        d.Width = 4;
        d.Height = 4;
        d.BindFlags = BIND_SHADER_RESOURCE | BIND_RENDER_TARGET;
        SubresourceData s{rows.data(), 16, 0, rows.size()};
        c.change(d, s);
        std::shared_ptr<Texture2D> t;
        EXPECT_EQ(E_INVALIDARG, device->CreateTexture2D(d, c.withData ? &s : nullptr, &t))
            << c.what;
        EXPECT_FALSE(t) << c.what;
    }
}

TEST_F(GpuTest, BadBuffersViewsAndUpdatesAreRefused) {
    std::shared_ptr<Buffer> b;
    BufferDesc d;
    d.BindFlags = BIND_CONSTANT_BUFFER;
    d.ByteWidth = 20;
    EXPECT_EQ(E_INVALIDARG, device->CreateBuffer(d, nullptr, &b)) << "constant buffer of 20";
    d.ByteWidth = 0;
    EXPECT_EQ(E_INVALIDARG, device->CreateBuffer(d, nullptr, &b)) << "empty buffer";
    d.ByteWidth = 32;
    const float data[4] = {};
    SubresourceData s{data, 0, 0, sizeof data};
    EXPECT_EQ(E_INVALIDARG, device->CreateBuffer(d, &s, &b)) << "16 bytes for 32";

    auto typeless = MakeTexture(4, 4, Format::R8G8B8A8_Typeless, BIND_SHADER_RESOURCE);
    std::shared_ptr<ShaderResourceView> srv;
    EXPECT_EQ(E_INVALIDARG, device->CreateShaderResourceView(typeless, nullptr, &srv))
        << "a TYPELESS texture needs a view format";
    ShaderResourceViewDesc vd;
    vd.Format = Format::R8G8B8A8_Unorm_Srgb;
    EXPECT_EQ(E_INVALIDARG, device->CreateShaderResourceView(target, &vd, &srv))
        << "UNORM storage has no sRGB view";
    std::shared_ptr<RenderTargetView> rtv2;
    EXPECT_EQ(E_INVALIDARG, device->CreateRenderTargetView(typeless, nullptr, &rtv2))
        << "not bound as a render target";

    std::vector<uint8_t> rows(kSide * kSide * 4);
    EXPECT_EQ(E_INVALIDARG, context->UpdateSubresource(*target, 0, nullptr, rows.data(), kSide * 4,
                                                       0, rows.size() - 1))
        << "one byte short";
    Box outside{10, 10, 0, 17, 12, 1};
    EXPECT_EQ(E_INVALIDARG, context->UpdateSubresource(*target, 0, &outside, rows.data(), kSide * 4,
                                                       0, rows.size()))
        << "a box past the edge";
    MappedSubresource m;
    EXPECT_EQ(E_INVALIDARG, context->Map(*target, 0, MapType::Read, 0, &m))
        << "a default texture does not map";
}

TEST_F(GpuTest, BrokenShadersFailWithTheCompilerLog) {
    std::shared_ptr<Shader> s;
    std::string log;
    EXPECT_EQ(E_FAIL, device->CreatePixelShader("void PS() { nonsense; }", "PS", &s, &log));
    EXPECT_FALSE(s);
    EXPECT_NE(std::string::npos, log.find("nonsense")) << log;
    EXPECT_EQ(E_INVALIDARG, device->CreateVertexShader("void main() {}", "main", &s, &log));

    // Each stage compiles, but the pair does not link: the draw reports it with the log.
    context->VSSetShader(
        Vs("out vec4 vColor;\nvoid VS() { gl_Position = vec4(0); vColor = "
           "vec4(1); }\n"));
    context->PSSetShader(
        Ps("in vec3 vColor;\nlayout(location = 0) out vec4 Target;\nvoid PS() "
           "{ Target = vec4(vColor, 1); }\n"));
    EXPECT_EQ(E_FAIL, context->Draw(3, 0));
    EXPECT_FALSE(context->LastLog().empty());
}

TEST_F(GpuTest, InjectedLossFailsEveryCallWithItsCode) {
    BufferDesc sd;
    sd.ByteWidth = 16;
    sd.Usage = Usage::Staging;
    sd.CPUAccessFlags = CPU_ACCESS_READ;
    std::shared_ptr<Buffer> staging;
    ASSERT_EQ(S_OK, device->CreateBuffer(sd, nullptr, &staging));
    FillQuad(1, 0, 0);
    ASSERT_EQ(S_OK, device->GetDeviceRemovedReason());

    device->InjectLoss(DXGI_ERROR_DEVICE_HUNG);
    EXPECT_EQ(DXGI_ERROR_DEVICE_HUNG, device->GetDeviceRemovedReason());
    std::shared_ptr<Texture2D> t;
    Texture2DDesc d;
    d.Width = d.Height = 4;
    EXPECT_EQ(DXGI_ERROR_DEVICE_HUNG, device->CreateTexture2D(d, nullptr, &t));
    std::shared_ptr<Buffer> b;
    EXPECT_EQ(DXGI_ERROR_DEVICE_HUNG, device->CreateBuffer(sd, nullptr, &b));
    std::shared_ptr<Shader> s;
    EXPECT_EQ(DXGI_ERROR_DEVICE_HUNG, device->CreatePixelShader(kColorPs, "PS", &s));
    EXPECT_EQ(DXGI_ERROR_DEVICE_HUNG, context->Draw(4, 0));
    MappedSubresource m;
    EXPECT_EQ(DXGI_ERROR_DEVICE_HUNG, context->Map(*staging, 0, MapType::Read, 0, &m));
    EXPECT_EQ(DXGI_ERROR_DEVICE_HUNG, context->CopyResource(*target, *target));
    const uint32_t px = 0;
    EXPECT_EQ(DXGI_ERROR_DEVICE_HUNG,
              context->UpdateSubresource(*target, 0, nullptr, &px, 4, 0, 4));
    // A lost device is still released cleanly, objects first or last.
    target.reset();
    rtv.reset();
    context->ClearState();
}

}  // namespace
}  // namespace lumora::gpu::test
