// EditEngine: renders an EditState onto a Raster on the CPU, first every step in order (shape
// and texture steps, EditSteps.cpp), then the adjustments (EditAdjust.cpp). It keeps no state and
// may be called from any thread; every pixel loop is data-parallel over rows (or column strips)
// and the caller waits for it. Inputs are never changed: a method returns its input itself when
// it has nothing to do, else a new raster.
//
// The viewer renders a reduced copy for its live preview: steps, then FitInside, then the
// adjustments with scale = copy width / full width, so that radii given in full-size pixels look
// the same on the preview and on the saved picture (rendered with scale 1).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/PixelRect.h"
#include "edit/EditModel.h"
#include "edit/Raster.h"

namespace lumora {

struct PixelSize {
    int32_t Width = 0;
    int32_t Height = 0;
    bool operator==(const PixelSize&) const = default;
};

class EditEngine {
public:
    // Largest side a resize or canvas step may ask for.
    static constexpr int32_t kMaxSide = 65536;

    // [SECTION] Rendering and steps (EditSteps.cpp)

    // ApplySteps with the state's steps, then ApplyAdjustments with its adjustments and scale.
    static Raster Render(const Raster& raster, const EditState& state, float scale);
    static Raster ApplySteps(const Raster& raster, const std::vector<EditStep>& steps);
    static Raster Step(const Raster& raster, const EditStep& step);

    // The size ApplySteps gives, worked out without touching pixels.
    static PixelSize OutputSize(int32_t width, int32_t height, const std::vector<EditStep>& steps);
    static PixelSize StepSize(int32_t width, int32_t height, const EditStep& step);
    // The crop rectangle actually used: never empty, never outside the picture.
    static PixelRect ClampRect(int32_t width, int32_t height, const EditStep& step);

    // Resamples to the size, each side held within 1..kMaxSide; the same size returns the input.
    static Raster Resize(const Raster& raster, int32_t width, int32_t height);
    // Shrinks so that the longer side is maxSide; the input when it already fits.
    static Raster FitInside(const Raster& raster, int32_t maxSide);

    static Raster Crop(const Raster& raster, const PixelRect& rect);
    // Turns and flips (the kinds RotateRight to FlipVertical): whole pixels moved, never
    // resampled. Any other kind returns the input.
    static Raster Remap(const Raster& raster, StepKind kind);
    static Raster Canvas(const Raster& raster, const EditStep& step);
    static Raster Straighten(const Raster& raster, float angle);
    static PixelSize StraightenSize(int32_t width, int32_t height, float angle);
    static float StraightenScale(int32_t width, int32_t height, float angle);
    // Alpha-weighted bilinear sample at (sx, sy), neighbours held within the picture; writes
    // four bytes to out.
    static void Bilinear(const Raster& source, float sx, float sy, uint8_t* out);

    // [SECTION] Adjustments (EditAdjust.cpp)

    struct ToneTables {
        std::array<uint8_t, 256> Red;
        std::array<uint8_t, 256> Green;
        std::array<uint8_t, 256> Blue;
    };
    using ColorMatrix = std::array<float, 9>;  // row-major 3 x 3

    static Raster ApplyAdjustments(const Raster& raster, const Adjustments& adjustments,
                                   float scale);
    // Levels from the luma histogram of the visible pixels: a copy of base with BlackPoint and
    // WhitePoint set, or base itself when no pixel is visible.
    static Adjustments AutoLevels(const Raster& raster, const Adjustments& base, float clip);

    static ToneTables BuildTables(const Adjustments& adjustments);
    static std::optional<ColorMatrix> BuildMatrix(const Adjustments& adjustments);
    static void ApplyColor(uint8_t* pixels, int32_t width, int32_t height,
                           const Adjustments& adjustments);
    static std::array<int32_t, 3> BoxRadii(double sigma);
    // Gaussian blur of standard deviation sigma made of three box passes, in place; nothing
    // below 0.3 (or for a non-finite sigma). Sigma is held to the picture's longer side (and to
    // 2^20). Edges repeat the border pixel, so a flat colour stays exactly the same.
    static void Blur(uint8_t* pixels, int32_t width, int32_t height, double sigma);
    // One box pass of window 2 x radius + 1 over all four channels, from source into target.
    // Source and target may be the same buffer (the vertical pass then only up to a radius of
    // 1024); the result is the same either way.
    static void BoxHorizontal(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                              int32_t radius);
    static void BoxVertical(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                            int32_t radius);
    // Unsharp mask in place: c + amount x (c - blurred c) on red, green and blue.
    static void Sharpen(uint8_t* pixels, int32_t width, int32_t height, float amount, float radius);
};

}  // namespace lumora
