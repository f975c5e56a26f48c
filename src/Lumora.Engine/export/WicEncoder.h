// Writes one picture through an encoder of the imaging component (platform/imaging): PNG, TIFF
// and BMP for the exporter, and JPEG, PNG, TIFF and GIF test files with an encoder quality, an
// EXIF orientation and an embedded profile for the self-test mode.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imaging/WicInterfaces.h"
#include "imaging/WicTypes.h"

namespace lumora {

class WicEncoder {
public:
    // Writes `bgra` (blue, green, red, straight alpha; rows of width x 4 bytes, top first; only
    // the first width x height x 4 bytes are used) into a new file at path in the container.
    // quality > 0 is passed as the encoder's "ImageQuality" (0..1); orientation >= 1 is stored
    // as the EXIF orientation; a non-empty icc is embedded as the frame's colour context.
    // Throws std::invalid_argument for too few pixels (nothing is created) or a GIF of more
    // than 256 colours, and WicException naming the failed step. A failed write may leave a
    // partial file at path.
    static void Write(const std::string& path, const imaging::GUID& container, int32_t width,
                      int32_t height, std::span<const uint8_t> bgra, float quality,
                      int32_t orientation, std::span<const uint8_t> icc);

    // Encodes `rgba` (red, green, blue, straight alpha) in memory into the container (PNG, TIFF
    // or BMP; no options, no orientation, no profile) and returns the file's bytes: no
    // temporary file, and one pass from RGBA into the layout the container's frame takes.
    // Throws like Write.
    static std::vector<uint8_t> Encode(const imaging::GUID& container, int32_t width,
                                       int32_t height, std::span<const uint8_t> rgba);

    // The GIF palette of the first `count` pixels: one index byte a pixel and up to 256 colours
    // 0xAARRGGBB in order of first appearance, alpha forced to 0xFF.
    static std::pair<std::vector<uint8_t>, std::vector<uint32_t>> Index(
        std::span<const uint8_t> bgra, int64_t count);

private:
    static void EncodeInto(imaging::IWICStream* stream, const imaging::GUID& container,
                           int32_t width, int32_t height, std::span<const uint8_t> pixels,
                           bool rgbaOrder, float quality, int32_t orientation,
                           std::span<const uint8_t> icc);
};

}  // namespace lumora
