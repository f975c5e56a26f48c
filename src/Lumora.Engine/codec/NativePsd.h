// Photoshop documents through lumora_core: header facts (PsdInfo), the merged picture or the
// small preview Photoshop stores, with the format text and note the user reads, and thumbnails
// with the library's reason for the source it chose.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image/DecodedImage.h"
#include "lumora_core.h"

namespace lumora {

// The thirteen values of lm_psd_info, as the program reads them.
struct PsdInfo {
    int32_t Width = 0;
    int32_t Height = 0;
    bool IsPsb = false;
    int32_t Channels = 0;
    int32_t BitsPerChannel = 0;
    int32_t ColorMode = 0;     // the Photoshop colour mode number
    int32_t Compression = -1;  // of the merged image data; -1 when the file has none
    int32_t LayerCount = 0;
    bool MergedAlpha = false;
    bool HasRealMergedData = false;
    bool HasPreview = false;
    int32_t PreviewWidth = 0;
    int32_t PreviewHeight = 0;

    static PsdInfo FromNative(const lm_psd_info_t& info);
    // "RGB", "Indexed", ... or "mode " + the number for modes without a name.
    std::string ModeName() const;
    bool operator==(const PsdInfo&) const = default;
};

// How the library made a thumbnail.
enum class PsdThumbnailReason : int32_t {
    Composite = 0,
    NoComposite = 1,
    PartialRead = 2,
    Zip = 3,
    TooManyPixels = 4,
    CompositeFailed = 5,
};

// The reason's name ("Zip"), or its number when it has none.
std::string ToString(PsdThumbnailReason reason);

class NativePsd {
public:
    // Throws ImageDecodeException "Cannot read the Photoshop file: ...".
    static PsdInfo Info(std::span<const uint8_t> bytes);
    // The merged picture fitted into the request box, or the stored preview when asked for
    // (allowPreview) or when the file has no real merged picture. Failures carry the library's
    // own sentence for the user.
    static DecodedImage Decode(std::span<const uint8_t> bytes, const DecodeRequest& request,
                               bool allowPreview);
    // "PSD, RGB, 2 layers (composite shown)" and the like.
    static std::string Describe(const PsdInfo& info, bool usedPreview);
    // A picture of at most maxSide a side; partial: bytes hold only the start of the file.
    // Throws ImageDecodeException "Cannot make the thumbnail: ...".
    static DecodedImage Thumbnail(std::span<const uint8_t> bytes, int32_t maxSide,
                                  PsdThumbnailReason& reason, bool partial);
};

}  // namespace lumora
