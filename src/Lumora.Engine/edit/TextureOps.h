// Per-pixel operations for texture maps (the texture kinds of EditStep) and the channel packer.
// Every operation returns a new raster with its own pixels and never changes its input or the
// size. Bytes of computed values: add 0.5, hold within 0..255, drop the fraction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "edit/Raster.h"

namespace lumora {

// Where one output channel's value comes from.
enum class ChannelSource : int32_t {
    Red = 0,
    Green = 1,
    Blue = 2,
    Alpha = 3,
    Luminance = 4,  // (54 R + 183 G + 19 B + 128) >> 8, so white stays 255
    Zero = 5,
    One = 6,
};

class TextureOps {
public:
    // Mask bit 0 red, 1 green, 2 blue, 3 alpha: those channels become 255 minus themselves
    // (green alone converts normal maps between the DirectX and OpenGL conventions).
    static Raster InvertChannels(const Raster& raster, int32_t mask);
    // Swizzle code: four 4-bit ChannelSource values, red's source in bits 0-3, green's in 4-7,
    // blue's in 8-11, alpha's in 12-15. 0x3210 is the identity, 0x3012 swaps red and blue.
    static Raster Swizzle(const Raster& raster, int32_t code);
    // Channel 0..3 (held within) as an opaque grey picture.
    static Raster ExtractChannel(const Raster& raster, int32_t channel);
    // Lays the picture over the background 0xRRGGBB (top byte ignored); the result is opaque.
    static Raster RemoveAlpha(const Raster& raster, int32_t color);
    static Raster AlphaFromLuminance(const Raster& raster);
    static Raster Premultiply(const Raster& raster);
    // Clear pixels keep their colour: there is nothing to divide by.
    static Raster Unpremultiply(const Raster& raster);
    // Spreads colour, one ring of pixels per pass, into fully transparent pixels next to
    // visible ones (at most min(distance, 256) passes), so that filtering and mipmaps of the
    // texture do not bleed black in at alpha edges. Alpha is never changed.
    static Raster PadEdges(const Raster& raster, int32_t distance);
    // Treats red, green, blue as a normal's x, y, z in -1..1: normalises it (a vector shorter
    // than 0.02 becomes straight up), or with rebuildZ derives z from x and y.
    static Raster Normals(const Raster& raster, bool rebuildZ);

    static Raster Copy(const Raster& raster);
    static uint8_t Pick(ChannelSource source, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    static std::array<ChannelSource, 4> SwizzleSources(int32_t code);
};

class ChannelPacker {
public:
    // Builds a width x height picture (each side held within 1..65536) whose channel i (red,
    // green, blue, alpha) comes from source i of input i, each used input resized to that size
    // first. Zero and One need no input; a missing input gives 0 for any other source.
    static Raster Pack(const std::array<std::optional<Raster>, 4>& inputs,
                       const std::array<ChannelSource, 4>& sources, int32_t width, int32_t height);
};

}  // namespace lumora
