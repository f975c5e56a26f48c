// The picture canvas: uploads pictures as GpuImages and draws one into a rectangle of the
// bound render target with the viewer's look options (CanvasOptions). One per window and
// device; the device and its immediate context are borrowed from the window. UI thread only.
//
// Each draw is one call of four vertices with no vertex buffer and one 80-byte constant update;
// states and samplers are made once per device, so zoom, pan and every look change cost only
// constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "canvas/CanvasOptions.h"
#include "canvas/GpuImage.h"
#include "canvas/MipChain.h"
#include "canvas/RectF.h"
#include "canvas/TextureRecycler.h"
#include "gpu/Gpu.h"
#include "image/DecodedImage.h"

namespace lumora {

class ImageCanvas {
public:
    static constexpr int32_t kMaxSide = 16384;

    // Compiles the shaders and makes the constant buffer, samplers and states. Throws ComError
    // when compiling or any creation fails.
    ImageCanvas(std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Context> context);
    ~ImageCanvas();
    ImageCanvas(const ImageCanvas&) = delete;
    ImageCanvas& operator=(const ImageCanvas&) = delete;

    // A new GpuImage from tight RGBA8 rows (top first, width * 4 bytes a row). Throws
    // ArgumentOutOfRangeError ("width") for a side outside 1..16384 or above the device's own
    // limit, ArgumentError ("rgba") for fewer than width * height * 4 bytes; nothing is made
    // then. ComError when the device fails. The texture of a released GpuImage of the same
    // size is written again instead of making a new one (see TextureRecycler).
    //
    // levels: the full chain, from which a picture shown smaller than its size is sampled, or
    // One: the picture alone, cheaper to make (the driver allocates and clears a quarter less and
    // no smaller level is computed), for a window's first frame, which uploads the full chain
    // once that frame is on screen. A one-level texture is never kept for reuse.
    enum class Levels { Full, One };
    std::unique_ptr<GpuImage> Upload(int32_t width, int32_t height, std::span<const uint8_t> rgba,
                                     Levels levels = Levels::Full);
    std::unique_ptr<GpuImage> Upload(const DecodedImage& image, Levels levels = Levels::Full);
    // The argument checks of Upload against a side limit, without a device.
    static void CheckUpload(int32_t width, int32_t height, size_t bytes, int32_t maxSide);

    // Draws `image` into `rect` of a target of the given size (bound and cleared by the
    // caller). Nothing for an empty or non-finite rect, or an empty clip.
    void Draw(const GpuImage& image, const RectF& rect, int32_t targetWidth, int32_t targetHeight,
              const CanvasOptions& options);

    // Where a picture's smaller levels come from: the device's own mip generation through the
    // sRGB view, or MipChain on the CPU (the same linear-light average). The canvas takes the
    // CPU for software rasterisers, whose mip generation is a sampled draw per level and
    // costs several times the CPU time; tests set either to compare them.
    enum class MipSource { Device, Cpu };
    MipSource Mips() const { return mipSource_; }
    void SetMipSource(MipSource source) { mipSource_ = source; }
    // Whether a GL renderer name is a software rasteriser's.
    static bool IsSoftwareRenderer(const std::string& adapterName);

    // Lets go of the spare textures, then releases every object in the reverse order of their
    // making. A second call does nothing.
    void Release();
    bool IsReleased() const { return released_; }

    // [SECTION] Rules (pure, for the draw and its tests)
    // Copies per side: Tiles held within 1..5.
    static int32_t TileCount(int32_t tiles);
    // Nearest filtering: sharp above 1, auto from 2, smooth never.
    static bool Nearest(int32_t filtering, float scale);
    // The scissor: floor/ceil of the clip (the whole target without one), saturating, held
    // inside the target; none when empty.
    static std::optional<gpu::Rect> Scissor(const CanvasOptions& options, int32_t targetWidth,
                                            int32_t targetHeight);

private:
    void ThrowIfReleased() const;
    // A texture with the full chain (or only level 0) and its sRGB and raw views.
    TextureRecycler::Entry MakeTexture(uint32_t width, uint32_t height, Levels levels);
    // Levels 1.. of the texture from MipChain.
    void UploadLevels(gpu::Texture2D& texture, const uint8_t* rgba, uint32_t width,
                      uint32_t height);

    std::shared_ptr<gpu::Device> device_;
    std::shared_ptr<gpu::Context> context_;
    std::shared_ptr<gpu::VertexShader> vertexShader_;
    std::shared_ptr<gpu::PixelShader> pixelShader_;
    std::shared_ptr<gpu::Buffer> params_;
    std::shared_ptr<gpu::SamplerState> linearClamp_;
    std::shared_ptr<gpu::SamplerState> pointClamp_;
    std::shared_ptr<gpu::SamplerState> linearWrap_;
    std::shared_ptr<gpu::SamplerState> pointWrap_;
    std::shared_ptr<gpu::RasterizerState> rasterizer_;
    std::shared_ptr<gpu::BlendState> blend_;
    std::shared_ptr<gpu::DepthStencilState> depthStencil_;
    // Shared with the GpuImages made here (weakly), so a picture released after its canvas
    // simply lets go of its texture.
    std::shared_ptr<TextureRecycler> spares_ = std::make_shared<TextureRecycler>();
    MipSource mipSource_ = MipSource::Device;
    MipChain mipChain_;  // the CPU's levels, kept for the next picture
    bool released_ = false;
};

}  // namespace lumora
