// The immediate context of a device, shaped after ID3D11DeviceContext: pipeline state is set
// piece by piece and applied to GL at each draw. One render target at a time; pixel-shader
// resources, samplers and constant buffers up to 14 slots each, vertex-shader constant buffers
// likewise. Calls that are void in Direct3D do nothing on a lost device; the ones that can fail
// here (draw-time program linking, bad arguments) return an HRESULT the caller may ignore.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "gpu/GpuTypes.h"
#include "gpu/Resources.h"

namespace lumora::gpu {

class Context {
public:
    static constexpr uint32_t kSlots = 14;
    ~Context();

    void ClearState();
    void Flush();

    // [SECTION] Output merger and rasteriser
    void OMSetRenderTargets(uint32_t count, const std::shared_ptr<RenderTargetView>* views);
    void OMSetBlendState(const std::shared_ptr<BlendState>& state, const float factor[4],
                         uint32_t sampleMask = 0xFFFFFFFFu);
    void OMSetDepthStencilState(const std::shared_ptr<DepthStencilState>& state,
                                uint32_t stencilRef = 0);
    void RSSetState(const std::shared_ptr<RasterizerState>& state);
    void RSSetViewports(uint32_t count, const Viewport* viewports);
    void RSSetScissorRects(uint32_t count, const Rect* rects);
    // Clears the whole view, whatever the scissor, in the view's encoding (an sRGB view takes
    // linear colours).
    void ClearRenderTargetView(const std::shared_ptr<RenderTargetView>& view, const float color[4]);

    // [SECTION] Input assembler and shaders
    void IASetInputLayout(const std::shared_ptr<InputLayout>& layout);
    void IASetPrimitiveTopology(PrimitiveTopology topology);
    void IASetVertexBuffers(uint32_t startSlot, uint32_t count,
                            const std::shared_ptr<Buffer>* buffers, const uint32_t* strides,
                            const uint32_t* offsets);
    void IASetIndexBuffer(const std::shared_ptr<Buffer>& buffer, Format format, uint32_t offset);
    void VSSetShader(const std::shared_ptr<VertexShader>& shader);
    void PSSetShader(const std::shared_ptr<PixelShader>& shader);
    void VSSetConstantBuffers(uint32_t startSlot, uint32_t count,
                              const std::shared_ptr<Buffer>* buffers);
    void PSSetConstantBuffers(uint32_t startSlot, uint32_t count,
                              const std::shared_ptr<Buffer>* buffers);
    void PSSetShaderResources(uint32_t startSlot, uint32_t count,
                              const std::shared_ptr<ShaderResourceView>* views);
    void PSSetSamplers(uint32_t startSlot, uint32_t count,
                       const std::shared_ptr<SamplerState>* samplers);

    // [SECTION] Drawing
    HRESULT Draw(uint32_t vertexCount, uint32_t startVertex);
    HRESULT DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex);
    // The info log of the last failed program link.
    const std::string& LastLog() const { return lastLog_; }

    // [SECTION] Resource access
    // Staging resources map for reading and writing; dynamic ones for WriteDiscard (buffers
    // also WriteNoOverwrite). A discarded dynamic buffer gets fresh storage (orphaned), so
    // the GPU may still read the old contents.
    HRESULT Map(Resource& resource, uint32_t subresource, MapType type, uint32_t flags,
                MappedSubresource* mapped);
    void Unmap(Resource& resource, uint32_t subresource);
    // Default-usage resources only. box null: the whole subresource. srcBytes bounds the read.
    HRESULT UpdateSubresource(Resource& resource, uint32_t subresource, const Box* box,
                              const void* src, uint32_t rowPitch, uint32_t depthPitch,
                              size_t srcBytes);
    // Same kind, size and level count; the formats must be of one family (RGBA8).
    HRESULT CopyResource(Resource& dst, Resource& src);
    // Fills the smaller levels from the view's most detailed one; through an sRGB view (or a
    // TYPELESS texture) the average is taken in linear light.
    void GenerateMips(const std::shared_ptr<ShaderResourceView>& view);

private:
    friend class Device;
    friend class SwapChain;
    explicit Context(std::shared_ptr<detail::DeviceCore> core);
    HRESULT Apply(bool indexed);
    void BindTextureForEdit(Texture2D& t);

    std::shared_ptr<detail::DeviceCore> core_;
    uint32_t vao_ = 0;
    uint32_t readFbo_ = 0, drawFbo_ = 0;  // scratch framebuffers for copies

    std::shared_ptr<RenderTargetView> target_;
    std::shared_ptr<BlendState> blend_;
    float blendFactor_[4] = {1, 1, 1, 1};
    std::shared_ptr<DepthStencilState> depth_;
    std::shared_ptr<RasterizerState> raster_;
    Viewport viewport_{};
    bool hasViewport_ = false;
    Rect scissor_{};
    std::shared_ptr<InputLayout> layout_;
    PrimitiveTopology topology_ = PrimitiveTopology::Undefined;
    std::array<std::shared_ptr<Buffer>, 16> vertexBuffers_;
    std::array<uint32_t, 16> strides_{}, offsets_{};
    std::shared_ptr<Buffer> indexBuffer_;
    Format indexFormat_ = Format::Unknown;
    uint32_t indexOffset_ = 0;
    std::shared_ptr<Shader> vs_, ps_;
    std::array<std::shared_ptr<Buffer>, kSlots> vsConstants_, psConstants_;
    std::array<std::shared_ptr<ShaderResourceView>, kSlots> psViews_;
    std::array<std::shared_ptr<SamplerState>, kSlots> psSamplers_;
    // What the VAO was last set up for, so unchanged input state costs nothing.
    bool inputDirty_ = true;
    uint32_t enabledAttributes_ = 0;
    uint32_t boundUnits_ = 0;  // texture units a draw left a texture on
    std::pair<uint64_t, uint64_t> lastProgram_{0, 0};
    std::string lastLog_;
};

}  // namespace lumora::gpu
