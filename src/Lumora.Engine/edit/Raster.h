// Raster: the edit engine's working picture. RGBA8, straight alpha, rows top first without
// padding. A raster never changes once built: operations return a new raster, or the very same
// one (same pixel buffer) when they have nothing to do, so "unchanged" is a pointer comparison
// and a raster can be handed to a background render while the user goes on editing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "image/DecodedImage.h"

namespace lumora {

// A picture too large for the edit engine: a size that would not fit in memory or could not be
// addressed, refused before anything is allocated.
class RasterSizeException : public Error {
public:
    RasterSizeException(int64_t width, int64_t height);
    const char* TypeName() const noexcept override { return "RasterSizeException"; }
};

class Raster {
public:
    // Largest pixel buffer a raster may hold. It matches the largest picture the rest of the
    // program can hold in one array, so an edit can never produce what nothing can save or show.
    static constexpr int64_t kMaxBytes = 2147483591;

    // Throws std::invalid_argument when a side is below 1 or the buffer is missing or does not
    // hold exactly 4 x width x height bytes.
    Raster(PixelBuffer pixels, int32_t width, int32_t height);
    Raster(std::vector<uint8_t> pixels, int32_t width, int32_t height);

    // Wraps the picture's pixels without copying them.
    static Raster From(const DecodedImage& image);
    // Wraps the pixels (no copy) in a DecodedImage of the raster's size; a source side of 0 or
    // less stands for the raster's own side.
    DecodedImage ToImage(ImageInfo info, int32_t sourceWidth = 0, int32_t sourceHeight = 0) const;

    const PixelBytes& Pixels() const { return *pixels_; }
    const uint8_t* Data() const { return pixels_->data(); }
    const PixelBuffer& PixelsShared() const { return pixels_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    size_t ByteCount() const { return pixels_->size(); }
    size_t Stride() const { return static_cast<size_t>(width_) * 4; }

    // The very same picture: the same pixel buffer (what "returns the input" means).
    bool SameAs(const Raster& other) const {
        return pixels_ == other.pixels_ && width_ == other.width_ && height_ == other.height_;
    }

    // Checks a size before anything is allocated for it: sides 1 and up, at most kMaxBytes.
    // Returns the byte count.
    static size_t CheckedBytes(int64_t width, int64_t height);

private:
    PixelBuffer pixels_;
    int32_t width_;
    int32_t height_;
};

// A raster being built: a writable pooled buffer of the right size whose bytes are unspecified
// until written. Finish() hands it out as an immutable Raster; the builder is empty afterwards.
class RasterBuffer {
public:
    RasterBuffer(int32_t width, int32_t height);

    uint8_t* Data() { return buffer_->data(); }
    uint8_t* Row(int32_t y) { return buffer_->data() + static_cast<size_t>(y) * Stride(); }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    size_t Stride() const { return static_cast<size_t>(width_) * 4; }
    size_t ByteCount() const { return buffer_->size(); }

    Raster Finish();

private:
    std::shared_ptr<std::vector<uint8_t>> buffer_;
    int32_t width_;
    int32_t height_;
};

}  // namespace lumora
