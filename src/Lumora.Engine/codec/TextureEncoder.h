// The program's side of the codec library's texture writers: DDS from RGBA8 or float RGBA, TGA
// and Radiance HDR files as byte arrays, and the pixel-count check the exporter shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/DdsFormat.h"

namespace lumora {

class TextureEncoder {
public:
    // Throws std::invalid_argument "pixel buffer does not match the size" when a side is not
    // positive or width x height x channels (64-bit) exceeds `length`.
    static void CheckPixels(size_t length, int32_t width, int32_t height, int32_t channels);

    // A DDS file of RGBA8 pixels in `format`, with the full mip chain when `mips`; `quality`
    // (0-100) is the effort of the BC6H/BC7 compressors. "Cannot write the DDS" on failure.
    static std::vector<uint8_t> EncodeDds(std::span<const uint8_t> rgba, int32_t width,
                                          int32_t height, DdsFormat format, bool mips,
                                          int32_t quality);
    // The same from RGBA32F pixels (4 floats a pixel).
    static std::vector<uint8_t> EncodeDdsFloat(std::span<const float> rgba, int32_t width,
                                               int32_t height, DdsFormat format, bool mips,
                                               int32_t quality);
    // A 32-bit TGA, run-length coded when `rle`. "Cannot write the TGA" on failure.
    static std::vector<uint8_t> EncodeTga(std::span<const uint8_t> rgba, int32_t width,
                                          int32_t height, bool rle);
    // A Radiance RGBE file of RGBA32F pixels (alpha dropped). "Cannot write the HDR".
    static std::vector<uint8_t> EncodeHdr(std::span<const float> rgba, int32_t width,
                                          int32_t height);
};

}  // namespace lumora
