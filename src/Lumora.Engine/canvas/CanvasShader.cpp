#include "canvas/CanvasShader.h"

namespace lumora {

namespace {

// The vertex stage makes the quad from the vertex id (no vertex buffer): corner (id & 1,
// id >> 1) of Rect, texture coordinates running from Offset to Offset + tiles, so the wrap
// sampler repeats the picture across a tiled block.
//
// The pixel stage's order matters: exposure acts on linear light before the sRGB encode;
// channel 4 shows the sampled alpha before anything touched it; luma is taken of the adjusted
// colour; the checkerboard is fixed to the target so it stays put while the picture pans;
// the output alpha is always 1.
const char* kSource = R"(
layout(std140, binding = 0) uniform Params {
    vec4 Rect;
    vec4 Viewport;
    vec4 Settings;
    vec4 Display;
    vec4 Offset;
};

#ifdef LUMORA_VERTEX
out vec2 vUv;
void VS() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    vec2 pixel = Rect.xy + corner * Rect.zw;
    gl_Position = vec4(pixel.x / Viewport.x * 2.0 - 1.0, 1.0 - pixel.y / Viewport.y * 2.0, 0.0, 1.0);
    vUv = corner * Display.z + Offset.xy;
}
#else
layout(binding = 0) uniform sampler2D Image;
in vec2 vUv;
layout(location = 0) out vec4 Target;

vec3 ToSrgb(vec3 v) {
    vec3 low = v * 12.92;
    vec3 high = 1.055 * pow(max(v, vec3(0.0)), vec3(1.0 / 2.4)) - 0.055;
    return mix(high, low, vec3(lessThanEqual(v, vec3(0.0031308))));
}

void PS() {
    int flags = int(Settings.y + 0.5);
    vec4 c = texture(Image, vUv);
    vec3 color = c.rgb * exp2(Settings.w);
    if ((flags & 1) != 0) color = ToSrgb(color);
    color = pow(clamp(color, 0.0, 1.0), vec3(1.0 / max(Display.y, 0.05)));
    float alpha = (flags & 8) != 0 ? 1.0 : c.a;
    int channel = int(Display.x + 0.5);
    if (channel == 1) { color = vec3(color.r); alpha = 1.0; }
    else if (channel == 2) { color = vec3(color.g); alpha = 1.0; }
    else if (channel == 3) { color = vec3(color.b); alpha = 1.0; }
    else if (channel == 4) { color = vec3(c.a); alpha = 1.0; }
    else if (channel == 5) { color = vec3(dot(color, vec3(0.2126, 0.7152, 0.0722))); }
    vec3 background;
    if ((flags & 4) != 0) {
        background = vec3(0.04);
    } else {
        vec2 cell = floor(gl_FragCoord.xy / Settings.x);
        background = vec3(mod(cell.x + cell.y, 2.0) < 0.5 ? 0.10 : 0.16);
    }
    vec3 rgb = background + (color - background) * alpha;
    if ((flags & 2) != 0) {
        vec2 t = vUv * Viewport.zw;
        vec2 w = fwidth(t);
        vec2 f = fract(t);
        if (f.x <= w.x || f.y <= w.y) rgb = mix(rgb, vec3(0.5), Settings.z);
    }
    Target = vec4(rgb, 1.0);
}
#endif
)";

}  // namespace

std::string CanvasShaderSource(bool vertexStage) {
    std::string text = vertexStage ? "#define LUMORA_VERTEX 1\n" : "";
    return text + kSource;
}

}  // namespace lumora
