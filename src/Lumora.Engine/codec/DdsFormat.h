// The DDS pixel formats the codec library's DDS writer takes, as DXGI format numbers. Kept apart
// from the texture writer's binding so that export options can name a format without pulling in
// the binding.
#pragma once

#include <cstdint>

namespace lumora {

// DXGI format numbers, handed unchanged to the DDS encoder. The exporter writes 8-bit pictures,
// so the float formats are refused by the encoder with its own status.
enum class DdsFormat : int32_t {
    Rgba32Float = 2,
    Rgba16Float = 10,
    Rgba8 = 28,
    Rgba8Srgb = 29,
    BC1 = 71,
    BC1Srgb = 72,
    BC3 = 77,
    BC3Srgb = 78,
    BC4 = 80,
    BC5 = 83,
    BC6HUf16 = 95,
    BC6HSf16 = 96,
    BC7 = 98,
    BC7Srgb = 99,
};

}  // namespace lumora
