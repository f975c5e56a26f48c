// PNG decoding through lumora_core: header, decode into the request box (turned with the
// picture), embedded colour profile to sRGB, EXIF orientation from the eXIf chunk.
#pragma once

#include <cstdint>
#include <span>

#include "image/DecodedImage.h"

namespace lumora {

class NativePng {
public:
    static DecodedImage Decode(std::span<const uint8_t> bytes, const DecodeRequest& request,
                               bool applyOrientation, bool toSrgb);
};

}  // namespace lumora
