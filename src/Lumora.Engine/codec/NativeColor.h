// The program's side of the codec library's colour layer: profile descriptions, conversion of
// RGBA8 pixels to sRGB in place, and the standard profiles the exporter and the self-test embed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumora {

// Ids of lm_icc_create.
enum class StandardProfile : int32_t { Srgb = 0, DisplayP3 = 1, AdobeRgb = 2 };

class NativeColor {
public:
    // The profile's description, or nullopt when it has none or cannot be read (never throws
    // for bad profile bytes; only for a missing library).
    static std::optional<std::string> Describe(std::span<const uint8_t> icc);
    // Converts width x height RGBA8 pixels in place from the profile to sRGB; alpha is kept.
    // Throws std::invalid_argument when the buffer is shorter than the size says, and
    // ImageDecodeException "Cannot convert the colour profile: ..." when the library refuses.
    static void ToSrgb(std::span<uint8_t> rgba, int32_t width, int32_t height,
                       std::span<const uint8_t> icc);
    static std::vector<uint8_t> CreateProfile(StandardProfile profile);
};

}  // namespace lumora
