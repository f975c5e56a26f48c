// The objects a device makes: resources (textures, buffers), views, states, shaders and input
// layouts. Each is held by std::shared_ptr as a Direct3D object is held by a reference, and keeps
// its device alive; binding one to the context keeps it alive while bound. GL names live here
// as plain integers so that callers never see GL headers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpu/GpuTypes.h"

namespace lumora::gpu {

namespace detail {
struct DeviceCore;
}
// [SECTION] Resources
enum class ResourceDimension : uint32_t { Buffer = 1, Texture2D = 3 };

class Resource {
public:
    virtual ~Resource() = default;
    virtual ResourceDimension Dimension() const = 0;

    // Layer-internal state: only platform/gpu reads or writes what follows.
    explicit Resource(std::shared_ptr<detail::DeviceCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::DeviceCore> core_;
    int32_t mapped_ = -1;  // the mapped subresource, -1 when none
    MapType mapType_ = MapType::Read;
};

class Texture2D final : public Resource {
public:
    ~Texture2D() override;
    ResourceDimension Dimension() const override { return ResourceDimension::Texture2D; }
    void GetDesc(Texture2DDesc* desc) const { *desc = desc_; }
    const Texture2DDesc& Desc() const { return desc_; }

    // Layer-internal state: only platform/gpu reads or writes what follows.
    Texture2D(std::shared_ptr<detail::DeviceCore> core, const Texture2DDesc& desc)
        : Resource(std::move(core)), desc_(desc) {}
    Texture2DDesc desc_;  // MipLevels resolved (never 0)
    uint32_t name_ = 0;   // GL texture; 0 for staging textures
    bool srgbStorage_ = false;
    // Staging: every mip level in CPU memory, rows top first. Dynamic: the level being written.
    std::vector<std::vector<uint8_t>> cpu_;
    // GL parameters last set, so binding another view changes only what differs.
    int32_t baseLevel_ = -1, maxLevel_ = -1, decode_ = -1;
};

class Buffer final : public Resource {
public:
    ~Buffer() override;
    ResourceDimension Dimension() const override { return ResourceDimension::Buffer; }
    void GetDesc(BufferDesc* desc) const { *desc = desc_; }
    const BufferDesc& Desc() const { return desc_; }

    // Layer-internal state: only platform/gpu reads or writes what follows.
    Buffer(std::shared_ptr<detail::DeviceCore> core, const BufferDesc& desc)
        : Resource(std::move(core)), desc_(desc) {}
    BufferDesc desc_;
    uint32_t name_ = 0;  // GL buffer; 0 for staging buffers
    // Staging: the buffer's memory. Dynamic: the copy a map writes and Unmap sends.
    std::vector<uint8_t> cpu_;
};

// [SECTION] Views
class ShaderResourceView {
public:
    const std::shared_ptr<Texture2D>& Texture() const { return texture_; }
    const ShaderResourceViewDesc& Desc() const { return desc_; }

    // Layer-internal state: only platform/gpu reads or writes what follows.
    std::shared_ptr<Texture2D> texture_;
    ShaderResourceViewDesc desc_;  // format and mip range resolved
};

class RenderTargetView {
public:
    ~RenderTargetView();
    const std::shared_ptr<Texture2D>& Texture() const { return texture_; }
    const RenderTargetViewDesc& Desc() const { return desc_; }

    // Layer-internal state: only platform/gpu reads or writes what follows.
    std::shared_ptr<Texture2D> texture_;
    RenderTargetViewDesc desc_;
    uint32_t framebuffer_ = 0;  // GL framebuffer with the mip level attached
    uint32_t width_ = 0, height_ = 0;
};

// [SECTION] States
class BlendState {
public:
    const BlendDesc& Desc() const { return desc_; }

    // Layer-internal state: only platform/gpu reads or writes what follows.
    BlendDesc desc_;
};

class RasterizerState {
public:
    const RasterizerDesc& Desc() const { return desc_; }

    // Layer-internal state: only platform/gpu reads or writes what follows.
    RasterizerDesc desc_;
};

class DepthStencilState {
public:
    const DepthStencilDesc& Desc() const { return desc_; }

    // Layer-internal state: only platform/gpu reads or writes what follows.
    DepthStencilDesc desc_;
};

class SamplerState {
public:
    ~SamplerState();
    const SamplerDesc& Desc() const { return desc_; }

    // Layer-internal state: only platform/gpu reads or writes what follows.
    std::shared_ptr<detail::DeviceCore> core_;
    SamplerDesc desc_;
    uint32_t name_ = 0;
    int32_t decode_ = -1;
};

// [SECTION] Shaders and input layouts
class Shader {
public:
    ~Shader();
    bool IsVertex() const { return vertex_; }

    // Layer-internal state: only platform/gpu reads or writes what follows.
    std::shared_ptr<detail::DeviceCore> core_;
    uint32_t name_ = 0;  // compiled GL shader object
    uint64_t serial_ = 0;
    bool vertex_ = false;
};
using VertexShader = Shader;
using PixelShader = Shader;

class InputLayout {
public:
    struct Element {
        std::string attribute;  // semantic name plus index when above 0
        Format format;
        uint32_t slot;
        uint32_t offset;
    };
    const std::vector<Element>& Elements() const { return elements_; }

    // Layer-internal state: only platform/gpu reads or writes what follows.
    std::vector<Element> elements_;
    uint64_t serial_ = 0;
};

}  // namespace lumora::gpu
