// Entry of every picture decode: the supported extensions, and Decode, which routes a file to
// the codec library or the imaging layer and turns every failure into a sentence for the user.
// The extensions are the format table's (formats/DecodeFormats.h); the box rule is
// common/BoxFit.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "image/DecodedImage.h"
#include "image/ImageDecodeException.h"
#include "wic/WicException.h"

namespace lumora {

// An optional speed or colour step of the imaging-layer pipeline failed; Decode retries once
// with every optional step left out.
class OptionalStepFailed : public Error {
public:
    explicit OptionalStepFailed(const WicException& inner) : Error(inner.what()), inner_(inner) {}
    const WicException& Inner() const noexcept { return inner_; }
    const std::exception* InnerFailure() const noexcept override { return &inner_; }
    const char* TypeName() const noexcept override { return "OptionalStepFailed"; }

private:
    WicException inner_;
};

class ImageDecoder {
public:
    // Decodes a picture file into the request box. Raises ImageDecodeException with a sentence
    // for the user, or std::invalid_argument for a negative box side.
    static DecodedImage Decode(const std::string& path, const DecodeRequest& request);
    // The file name's extension is one of Extensions(), ignoring case.
    static bool IsSupported(const std::string& path);
    // The file's first bytes are those of a format this build decodes, whatever its name: how
    // Decode judges a file whose extension the table does not know. False for anything that
    // is not a readable regular file.
    static bool IsPictureByContent(const std::string& path);
    // Lower-case extensions with their dot; membership is all the set promises. Formats this
    // build has no decoder for are members too: their files are pictures, which the user is
    // told cannot be decoded here.
    static const std::unordered_set<std::string>& Extensions();
    // Extensions in the order the file dialogs and registration list them.
    static const std::vector<std::string>& OrderedExtensions();
    // The extensions of the formats this build decodes, in the same order: the types the
    // program claims on the desktop.
    static const std::vector<std::string>& DecodedExtensions();

    // The imaging-layer pipeline (safe: every optional step left out).
    static DecodedImage DecodeCore(const std::string& path, const DecodeRequest& request,
                                   bool safe);
    // The user's sentence for a failing imaging-layer code, with the code appended. A missing
    // decoder is named by the file's kind only when the file at `path` begins as that kind.
    static std::string Friendly(int32_t hr, const std::string& path);
};

}  // namespace lumora
