// Result codes, enumerations and description records of the GPU layer. Values are the
// Direct3D 11 / DXGI ones, so callers written against that interface read the same numbers and
// logs show the familiar codes. Only the members that the layer acts on exist.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora::gpu {

// [SECTION] Result codes
using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001u);
constexpr HRESULT DXGI_ERROR_NOT_FOUND = static_cast<HRESULT>(0x887A0002u);
constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004u);
constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = static_cast<HRESULT>(0x887A0005u);
constexpr HRESULT DXGI_ERROR_DEVICE_HUNG = static_cast<HRESULT>(0x887A0006u);
constexpr HRESULT DXGI_ERROR_DEVICE_RESET = static_cast<HRESULT>(0x887A0007u);

constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}
constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}

// [SECTION] Devices
enum class DriverType : int32_t { Hardware = 1, Warp = 5 };
constexpr int32_t FEATURE_LEVEL_11_0 = 0xB000;

// [SECTION] Formats
// Textures hold 8-bit RGBA only: TYPELESS storage is sRGB-encoded and read raw through a UNORM
// view or decoded through a UNORM_SRGB view, as the picture canvas needs.
enum class Format : uint32_t {
    Unknown = 0,
    R32G32B32A32_Float = 2,
    R32G32B32_Float = 6,
    R32G32_Float = 16,
    R8G8B8A8_Typeless = 27,
    R8G8B8A8_Unorm = 28,
    R8G8B8A8_Unorm_Srgb = 29,
    R32_Float = 41,
    R32_Uint = 42,
    R16_Uint = 57,
};

// [SECTION] Resource descriptions
enum class Usage : uint32_t { Default = 0, Immutable = 1, Dynamic = 2, Staging = 3 };

enum BindFlag : uint32_t {
    BIND_VERTEX_BUFFER = 0x1,
    BIND_INDEX_BUFFER = 0x2,
    BIND_CONSTANT_BUFFER = 0x4,
    BIND_SHADER_RESOURCE = 0x8,
    BIND_RENDER_TARGET = 0x20,
};
enum CpuAccessFlag : uint32_t { CPU_ACCESS_WRITE = 0x10000, CPU_ACCESS_READ = 0x20000 };
enum ResourceMiscFlag : uint32_t { RESOURCE_MISC_GENERATE_MIPS = 0x1 };

struct SampleDesc {
    uint32_t Count = 1;
    uint32_t Quality = 0;
};

struct Texture2DDesc {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t MipLevels = 1;  // 0: the full chain down to 1 x 1
    uint32_t ArraySize = 1;  // only 1
    gpu::Format Format = Format::R8G8B8A8_Unorm;
    gpu::SampleDesc SampleDesc;  // only Count 1
    gpu::Usage Usage = Usage::Default;
    uint32_t BindFlags = 0;
    uint32_t CPUAccessFlags = 0;
    uint32_t MiscFlags = 0;
};

struct BufferDesc {
    uint32_t ByteWidth = 0;
    gpu::Usage Usage = Usage::Default;
    uint32_t BindFlags = 0;
    uint32_t CPUAccessFlags = 0;
    uint32_t MiscFlags = 0;
    uint32_t StructureByteStride = 0;
};

// Initial or updated data. Unlike Direct3D, the size of the memory is given, so that short data
// is refused instead of read past its end.
struct SubresourceData {
    const void* pSysMem = nullptr;
    uint32_t SysMemPitch = 0;  // bytes from one row to the next (textures)
    uint32_t SysMemSlicePitch = 0;
    size_t SysMemBytes = 0;  // bytes readable at pSysMem
};

struct Box {
    uint32_t left, top, front, right, bottom, back;
};

// [SECTION] Views
struct ShaderResourceViewDesc {
    gpu::Format Format = Format::Unknown;  // Unknown: the texture's format (not for TYPELESS)
    uint32_t MostDetailedMip = 0;
    uint32_t MipLevels = 0xFFFFFFFFu;  // all levels from MostDetailedMip
};

struct RenderTargetViewDesc {
    gpu::Format Format = Format::Unknown;
    uint32_t MipSlice = 0;
};

// [SECTION] States
enum class Blend : uint32_t {
    Zero = 1,
    One = 2,
    SrcColor = 3,
    InvSrcColor = 4,
    SrcAlpha = 5,
    InvSrcAlpha = 6,
    DestAlpha = 7,
    InvDestAlpha = 8,
    DestColor = 9,
    InvDestColor = 10,
    SrcAlphaSat = 11,
    BlendFactor = 14,
    InvBlendFactor = 15,
};
enum class BlendOp : uint32_t { Add = 1, Subtract = 2, RevSubtract = 3, Min = 4, Max = 5 };
constexpr uint8_t COLOR_WRITE_ENABLE_ALL = 0xF;

struct RenderTargetBlendDesc {
    bool BlendEnable = false;
    gpu::Blend SrcBlend = Blend::One;
    gpu::Blend DestBlend = Blend::Zero;
    gpu::BlendOp BlendOp = BlendOp::Add;
    gpu::Blend SrcBlendAlpha = Blend::One;
    gpu::Blend DestBlendAlpha = Blend::Zero;
    gpu::BlendOp BlendOpAlpha = BlendOp::Add;
    uint8_t RenderTargetWriteMask = COLOR_WRITE_ENABLE_ALL;
};

// One render target is bound at a time, so only RenderTarget[0] takes effect.
struct BlendDesc {
    bool AlphaToCoverageEnable = false;
    bool IndependentBlendEnable = false;
    RenderTargetBlendDesc RenderTarget[8];
};

enum class FillMode : uint32_t { Wireframe = 2, Solid = 3 };
// Xlib defines None and Always as macros: the enumerators that would be those names carry their
// kind in front, so this header reads the same with or without X headers included first.
enum class CullMode : uint32_t { CullNone = 1, Front = 2, Back = 3 };

struct RasterizerDesc {
    gpu::FillMode FillMode = FillMode::Solid;
    gpu::CullMode CullMode = CullMode::Back;
    bool FrontCounterClockwise = false;
    int32_t DepthBias = 0;
    float DepthBiasClamp = 0;
    float SlopeScaledDepthBias = 0;
    bool DepthClipEnable = true;
    bool ScissorEnable = false;
    bool MultisampleEnable = false;
    bool AntialiasedLineEnable = false;
};

enum class ComparisonFunc : uint32_t {
    Never = 1,
    Less = 2,
    Equal = 3,
    LessEqual = 4,
    Greater = 5,
    NotEqual = 6,
    GreaterEqual = 7,
    ComparisonAlways = 8,
};

// Kept for the callers' sake: the layer has no depth buffers, so depth and stencil tests never
// act.
struct DepthStencilDesc {
    bool DepthEnable = true;
    uint32_t DepthWriteMask = 1;
    gpu::ComparisonFunc DepthFunc = ComparisonFunc::Less;
    bool StencilEnable = false;
};

enum class Filter : uint32_t {
    MinMagMipPoint = 0,
    MinMagPointMipLinear = 0x1,
    MinMagLinearMipPoint = 0x14,
    MinMagMipLinear = 0x15,
    Anisotropic = 0x55,
};
enum class TextureAddressMode : uint32_t {
    Wrap = 1,
    Mirror = 2,
    Clamp = 3,
    Border = 4,
    MirrorOnce = 5
};

struct SamplerDesc {
    gpu::Filter Filter = Filter::MinMagMipLinear;
    gpu::TextureAddressMode AddressU = TextureAddressMode::Clamp;
    gpu::TextureAddressMode AddressV = TextureAddressMode::Clamp;
    gpu::TextureAddressMode AddressW = TextureAddressMode::Clamp;
    float MipLODBias = 0;
    uint32_t MaxAnisotropy = 1;
    gpu::ComparisonFunc ComparisonFunc = ComparisonFunc::Never;
    float BorderColor[4] = {1, 1, 1, 1};
    float MinLOD = -3.402823466e+38f;
    float MaxLOD = 3.402823466e+38f;
};

// [SECTION] Input assembly
enum class InputClassification : uint32_t { PerVertexData = 0, PerInstanceData = 1 };
constexpr uint32_t APPEND_ALIGNED_ELEMENT = 0xFFFFFFFFu;

// A shader input named SemanticName (followed by SemanticIndex when that is above 0) receives
// the element: "POSITION", "TEXCOORD", "COLOR1".
struct InputElementDesc {
    const char* SemanticName = nullptr;
    uint32_t SemanticIndex = 0;
    gpu::Format Format = Format::Unknown;
    uint32_t InputSlot = 0;
    uint32_t AlignedByteOffset = 0;
    gpu::InputClassification InputSlotClass = InputClassification::PerVertexData;
    uint32_t InstanceDataStepRate = 0;
};

enum class PrimitiveTopology : uint32_t {
    Undefined = 0,
    PointList = 1,
    LineList = 2,
    LineStrip = 3,
    TriangleList = 4,
    TriangleStrip = 5,
};

// [SECTION] Rasteriser rectangles
struct Viewport {
    float TopLeftX = 0, TopLeftY = 0, Width = 0, Height = 0, MinDepth = 0, MaxDepth = 1;
};

// Left, top, right, bottom in target pixels, top-left origin (right and bottom exclusive).
struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// [SECTION] Mapping
enum class MapType : uint32_t {
    Read = 1,
    Write = 2,
    ReadWrite = 3,
    WriteDiscard = 4,
    WriteNoOverwrite = 5
};

struct MappedSubresource {
    void* pData = nullptr;
    uint32_t RowPitch = 0;
    uint32_t DepthPitch = 0;
};

// [SECTION] Swap chains
enum class SwapEffect : uint32_t {
    Discard = 0,
    Sequential = 1,
    FlipSequential = 3,
    FlipDiscard = 4
};
enum class Scaling : uint32_t { Stretch = 0, ScalingNone = 1, AspectRatioStretch = 2 };
enum class AlphaMode : uint32_t { Unspecified = 0, Premultiplied = 1, Straight = 2, Ignore = 3 };
constexpr uint32_t USAGE_RENDER_TARGET_OUTPUT = 0x20;
constexpr uint32_t MWA_NO_ALT_ENTER = 2;

struct SwapChainDesc1 {
    uint32_t Width = 0;  // 0: the window's width
    uint32_t Height = 0;
    gpu::Format Format = Format::R8G8B8A8_Unorm;
    bool Stereo = false;
    gpu::SampleDesc SampleDesc;
    uint32_t BufferUsage = USAGE_RENDER_TARGET_OUTPUT;
    uint32_t BufferCount = 2;
    gpu::Scaling Scaling = Scaling::Stretch;
    gpu::SwapEffect SwapEffect = SwapEffect::FlipDiscard;
    gpu::AlphaMode AlphaMode = AlphaMode::Ignore;
    uint32_t Flags = 0;
};

// An X11 window id: the native window a swap chain presents to.
using NativeWindow = unsigned long;

}  // namespace lumora::gpu
