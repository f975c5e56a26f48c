// The program's side of the codec library's JPEG layer: header facts, decoding into a box with
// the EXIF orientation and the embedded colour profile applied, encoding with an optional
// profile and EXIF block, and extraction of either block.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image/DecodedImage.h"

namespace lumora {

// Header facts of lm_jpeg_info, field by field.
struct JpegInfo {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Subsampling = 0;  // the library's code, as reported
    int32_t Colorspace = 0;   // 0 RGB, 1 YCbCr, 2 grey, 3 CMYK, 4 YCCK
    int32_t Precision = 0;
    bool Progressive = false;
    bool Lossless = false;
    int32_t Orientation = 1;
    bool HasIcc = false;
    bool HasExif = false;
    bool operator==(const JpegInfo&) const = default;
};

// The encoder's chroma subsampling; the number is passed to lm_jpeg_encode unchanged.
enum class JpegSubsampling : int32_t { S444 = 0, S422 = 1, S420 = 2, Gray = 3, S440 = 4, S411 = 5 };

class NativeJpeg {
public:
    // Throws ImageDecodeException "Cannot read the JPEG: ...".
    static JpegInfo Info(std::span<const uint8_t> bytes);
    // Decodes into the request box (turned with the picture when its orientation exchanges the
    // sides); applies the EXIF orientation and converts a non-sRGB profile when asked. A profile
    // that cannot be read or converted never fails the decode.
    static DecodedImage Decode(std::span<const uint8_t> bytes, const DecodeRequest& request,
                               bool applyOrientation, bool toSrgb);
    // Throws std::invalid_argument when rgba is shorter than width x height x 4, and
    // ImageDecodeException "Cannot write the JPEG: ..." when the library refuses.
    static std::vector<uint8_t> Encode(std::span<const uint8_t> rgba, int32_t width, int32_t height,
                                       int32_t quality, JpegSubsampling subsampling,
                                       std::span<const uint8_t> icc, std::span<const uint8_t> exif);
    // The ICC profile (icc true) or the EXIF block, or nullopt when the file has none.
    static std::optional<std::vector<uint8_t>> Extract(std::span<const uint8_t> bytes, bool icc);
};

}  // namespace lumora
