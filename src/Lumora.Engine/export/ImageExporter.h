// Turns a decoded picture into the complete bytes of a file in one of the eight export formats:
// plans the output size, resizes, flattens transparency for formats without alpha and hands
// the pixels to the codec library (JPEG, WebP, TGA, DDS) or the imaging layer (PNG, TIFF, BMP).
// Where the bytes are stored, and how an existing file is replaced, is the caller's business.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "export/ExportOptions.h"

namespace lumora {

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
    // A new RGBA8 array: every pixel laid over the 0xRRGGBB colour, alpha 255.
    static std::vector<uint8_t> Flatten(std::span<const uint8_t> rgba, int32_t colour);
    // Throws ImageDecodeException with a sentence for the user when a planned size is beyond
    // kMaxExportSide.
    static void CheckExportSize(PlannedSize size);
};

}  // namespace lumora
