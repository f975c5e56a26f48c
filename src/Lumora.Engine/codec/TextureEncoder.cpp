#include "TextureEncoder.h"

#include <stdexcept>

#include "NativeCore.h"

namespace lumora {

void TextureEncoder::CheckPixels(size_t length, int32_t width, int32_t height, int32_t channels) {
    if (width <= 0 || height <= 0 || channels <= 0 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                static_cast<uint64_t>(channels) >
            static_cast<uint64_t>(length))
        throw std::invalid_argument("pixel buffer does not match the size");
}

namespace {

// Holds the library's buffer until it is copied, on every path.
std::vector<uint8_t> Finish(int32_t status, uint8_t* out, size_t size, const char* what) {
    NativeBuffer<uint8_t> owned(out);
    NativeCore::Check(status, what);
    return NativeCore::Take(owned.release(), size);
}

}  // namespace

std::vector<uint8_t> TextureEncoder::EncodeDds(std::span<const uint8_t> rgba, int32_t width,
                                               int32_t height, DdsFormat format, bool mips,
                                               int32_t quality) {
    NativeCore::EnsureLoaded();
    CheckPixels(rgba.size(), width, height, 4);
    uint8_t* out = nullptr;
    size_t size = 0;
    const int32_t st =
        NativeCore::lm_encode_dds(rgba.data(), width, height, static_cast<int32_t>(format),
                                  mips ? 1 : 0, quality, &out, &size);
    return Finish(st, out, size, "Cannot write the DDS");
}

std::vector<uint8_t> TextureEncoder::EncodeDdsFloat(std::span<const float> rgba, int32_t width,
                                                    int32_t height, DdsFormat format, bool mips,
                                                    int32_t quality) {
    NativeCore::EnsureLoaded();
    CheckPixels(rgba.size(), width, height, 4);
    uint8_t* out = nullptr;
    size_t size = 0;
    const int32_t st =
        NativeCore::lm_encode_dds_f32(rgba.data(), width, height, static_cast<int32_t>(format),
                                      mips ? 1 : 0, quality, &out, &size);
    return Finish(st, out, size, "Cannot write the DDS");
}

std::vector<uint8_t> TextureEncoder::EncodeTga(std::span<const uint8_t> rgba, int32_t width,
                                               int32_t height, bool rle) {
    NativeCore::EnsureLoaded();
    CheckPixels(rgba.size(), width, height, 4);
    uint8_t* out = nullptr;
    size_t size = 0;
    const int32_t st =
        NativeCore::lm_encode_tga(rgba.data(), width, height, rle ? 1 : 0, &out, &size);
    return Finish(st, out, size, "Cannot write the TGA");
}

std::vector<uint8_t> TextureEncoder::EncodeHdr(std::span<const float> rgba, int32_t width,
                                               int32_t height) {
    NativeCore::EnsureLoaded();
    CheckPixels(rgba.size(), width, height, 4);
    uint8_t* out = nullptr;
    size_t size = 0;
    const int32_t st = NativeCore::lm_encode_hdr(rgba.data(), width, height, &out, &size);
    return Finish(st, out, size, "Cannot write the HDR");
}

}  // namespace lumora
