// The largest pictures the program saves, edits and takes from the clipboard (16384 pixels a
// side; 16384 itself is allowed), the sentences that refuse larger ones, and a PNG's size read
// from its header without decoding. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumora {

class DecodedImage;

struct PictureSize {
    int32_t Width = 0;
    int32_t Height = 0;
    bool operator==(const PictureSize&) const = default;
};

class PictureLimits {
public:
    static constexpr int32_t MaxSide = 16384;
    // The most a paste moves from another program: the largest picture as 8-bit RGBA, plus
    // 64 MiB for what a file around it may add (a bitmap's head, a PNG's filter bytes, stored
    // blocks, chunk headers and colour profile). More cannot hold a picture we would show.
    static constexpr uint64_t MaxPastedBytes =
        uint64_t{MaxSide} * MaxSide * 4 + (uint64_t{64} << 20);

    static bool TooLarge(int64_t width, int64_t height);
    // "This picture is W x H; Lumora 1.0 can save and edit pictures up to 16384 pixels on a side."
    static std::string Refusal(int64_t width, int64_t height);
    // "The pasted picture is W x H; Lumora can show pictures up to 16384 pixels on a side."
    static std::string PasteRefusal(int64_t width, int64_t height);
    // The refusal of the picture's stored size (not of its decoded pixels, which may have been
    // reduced), nothing when it is within the limit.
    static std::optional<std::string> RefusalFor(const DecodedImage& image);
    // Width and height from a PNG's signature and IHDR chunk (at least 24 bytes); a side with
    // its top bit set reads as 2147483647, so that it counts as too large. Nothing else of the
    // data is examined.
    static std::optional<PictureSize> PngSize(std::span<const uint8_t> bytes);
};

}  // namespace lumora
