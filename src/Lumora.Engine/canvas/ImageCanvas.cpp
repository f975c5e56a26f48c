#include "canvas/ImageCanvas.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "canvas/ArgumentErrors.h"
#include "canvas/CanvasShader.h"
#include "common/Errors.h"
#include "common/Saturate.h"

namespace lumora {

namespace {

constexpr float kCheckerSquare = 8.0f;
constexpr float kGridStrength = 0.35f;
constexpr float kGridFromScale = 8.0f;

void Check(gpu::HRESULT hr, const std::string& step) {
    ComError::ThrowIfFailed(hr, step);
}

std::shared_ptr<gpu::SamplerState> MakeSampler(gpu::Device& device, bool nearest, bool wrap) {
    gpu::SamplerDesc d;
    d.Filter = nearest ? gpu::Filter::MinMagMipPoint : gpu::Filter::MinMagMipLinear;
    d.AddressU = d.AddressV = d.AddressW =
        wrap ? gpu::TextureAddressMode::Wrap : gpu::TextureAddressMode::Clamp;
    d.MipLODBias = 0;
    d.MaxAnisotropy = 1;
    d.ComparisonFunc = gpu::ComparisonFunc::Never;
    std::fill(std::begin(d.BorderColor), std::end(d.BorderColor), 1.0f);
    d.MinLOD = std::numeric_limits<float>::lowest();
    d.MaxLOD = std::numeric_limits<float>::max();
    std::shared_ptr<gpu::SamplerState> s;
    Check(device.CreateSamplerState(d, &s), "Creating a canvas sampler");
    return s;
}

}  // namespace

// [SECTION] Construction and release

ImageCanvas::ImageCanvas(std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Context> context)
    : device_(std::move(device)), context_(std::move(context)) {
    if (!device_ || !context_)
        throw std::invalid_argument("ImageCanvas needs a device and context");
    if (IsSoftwareRenderer(device_->AdapterName())) mipSource_ = MipSource::Cpu;
    std::string log;
    gpu::HRESULT hr =
        device_->CreateVertexShader(CanvasShaderSource(true), "VS", &vertexShader_, &log);
    if (gpu::Failed(hr)) throw ComError("Compiling the canvas vertex shader failed: " + log, hr);
    hr = device_->CreatePixelShader(CanvasShaderSource(false), "PS", &pixelShader_, &log);
    if (gpu::Failed(hr)) throw ComError("Compiling the canvas pixel shader failed: " + log, hr);

    gpu::BufferDesc constants;
    constants.ByteWidth = sizeof(CanvasParams);
    constants.Usage = gpu::Usage::Default;
    constants.BindFlags = gpu::BIND_CONSTANT_BUFFER;
    Check(device_->CreateBuffer(constants, nullptr, &params_), "Creating the canvas constants");

    linearClamp_ = MakeSampler(*device_, false, false);
    pointClamp_ = MakeSampler(*device_, true, false);
    linearWrap_ = MakeSampler(*device_, false, true);
    pointWrap_ = MakeSampler(*device_, true, true);

    gpu::RasterizerDesc raster;
    raster.FillMode = gpu::FillMode::Solid;
    raster.CullMode = gpu::CullMode::CullNone;
    raster.FrontCounterClockwise = false;
    raster.DepthClipEnable = true;
    raster.ScissorEnable = true;
    raster.MultisampleEnable = true;
    raster.AntialiasedLineEnable = false;
    Check(device_->CreateRasterizerState(raster, &rasterizer_), "Creating the canvas rasteriser");

    // The picture replaces the target: the shader already composed it over its background.
    gpu::BlendDesc blend;
    auto& rt = blend.RenderTarget[0];
    rt.BlendEnable = false;
    rt.SrcBlend = rt.SrcBlendAlpha = gpu::Blend::One;
    rt.DestBlend = rt.DestBlendAlpha = gpu::Blend::Zero;
    rt.RenderTargetWriteMask = gpu::COLOR_WRITE_ENABLE_ALL;
    Check(device_->CreateBlendState(blend, &blend_), "Creating the canvas blend state");

    gpu::DepthStencilDesc depth;
    depth.DepthEnable = false;
    depth.DepthWriteMask = 0;
    depth.DepthFunc = gpu::ComparisonFunc::ComparisonAlways;
    depth.StencilEnable = false;
    Check(device_->CreateDepthStencilState(depth, &depthStencil_),
          "Creating the canvas depth state");
}

ImageCanvas::~ImageCanvas() {
    Release();
}

void ImageCanvas::Release() {
    if (released_) return;
    // The spares go with the recycler; a picture released later finds it gone and lets go of
    // its own texture.
    spares_.reset();
    mipChain_.Clear();
    depthStencil_.reset();
    blend_.reset();
    rasterizer_.reset();
    pointWrap_.reset();
    linearWrap_.reset();
    pointClamp_.reset();
    linearClamp_.reset();
    params_.reset();
    pixelShader_.reset();
    vertexShader_.reset();
    context_.reset();
    device_.reset();
    released_ = true;
}

void ImageCanvas::ThrowIfReleased() const {
    if (released_) throw ObjectClosedException("ImageCanvas");
}

// [SECTION] Upload

void ImageCanvas::CheckUpload(int32_t width, int32_t height, size_t bytes, int32_t maxSide) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || width > maxSide ||
        height > maxSide)
        throw ArgumentOutOfRangeError("Image size is outside what the GPU can hold.", "width");
    // Both sides are at most 16384 here, so the product fits 64 bits with room to spare.
    const uint64_t needed = uint64_t(width) * uint64_t(height) * 4;
    if (uint64_t(bytes) < needed) throw ArgumentError("Not enough pixel data.", "rgba");
}

std::unique_ptr<GpuImage> ImageCanvas::Upload(int32_t width, int32_t height,
                                              std::span<const uint8_t> rgba, Levels levels) {
    ThrowIfReleased();
    CheckUpload(width, height, rgba.size(), static_cast<int32_t>(device_->MaxTextureSide()));
    const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    // The recycler holds full chains only.
    std::optional<TextureRecycler::Entry> spare;
    if (levels == Levels::Full) spare = spares_->Take(w, h);
    TextureRecycler::Entry e = spare ? std::move(*spare) : MakeTexture(w, h, levels);
    const uint32_t pitch = w * 4;
    Check(context_->UpdateSubresource(*e.texture, 0, nullptr, rgba.data(), pitch, 0,
                                      uint64_t(pitch) * h),
          "Uploading the picture");
    // The smaller levels are averaged in linear light (the device generates them through the
    // sRGB view; MipChain does the same sum on the CPU), so a minified picture keeps its
    // brightness. Every level is made again: nothing of a recycled texture's last picture
    // survives.
    if (levels == Levels::One)
        return std::make_unique<GpuImage>(std::move(e.texture), std::move(e.srgb), std::move(e.raw),
                                          width, height, std::weak_ptr<TextureRecycler>());
    if (mipSource_ == MipSource::Cpu)
        UploadLevels(*e.texture, rgba.data(), w, h);
    else
        context_->GenerateMips(e.srgb);
    return std::make_unique<GpuImage>(std::move(e.texture), std::move(e.srgb), std::move(e.raw),
                                      width, height, spares_);
}

void ImageCanvas::UploadLevels(gpu::Texture2D& texture, const uint8_t* rgba, uint32_t width,
                               uint32_t height) {
    mipChain_.Build(rgba, width, height);
    // Both halve down to 1 x 1 the same way; the check keeps a mismatch from reading past the
    // chain.
    const uint32_t levels = std::min(texture.Desc().MipLevels, mipChain_.Levels());
    for (uint32_t l = 1; l < levels; ++l) {
        const std::span<const uint8_t> level = mipChain_.Level(l);
        Check(context_->UpdateSubresource(texture, l, nullptr, level.data(), mipChain_.Width(l) * 4,
                                          0, level.size()),
              "Uploading the picture's smaller levels");
    }
}

TextureRecycler::Entry ImageCanvas::MakeTexture(uint32_t width, uint32_t height, Levels levels) {
    gpu::Texture2DDesc desc;
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = levels == Levels::One ? 1 : 0;  // 0: the full chain
    desc.ArraySize = 1;
    desc.Format = gpu::Format::R8G8B8A8_Typeless;
    desc.Usage = gpu::Usage::Default;
    desc.BindFlags = gpu::BIND_SHADER_RESOURCE | gpu::BIND_RENDER_TARGET;
    desc.MiscFlags = gpu::RESOURCE_MISC_GENERATE_MIPS;
    TextureRecycler::Entry e;
    Check(device_->CreateTexture2D(desc, nullptr, &e.texture), "Creating the picture texture");
    gpu::ShaderResourceViewDesc view;
    view.MostDetailedMip = 0;
    view.MipLevels = 0xFFFFFFFFu;
    view.Format = gpu::Format::R8G8B8A8_Unorm_Srgb;
    Check(device_->CreateShaderResourceView(e.texture, &view, &e.srgb),
          "Creating the picture's sRGB view");
    view.Format = gpu::Format::R8G8B8A8_Unorm;
    Check(device_->CreateShaderResourceView(e.texture, &view, &e.raw),
          "Creating the picture's raw view");
    return e;
}

std::unique_ptr<GpuImage> ImageCanvas::Upload(const DecodedImage& image, Levels levels) {
    return Upload(image.Width(), image.Height(), image.Pixels().Span(), levels);
}

// [SECTION] Rules

bool ImageCanvas::IsSoftwareRenderer(const std::string& adapterName) {
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "SWR"})
        if (adapterName.find(name) != std::string::npos) return true;
    return false;
}

int32_t ImageCanvas::TileCount(int32_t tiles) {
    return std::clamp(tiles, 1, 5);
}

bool ImageCanvas::Nearest(int32_t filtering, float scale) {
    if (filtering == CanvasOptions::kSharp) return scale > 1.0f;
    if (filtering == CanvasOptions::kSmooth) return false;
    return scale >= 2.0f;
}

std::optional<gpu::Rect> ImageCanvas::Scissor(const CanvasOptions& options, int32_t targetWidth,
                                              int32_t targetHeight) {
    const RectF clip = options.HasClip ? options.Clip
                                       : RectF{0, 0, static_cast<float>(targetWidth),
                                               static_cast<float>(targetHeight)};
    gpu::Rect r;
    r.left = std::max(0, SaturateToInt32(std::floor(clip.X)));
    r.top = std::max(0, SaturateToInt32(std::floor(clip.Y)));
    r.right = std::min(targetWidth, SaturateToInt32(std::ceil(clip.X + clip.Width)));
    r.bottom = std::min(targetHeight, SaturateToInt32(std::ceil(clip.Y + clip.Height)));
    if (r.right <= r.left || r.bottom <= r.top) return std::nullopt;
    return r;
}

// [SECTION] Draw

void ImageCanvas::Draw(const GpuImage& image, const RectF& rect, int32_t targetWidth,
                       int32_t targetHeight, const CanvasOptions& options) {
    ThrowIfReleased();
    if (image.IsReleased()) throw ObjectClosedException("GpuImage");
    // NaN fails both tests; an infinite rectangle has no place on the target either.
    if (!(rect.Width > 0) || !(rect.Height > 0)) return;
    if (!std::isfinite(rect.X) || !std::isfinite(rect.Y) || !std::isfinite(rect.Width) ||
        !std::isfinite(rect.Height))
        return;
    if (targetWidth < 1 || targetHeight < 1) return;

    const float scale = rect.Width / static_cast<float>(image.Width());
    const int32_t n = TileCount(options.Tiles);
    RectF block = rect;
    if (n > 1) {
        const float half = static_cast<float>(n) / 2;
        block =
            RectF{rect.X + rect.Width / 2 - rect.Width * half,
                  rect.Y + rect.Height / 2 - rect.Height * half, rect.Width * n, rect.Height * n};
    }
    int32_t flags = 0;
    if (!options.Raw) flags |= kFlagSrgb;
    if (options.TexelGrid && scale >= kGridFromScale) flags |= kFlagTexelGrid;
    if (!options.Checkerboard) flags |= kFlagPlain;
    if (options.IgnoreAlpha) flags |= kFlagIgnoreAlpha;

    const CanvasParams p = {
        {block.X, block.Y, block.Width, block.Height},
        {static_cast<float>(targetWidth), static_cast<float>(targetHeight),
         static_cast<float>(image.Width()), static_cast<float>(image.Height())},
        {kCheckerSquare, static_cast<float>(flags), kGridStrength, options.Exposure},
        {static_cast<float>(static_cast<int32_t>(options.Channel)), options.Gamma,
         static_cast<float>(n), 0},
        {options.TileOffset.X, options.TileOffset.Y, 0, 0},
    };
    context_->UpdateSubresource(*params_, 0, nullptr, &p, 0, 0, sizeof p);
    const gpu::Viewport viewport{
        0, 0, static_cast<float>(targetWidth), static_cast<float>(targetHeight), 0, 1};
    context_->RSSetViewports(1, &viewport);

    const std::optional<gpu::Rect> scissor = Scissor(options, targetWidth, targetHeight);
    if (!scissor) return;
    context_->RSSetScissorRects(1, &*scissor);
    context_->RSSetState(rasterizer_);
    context_->OMSetBlendState(blend_, nullptr);
    context_->OMSetDepthStencilState(depthStencil_, 0);
    context_->IASetInputLayout(nullptr);
    context_->IASetPrimitiveTopology(gpu::PrimitiveTopology::TriangleStrip);
    context_->VSSetShader(vertexShader_);
    context_->VSSetConstantBuffers(0, 1, &params_);
    context_->PSSetShader(pixelShader_);
    context_->PSSetConstantBuffers(0, 1, &params_);
    const bool nearest = Nearest(options.Filtering, scale);
    const std::shared_ptr<gpu::SamplerState>& sampler =
        n > 1 ? (nearest ? pointWrap_ : linearWrap_) : (nearest ? pointClamp_ : linearClamp_);
    context_->PSSetSamplers(0, 1, &sampler);
    const std::shared_ptr<gpu::ShaderResourceView>& view =
        options.Raw ? image.RawView() : image.SrgbView();
    context_->PSSetShaderResources(0, 1, &view);
    const gpu::HRESULT hr = context_->Draw(4, 0);
    const std::shared_ptr<gpu::ShaderResourceView> none;
    context_->PSSetShaderResources(0, 1, &none);
    // A lost device is the device's to report (the window's loss handling reads it there);
    // anything else, such as a program that failed to link, is a fault of the canvas.
    if (gpu::Failed(hr) && hr != gpu::DXGI_ERROR_DEVICE_REMOVED &&
        hr != gpu::DXGI_ERROR_DEVICE_HUNG && hr != gpu::DXGI_ERROR_DEVICE_RESET)
        Check(hr, "Drawing the picture");
}

}  // namespace lumora
