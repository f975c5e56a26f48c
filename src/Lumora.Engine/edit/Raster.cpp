#include "edit/Raster.h"

#include <stdexcept>
#include <utility>

#include "common/BufferPool.h"

namespace lumora {

RasterSizeException::RasterSizeException(int64_t width, int64_t height)
    : Error("The edited picture would be too large (" + std::to_string(width) + " x " +
            std::to_string(height) + ").") {}

size_t Raster::CheckedBytes(int64_t width, int64_t height) {
    if (width < 1 || height < 1) throw std::invalid_argument("raster sides must be at least 1");
    // Sides are at most 2^31 each, so the product cannot overflow 64 bits before the check.
    if (width > INT32_MAX || height > INT32_MAX || width * height > kMaxBytes / 4)
        throw RasterSizeException(width, height);
    return static_cast<size_t>(width * height * 4);
}

Raster::Raster(PixelBuffer pixels, int32_t width, int32_t height)
    : pixels_(std::move(pixels)), width_(width), height_(height) {
    if (!pixels_) throw std::invalid_argument("raster pixels are missing");
    if (pixels_->size() != CheckedBytes(width, height))
        throw std::invalid_argument("raster pixels do not match its size");
}

Raster::Raster(std::vector<uint8_t> pixels, int32_t width, int32_t height)
    : Raster(std::make_shared<const PixelBytes>(std::move(pixels)), width, height) {}

Raster Raster::From(const DecodedImage& image) {
    return Raster(image.PixelsShared(), image.Width(), image.Height());
}

DecodedImage Raster::ToImage(ImageInfo info, int32_t sourceWidth, int32_t sourceHeight) const {
    return DecodedImage(pixels_, std::move(info), width_, height_,
                        sourceWidth > 0 ? sourceWidth : width_,
                        sourceHeight > 0 ? sourceHeight : height_);
}

RasterBuffer::RasterBuffer(int32_t width, int32_t height)
    : buffer_(BufferPool::Take(Raster::CheckedBytes(width, height))),
      width_(width),
      height_(height) {}

Raster RasterBuffer::Finish() {
    if (!buffer_) throw std::logic_error("raster buffer already finished");
    PixelBuffer shared = std::make_shared<const PixelBytes>(std::move(buffer_));
    return Raster(std::move(shared), width_, height_);
}

}  // namespace lumora
