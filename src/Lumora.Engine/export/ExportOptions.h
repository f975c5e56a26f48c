// How a picture is written: the eight target formats and the options record that the export
// panel, save-as, batch conversion and the convert command line all build.
#pragma once

#include <cstdint>

#include "codec/DdsFormat.h"

namespace lumora {

// Chroma subsampling of the JPEG encoder, numbered as the codec library's codes. Declared
// opaque here so that export options do not pull in the JPEG wrapper; the wrapper defines the
// values (S444 0, S422 1, S420 2, Gray 3, S440 4, S411 5).
enum class JpegSubsampling : int32_t;

enum class ExportFormat : int32_t {
    Png = 0,
    Jpeg = 1,
    Webp = 2,
    WebpLossless = 3,
    Tiff = 4,
    Bmp = 5,
    Tga = 6,
    Dds = 7,
};

enum class ResizeMode : int32_t { None = 0, Percent = 1, LongSide = 2, FitBox = 3, PowerOfTwo = 4 };

enum class PowerOfTwoRounding : int32_t { Nearest = 0, Down = 1, Up = 2 };

// A value record: copy it and change fields to make a variant (designated initialisers work
// too). Equality compares every field.
struct ExportOptions {
    ExportFormat Format = ExportFormat::Png;
    int32_t Quality = 85;  // 1..100, clamped when encoding; used where UsesQuality
    JpegSubsampling Subsampling = static_cast<JpegSubsampling>(2);  // 4:2:0
    DdsFormat Dds = DdsFormat::BC7;
    bool DdsMips = true;
    ResizeMode Resize = ResizeMode::None;
    int32_t Percent = 50;  // used within 1..1000
    int32_t LongSide = 2048;
    int32_t BoxWidth = 1920;
    int32_t BoxHeight = 1080;
    PowerOfTwoRounding PowerOfTwo = PowerOfTwoRounding::Nearest;
    bool AllowEnlarge = false;        // LongSide and FitBox may make the picture larger
    bool KeepMetadata = true;         // a JPEG carries the source's EXIF block
    int32_t FlattenColor = 0xFFFFFF;  // 0xRRGGBB under transparency for formats without alpha

    bool operator==(const ExportOptions&) const = default;
};

}  // namespace lumora
