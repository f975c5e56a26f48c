#include "codec/EmbeddedProfile.h"

#include <cstring>

#include "codec/NativeCore.h"

namespace lumora {

std::optional<std::string> EmbeddedProfile::Describe(std::span<const uint8_t> icc) {
    NativeCore::EnsureLoaded();
    char buf[512] = {};
    const int32_t n = NativeCore::lm_icc_describe(icc.empty() ? nullptr : icc.data(), icc.size(),
                                                  buf, static_cast<int32_t>(sizeof buf));
    if (n <= 0) return std::nullopt;
    buf[sizeof buf - 1] = 0;
    return std::string(buf);
}

bool EmbeddedProfile::IsRgb(std::span<const uint8_t> icc) {
    return icc.size() >= 20 && std::memcmp(icc.data() + 16, "RGB ", 4) == 0;
}

void EmbeddedProfile::ConvertIfNeeded(uint8_t* rgba, int32_t width, int32_t height,
                                      std::span<const uint8_t> icc,
                                      const std::optional<std::string>& description,
                                      bool toSrgb) {
    if (!toSrgb || !IsRgb(icc)) return;
    if (description && description->find("sRGB") != std::string::npos) return;
    // The status is not looked at: a profile the library cannot use leaves the pixels as
    // decoded, which is the best picture there is.
    (void)NativeCore::lm_icc_to_srgb(rgba, width, height, icc.data(), icc.size());
}

}  // namespace lumora
