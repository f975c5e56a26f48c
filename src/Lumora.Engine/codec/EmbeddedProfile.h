// The colour-profile step that the JPEG, PNG and WebP wrappers share: describe an embedded ICC
// profile (with the reader the imaging route uses too), and convert the decoded pixels to sRGB
// with it only when that changes something (an RGB profile not already named sRGB, by the one
// rule IccProfile::NamesSrgb). A profile that cannot be described or converted never
// fails a decode: the picture stays as decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumora {

class EmbeddedProfile {
public:
    // The profile's description, or none when it has none or cannot be read.
    static std::optional<std::string> Describe(std::span<const uint8_t> icc);
    // True for a profile whose header names the RGB data colour space ("RGB " at offset 16).
    static bool IsRgb(std::span<const uint8_t> icc);
    // Converts RGBA8 pixels in place when toSrgb is set, the profile is RGB and its description
    // does not name sRGB (any case). Failures leave the pixels unchanged.
    static void ConvertIfNeeded(uint8_t* rgba, int32_t width, int32_t height,
                                std::span<const uint8_t> icc,
                                const std::optional<std::string>& description, bool toSrgb);
};

}  // namespace lumora
