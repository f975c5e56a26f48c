#include "codec/NativeColor.h"

#include <stdexcept>

#include "codec/NativeCore.h"

namespace lumora {

namespace {
const uint8_t* DataOrNull(std::span<const uint8_t> s) {
    return s.empty() ? nullptr : s.data();
}
}  // namespace

std::optional<std::string> NativeColor::Describe(std::span<const uint8_t> icc) {
    NativeCore::EnsureLoaded();
    char buffer[512] = {};
    const int32_t n = NativeCore::lm_icc_describe(DataOrNull(icc), icc.size(), buffer,
                                                  static_cast<int32_t>(sizeof buffer));
    if (n <= 0) return std::nullopt;
    return std::string(buffer);
}

void NativeColor::ToSrgb(std::span<uint8_t> rgba, int32_t width, int32_t height,
                         std::span<const uint8_t> icc) {
    NativeCore::EnsureLoaded();
    if (width < 1 || height < 1 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 > rgba.size())
        throw std::invalid_argument("pixel buffer does not match the size");
    NativeCore::Check(
        NativeCore::lm_icc_to_srgb(rgba.data(), width, height, DataOrNull(icc), icc.size()),
        "Cannot convert the colour profile");
}

std::vector<uint8_t> NativeColor::CreateProfile(StandardProfile profile) {
    NativeCore::EnsureLoaded();
    uint8_t* out = nullptr;
    size_t size = 0;
    NativeCore::Check(NativeCore::lm_icc_create(static_cast<int32_t>(profile), &out, &size),
                      "Cannot build the colour profile");
    return NativeCore::Take(out, size);
}

}  // namespace lumora
