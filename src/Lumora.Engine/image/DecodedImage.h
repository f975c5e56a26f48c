// The types every decoded picture travels in: the box a decode must fit (DecodeRequest), the
// facts about the source (ImageInfo) and the upright RGBA8 picture itself (DecodedImage).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/PixelBytes.h"

namespace lumora {

// The box a decode must fit, applied to the picture as shown (after EXIF orientation). A side
// of 0 or less means no limit on that side; (0, 0) is the full-size request.
struct DecodeRequest {
    int32_t MaxWidth = 0;
    int32_t MaxHeight = 0;
    bool operator==(const DecodeRequest&) const = default;
};

struct ImageInfo {
    std::string Format;
    int32_t BitsPerChannel = 0;
    bool HasAlpha = false;
    int32_t Orientation = 1;
    std::optional<std::string> ColorProfile;
    int64_t FileBytes = 0;
    std::optional<std::string> Note;
    bool operator==(const ImageInfo&) const = default;
};

using PixelBuffer = std::shared_ptr<const PixelBytes>;

// A decoded picture: RGBA8, straight alpha, rows top first, stride Width * 4, always upright.
// Built once and then only read; the pixel buffer is shared, never written after construction,
// so handing a picture on (cache, canvas, exporter) costs no copy.
class DecodedImage {
public:
    DecodedImage(PixelBuffer pixels, ImageInfo info, int32_t width, int32_t height,
                 int32_t sourceWidth, int32_t sourceHeight)
        : pixels_(std::move(pixels)),
          info_(std::move(info)),
          width_(width),
          height_(height),
          sourceWidth_(sourceWidth),
          sourceHeight_(sourceHeight) {}
    DecodedImage(std::vector<uint8_t> pixels, ImageInfo info, int32_t width, int32_t height,
                 int32_t sourceWidth, int32_t sourceHeight)
        : DecodedImage(std::make_shared<const PixelBytes>(std::move(pixels)), std::move(info),
                       width, height, sourceWidth, sourceHeight) {}
    DecodedImage(PixelBytes pixels, ImageInfo info, int32_t width, int32_t height,
                 int32_t sourceWidth, int32_t sourceHeight)
        : DecodedImage(std::make_shared<const PixelBytes>(std::move(pixels)), std::move(info),
                       width, height, sourceWidth, sourceHeight) {}

    const PixelBytes& Pixels() const { return *pixels_; }
    const PixelBuffer& PixelsShared() const { return pixels_; }
    const ImageInfo& Info() const { return info_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t SourceWidth() const { return sourceWidth_; }
    int32_t SourceHeight() const { return sourceHeight_; }
    // The pixels are smaller than the picture (decoded into a box).
    bool IsReduced() const { return width_ != sourceWidth_ || height_ != sourceHeight_; }

private:
    PixelBuffer pixels_;
    ImageInfo info_;
    int32_t width_;
    int32_t height_;
    int32_t sourceWidth_;
    int32_t sourceHeight_;
};

using DecodedImagePtr = std::shared_ptr<const DecodedImage>;

}  // namespace lumora
