// The three small services a viewer window hands to its session and its open dialog: the
// decode function, the picture filter and the open dialog's filter text.
#pragma once

#include <string>

#include "image/DecodedImage.h"

namespace lumora {

class Decoding {
public:
    // The imaging engine's decode; throws ImageDecodeException with the user's sentence.
    static DecodedImage Decode(const std::string& path, const DecodeRequest& request);
    // The file's extension (any case) is one the engine decodes.
    static bool IsImage(const std::string& path);
    // "Pictures\0*.jpg;*.jpeg;...\0All files\0*.*\0": the pairs of the open dialog, each part
    // ended by a NUL. The string's own terminator supplies the final second NUL.
    static const std::string& DialogFilter();
};

}  // namespace lumora
