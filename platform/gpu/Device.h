// A GPU device: one OpenGL 3.3 core context (robust, lose context on reset, no config) on the
// process's EGL display, shaped after ID3D11Device. Creation calls return HRESULTs and fill an
// out pointer. A device is used by one thread at a time: each call makes its context current
// on the calling thread when it is not, and Create lets go of it on the creating thread, so a
// device made on a worker serves the thread that uses it next.
#pragma once

#include <memory>
#include <string>

#include "gpu/GpuTypes.h"
#include "gpu/Resources.h"

namespace lumora::gpu {

class Context;

class Device {
public:
    // Both driver types make the same device (the system's GL driver); the type is recorded.
    static HRESULT Create(DriverType type, std::shared_ptr<Device>* device);
    ~Device();

    // Textures: RGBA8 (UNORM, UNORM_SRGB or TYPELESS), 1 to 16384 texels a side, one array
    // slice, one sample. initial: one entry per mip level (required for immutable textures).
    HRESULT CreateTexture2D(const Texture2DDesc& desc, const SubresourceData* initial,
                            std::shared_ptr<Texture2D>* texture);
    HRESULT CreateBuffer(const BufferDesc& desc, const SubresourceData* initial,
                         std::shared_ptr<Buffer>* buffer);
    // desc null: the texture's own format (refused for TYPELESS) and all its levels.
    HRESULT CreateShaderResourceView(const std::shared_ptr<Texture2D>& texture,
                                     const ShaderResourceViewDesc* desc,
                                     std::shared_ptr<ShaderResourceView>* view);
    HRESULT CreateRenderTargetView(const std::shared_ptr<Texture2D>& texture,
                                   const RenderTargetViewDesc* desc,
                                   std::shared_ptr<RenderTargetView>* view);
    HRESULT CreateBlendState(const BlendDesc& desc, std::shared_ptr<BlendState>* state);
    HRESULT CreateRasterizerState(const RasterizerDesc& desc,
                                  std::shared_ptr<RasterizerState>* state);
    HRESULT CreateDepthStencilState(const DepthStencilDesc& desc,
                                    std::shared_ptr<DepthStencilState>* state);
    HRESULT CreateSamplerState(const SamplerDesc& desc, std::shared_ptr<SamplerState>* state);

    // Shaders are GLSL 330 core bodies without a #version line; the layer puts the version and
    // GL_ARB_shading_language_420pack (for layout(binding = n)) in front and a main() behind
    // that calls the entry function. A vertex entry writes gl_Position in Direct3D's clip space;
    // main() then negates its y, which with row 0 of every render target on top keeps
    // Direct3D's top-left origin. Constant buffers are std140 uniform blocks (declare matrices
    // row_major) bound with layout(binding = slot); a sampler2D at binding n reads shader
    // resource slot n with sampler slot n. On failure: E_FAIL and the compiler's log.
    HRESULT CreateVertexShader(const std::string& source, const std::string& entry,
                               std::shared_ptr<VertexShader>* shader, std::string* log = nullptr);
    HRESULT CreatePixelShader(const std::string& source, const std::string& entry,
                              std::shared_ptr<PixelShader>* shader, std::string* log = nullptr);
    HRESULT CreateInputLayout(const InputElementDesc* elements, uint32_t count,
                              const std::shared_ptr<VertexShader>& shader,
                              std::shared_ptr<InputLayout>* layout);

    void GetImmediateContext(std::shared_ptr<Context>* context) const { *context = context_; }
    const std::shared_ptr<Context>& ImmediateContext() const { return context_; }

    // S_OK while healthy; else the loss code: DXGI_ERROR_DEVICE_HUNG when the driver blames
    // this context for a reset, DXGI_ERROR_DEVICE_RESET when it was innocent,
    // DXGI_ERROR_DEVICE_REMOVED otherwise.
    HRESULT GetDeviceRemovedReason();
    // For tests: the device behaves as lost with hr from now on; every call fails with it.
    void InjectLoss(HRESULT hr);

    const std::string& AdapterName() const { return adapter_; }  // GL_RENDERER
    int32_t FeatureLevel() const { return FEATURE_LEVEL_11_0; }
    // The largest texture side this driver takes (GL_MAX_TEXTURE_SIZE), never above 16384.
    // Some drivers stop below 16384; callers check against this before making a texture.
    uint32_t MaxTextureSide() const { return maxTextureSide_; }
    DriverType Type() const { return type_; }
    // Releases the context from the calling thread (when current here), so another thread
    // can use the device.
    void LetGo();

private:
    Device() = default;
    HRESULT CreateShader(bool vertex, const std::string& source, const std::string& entry,
                         std::shared_ptr<Shader>* shader, std::string* log);
    std::shared_ptr<detail::DeviceCore> core_;
    std::shared_ptr<Context> context_;
    std::string adapter_;
    DriverType type_ = DriverType::Hardware;
    uint32_t maxTextureSide_ = 16384;
    friend class SwapChain;
};

}  // namespace lumora::gpu
