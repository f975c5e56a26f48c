// The look of one canvas draw: background, texel grid, raw values, filtering, channel view,
// alpha, exposure, gamma, tiling and the clip. A value record the viewer builds from its look
// settings and passes to each draw; changing it costs only constants, never an upload.
#pragma once

#include <cstdint>

#include "canvas/RectF.h"

namespace lumora {

enum class ChannelView : int32_t {
    Color = 0,
    Red = 1,
    Green = 2,
    Blue = 3,
    Alpha = 4,  // the stored alpha as grey, untouched by exposure and gamma
    Luma = 5,   // grey of the adjusted colour's luma; alpha kept
};

struct CanvasOptions {
    // Filtering values; any other value behaves as auto.
    static constexpr int32_t kAuto = 0;
    static constexpr int32_t kSharp = 1;
    static constexpr int32_t kSmooth = 2;

    bool Checkerboard = true;  // false: the plain background behind transparency
    bool TexelGrid = false;    // allowed; drawn only from 8 target pixels per texel
    bool Raw = false;          // the stored values, without sRGB decoding
    int32_t Filtering = kAuto;
    ChannelView Channel = ChannelView::Color;
    bool IgnoreAlpha = false;  // every pixel opaque
    float Exposure = 0.0f;     // stops
    float Gamma = 1.0f;        // display gamma
    int32_t Tiles = 1;         // copies per side, held within 1..5
    PointF TileOffset;         // fraction of a tile ((0.5, 0.5) shows the seams)
    bool HasClip = false;
    RectF Clip;  // target pixels; drawing stays inside it when HasClip
};

}  // namespace lumora
