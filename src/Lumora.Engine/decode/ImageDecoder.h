// Entry of every picture decode: the box rule, the supported extensions, and Decode, which
// routes a file to the codec library or the imaging layer and turns every failure into a
// sentence for the user.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "image/DecodedImage.h"
#include "image/ImageDecodeException.h"
#include "wic/WicException.h"

namespace lumora {

struct FitSize {
    int32_t Width;
    int32_t Height;
    bool operator==(const FitSize&) const = default;
};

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
    // The box rule: never enlarges, keeps the aspect ratio within rounding (halves to even),
    // never gives a side of 0 and never exceeds a positive box side.
    static FitSize Fit(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight);

    // Decodes a picture file into the request box. Raises ImageDecodeException with a sentence
    // for the user, or std::invalid_argument for a negative box side.
    static DecodedImage Decode(const std::string& path, const DecodeRequest& request);
    // The file name's extension is one of Extensions(), ignoring case.
    static bool IsSupported(const std::string& path);
    // Lower-case extensions with their dot; membership is all the set promises.
    static const std::unordered_set<std::string>& Extensions();
    // Extensions in the order the file dialogs and registration list them.
    static const std::vector<std::string>& OrderedExtensions();

    // The imaging-layer pipeline (safe: every optional step left out).
    static DecodedImage DecodeCore(const std::string& path, const DecodeRequest& request,
                                   bool safe);
    // The user's sentence for a failing imaging-layer code, with the code appended.
    static std::string Friendly(int32_t hr, const std::string& path);
};

// The extension of a file name: from its last dot to the end, dot included; empty when the
// name has no dot or ends with one.
std::string ExtensionOf(const std::string& path);
// ASCII lower case (locale-independent).
std::string AsciiLower(std::string s);

}  // namespace lumora
