// The canvas's one shader source (GLSL 330 body, compiled at run time on every device the
// canvas is made for) and the constant block it reads. The vertex stage is compiled with
// LUMORA_VERTEX defined, the pixel stage without.
#pragma once

#include <cstdint>
#include <string>

namespace lumora {

// The `Params` block: five float4 registers, 80 bytes, std140 layout.
struct CanvasParams {
    float Rect[4];      // left, top, width, height of the drawn block in target pixels
    float Viewport[4];  // target width, height; texture width, height
    float Settings[4];  // checker square (8), flags, texel-grid strength (0.35), exposure
    float Display[4];   // channel 0-5, gamma, tiles per side, 0
    float Offset[4];    // tile offset x, y, 0, 0
};
static_assert(sizeof(CanvasParams) == 80, "the shader's Params block is 80 bytes");

// Flag bits of Settings[1].
enum CanvasFlag : int32_t {
    kFlagSrgb = 1,         // read through the sRGB view: encode back to sRGB
    kFlagTexelGrid = 2,    // draw the texel grid
    kFlagPlain = 4,        // plain background instead of the checkerboard
    kFlagIgnoreAlpha = 8,  // every pixel opaque
};

// The source for one stage: the shared text with the stage's define in front.
std::string CanvasShaderSource(bool vertexStage);

}  // namespace lumora
