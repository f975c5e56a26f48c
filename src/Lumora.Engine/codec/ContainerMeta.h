// Small readers of the container facts that the codec library does not report: the EXIF
// orientation of a PNG (eXIf chunk) and the ICC profile and EXIF orientation of a WebP (RIFF
// ICCP and EXIF chunks). They only scan, never fail, and give orientation 1 and no profile for
// anything damaged, truncated or absent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace lumora {

class ContainerMeta {
public:
    // EXIF orientation 1-8 from the PNG's eXIf chunk, 1 when there is none.
    static int32_t PngOrientation(std::span<const uint8_t> bytes);
    // (ICC profile or none, EXIF orientation 1-8) of a WebP file.
    static std::pair<std::optional<std::vector<uint8_t>>, int32_t> WebP(
        std::span<const uint8_t> bytes);
    // Orientation tag (274) of IFD0 of a TIFF structure (an EXIF block without its "Exif\0\0"),
    // by the one rule every route uses (imaging/ExifOrientation.h).
    static int32_t TiffOrientation(std::span<const uint8_t> bytes);
};

}  // namespace lumora
