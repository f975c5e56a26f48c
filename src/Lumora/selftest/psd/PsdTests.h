// The "psd" suite: the Photoshop path of the program, from routing to thumbnails. Every file it
// reads is built byte by byte with the suite's own writer (PsdFileBuilder.h) from a pixel
// function whose values the checks expect back; the only outside files are those an engineer
// names in LUMORA_PSD_CROSSCHECK for the optional cross-check run.
//
// Groups, in run order:
//   PsdTests.cpp              entry, Rgb8, Rgb16, Rgb32, Zip, MergedAlpha, OtherModes, Psb
//   PsdTestsAssociations.cpp  Associations (run first: it needs no codec library)
//   PsdTestsDamage.cpp        Preview, Scaled, Corrupt
//   PsdTestsThumbnails.cpp    Thumbnails, CrossCheck
//
// A decode a check expects to succeed is not guarded: its exception ends the suite, which the
// runner logs as the suite's "threw" line. Decodes expected to fail go through Failure().
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/DecodedImage.h"

namespace lumora {

class PsdTests {
public:
    static void Run();

    // [SECTION] Groups, in run order
    static void Associations();
    static void Rgb8();
    static void Rgb16();
    static void Rgb32();
    static void Zip();
    static void MergedAlpha();
    static void OtherModes();
    static void Psb();
    static void Preview();
    static void Scaled();
    static void Corrupt();
    static void Thumbnails();
    // Notes only, never checks: without LUMORA_PSD_CROSSCHECK it does nothing.
    static void CrossCheck();

    // [SECTION] Helpers shared by the groups
    // Writes bytes to the suite's folder under name (created or replaced); returns the path.
    static std::string WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes);
    // A decoded pixel as the messages show it: (R, G, B, A).
    static std::string Text(const std::array<int, 4>& px);
    // "raw" for compression 0, "RLE" for 1.
    static std::string Label(int compression);
    // The 32-bit pattern of a float, as a 32-bit sample is stored.
    static int FloatBits(float f);
    // A copy of bytes with the 4-byte big-endian height at offset 14 replaced: the header then
    // announces far more rows than the file holds.
    static std::vector<uint8_t> WithHeight(std::vector<uint8_t> bytes, uint32_t height);
    // A JPEG of width x height pixels of one colour (quality 90, 4:4:4, no EXIF, no profile),
    // the stored preview of the preview and thumbnail checks.
    static std::vector<uint8_t> FlatJpeg(int32_t width, int32_t height,
                                         std::array<uint8_t, 4> rgba);
    // True when text contains part, ignoring ASCII case.
    static bool ContainsNoCase(const std::optional<std::string>& text, const std::string& part);
    static bool Contains(const std::optional<std::string>& text, const std::string& part);
};

}  // namespace lumora
