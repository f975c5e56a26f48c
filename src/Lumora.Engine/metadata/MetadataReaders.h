// Text pulled out of picture files without decoding pixels: EXIF camera facts of JPEG files,
// PNG text chunks, ICC profile descriptions, and the info panel's rows. Every offset and length
// comes from an untrusted file and is tested against the data: damaged or hostile data gives
// fewer rows or none, never an error.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace lumora {

using MetadataRow = std::pair<std::string, std::string>;  // (label, value), UTF-8

class ExifReader {
public:
    // The TIFF-structured EXIF block inside a JPEG (a view into `bytes`), or an empty span.
    static std::span<const uint8_t> FindInJpeg(std::span<const uint8_t> bytes);
    // Camera facts as labelled rows, in the order met.
    static std::vector<MetadataRow> Parse(std::span<const uint8_t> block);
    // A copy of the block whose IFD0 orientation says 1 (upright); unchanged when it has none
    // or is damaged.
    static std::vector<uint8_t> WithOrientationReset(std::span<const uint8_t> block);
};

class PngTextReader {
public:
    // (keyword, text) rows of the tEXt, zTXt and iTXt chunks, read from the stream's current
    // position (the PNG signature first).
    static std::vector<MetadataRow> Read(std::istream& stream);
};

class IccProfile {
public:
    // The profile's readable description ("desc" or "mluc"), or none. The one reader of the
    // description for every decode route, so ImageInfo names a profile alike on all of them.
    static std::optional<std::string> Description(std::span<const uint8_t> profile);
    // The one sRGB rule: a description that contains "srgb" in any case names a profile whose
    // pixels need no conversion. No description is not sRGB.
    static bool NamesSrgb(const std::optional<std::string>& description);
};

struct ImageMetadata {
    std::vector<MetadataRow> Camera;
    std::vector<MetadataRow> Text;
    bool operator==(const ImageMetadata&) const = default;

    static const ImageMetadata& Empty();
    // Rows for the info panel, chosen by the file's extension (JPEG, PNG), else the EXIF block of a
    // HEIF, AVIF, JPEG XL or camera raw file by its content; an unreadable file gives Empty.
    static ImageMetadata Read(const std::string& path);
};

}  // namespace lumora
