// How much memory decoding a file into a box holds at its peak, told from the file's first
// bytes without decoding, so that the thumbnail workers can keep their decodes together within a
// budget. An estimate for planning, never a limit: a file whose header lies only decodes as it
// would have.
//
// The peak is the file's bytes (the codec library reads a file whole) and the decoded picture:
// in the box for JPEG, which the decoders scale while they decode (1/2, 1/4 or 1/8); at full
// size as 8-bit RGBA for every other format (twice that for 16-bit PNG and PSD, four times for
// 32-bit PSD and the float textures), since those decode whole before they are reduced.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "image/DecodedImage.h"

namespace lumora {

class DecodeMemory {
public:
    // What a header tells: the picture's size and how many bytes a pixel takes while decoded
    // (4 for 8-bit RGBA).
    struct HeaderFacts {
        int32_t Width = 0;
        int32_t Height = 0;
        int32_t BytesPerPixel = 4;
        bool ScalesWhileDecoding = false;  // JPEG: decoded at 1/2, 1/4 or 1/8 into a box
        bool operator==(const HeaderFacts&) const = default;
    };

    // From a file's first bytes (a few hundred suffice for everything but a JPEG with large
    // metadata before its frame header) and its name's extension (TGA has no signature).
    static std::optional<HeaderFacts> ReadHeader(std::span<const uint8_t> head,
                                                 const std::string& extension);

    // The estimate for a file and box; the file's length alone when its header tells no size,
    // 0 when it cannot be read. Never throws.
    static int64_t Estimate(const std::string& path, const DecodeRequest& request);

    // The peak for header facts, a file length and a box, in 64 bits without overflow.
    static int64_t EstimateFor(const HeaderFacts& facts, int64_t fileLength,
                               const DecodeRequest& request);
};

}  // namespace lumora
