// Turns a decoded picture into the complete bytes of a file in one of the eight export formats:
// plans the output size, resizes, flattens transparency for formats without alpha and hands
// the pixels to the codec library (JPEG, WebP, TGA, DDS), the own PNG writer's compact form
// (PNG) or the imaging layer (TIFF, BMP).
// Where the bytes are stored, and how an existing file is replaced, is the caller's business.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "export/ExportOptions.h"
#include "image/DecodedImage.h"

namespace lumora {

namespace com {
struct GUID;
}

struct PlannedSize {
    int32_t Width;
    int32_t Height;
    bool operator==(const PlannedSize&) const = default;
};

class ImageExporter {
public:
    // Sides a plan may reach; each side is limited on its own, so the aspect is not kept there.
    static constexpr int32_t kMaxPlannedSide = 32768;
    // Sides an export may actually write. Larger plans are refused by Encode: no encoder here
    // takes more (DDS stops at 16384), and the resized picture alone would need gigabytes.
    static constexpr int32_t kMaxExportSide = 16384;

    // The output size for a source of width x height under options.Resize.
    static PlannedSize PlanSize(int32_t width, int32_t height, const ExportOptions& options);
    // The power of two nearest to side (a tie goes up), or the one below or above it. Sides
    // under 1 count as 1; the result never exceeds 2^30.
    static int32_t RoundPowerOfTwo(int32_t side, PowerOfTwoRounding rounding);
    // True when every whole pixel's alpha is 255 (flattening would change nothing).
    static bool IsOpaque(std::span<const uint8_t> rgba);
    // A new RGBA8 array: every pixel laid over the 0xRRGGBB colour, alpha 255.
    static std::vector<uint8_t> Flatten(std::span<const uint8_t> rgba, int32_t colour);
    // Throws ImageDecodeException with a sentence for the user when a planned size is beyond
    // kMaxExportSide.
    static void CheckExportSize(PlannedSize size);

    // The complete file in options.Format. `exif` is the source's EXIF block (empty for none);
    // a JPEG carries it, with its orientation reset to 1, when KeepMetadata is on. The source
    // pixels are never changed; when no resize or flattening is needed they go to the encoder
    // as they are. Failures: ImageDecodeException (library missing or refusing, planned size
    // beyond kMaxExportSide), std::invalid_argument "pixel buffer does not match the size",
    // std::out_of_range naming "options" for an unknown format, the imaging layer's errors.
    static std::vector<uint8_t> Encode(const DecodedImage& image, const ExportOptions& options,
                                       std::span<const uint8_t> exif);
    // PNG, TIFF or BMP through the imaging layer's encoder, in memory (WicEncoder::Encode):
    // TIFF and BMP exports take this road; PNG exports take PngWriter::EncodeCompact.
    // the RGBA rows go once into the layout the encoder takes; no temporary file.
    static std::vector<uint8_t> ViaWic(const com::GUID& container, int32_t width, int32_t height,
                                       std::span<const uint8_t> rgba);
    // The EXIF block of a JPEG source (by extension: .jpg, .jpeg, .jpe, .jfif), read from its
    // first 512 KiB; nullopt for other files, files without a block and unreadable files.
    static std::optional<std::vector<uint8_t>> ReadExif(const std::string& path);
};

}  // namespace lumora
