#include "codec/EmbeddedProfile.h"

#include <cstring>

#include "codec/NativeCore.h"
#include "metadata/MetadataReaders.h"

namespace lumora {

// The imaging route reads descriptions with the same reader, so a profile is named alike
// whichever route decoded the picture.
std::optional<std::string> EmbeddedProfile::Describe(std::span<const uint8_t> icc) {
    return IccProfile::Description(icc);
}

bool EmbeddedProfile::IsRgb(std::span<const uint8_t> icc) {
    return icc.size() >= 20 && std::memcmp(icc.data() + 16, "RGB ", 4) == 0;
}

void EmbeddedProfile::ConvertIfNeeded(uint8_t* rgba, int32_t width, int32_t height,
                                      std::span<const uint8_t> icc,
                                      const std::optional<std::string>& description, bool toSrgb) {
    if (!toSrgb || !IsRgb(icc)) return;
    if (IccProfile::NamesSrgb(description)) return;
    // The status is not looked at: a profile the library cannot use leaves the pixels as
    // decoded, which is the best picture there is.
    (void)NativeCore::lm_icc_to_srgb(rgba, width, height, icc.data(), icc.size());
}

}  // namespace lumora
