// The one table of the picture formats the program knows: per format its extensions, a test of
// its first bytes, the decoder that serves it, its name, its MIME types and whether this build
// decodes it. The router, the metadata readers, the exporter, the open dialog, the desktop
// registration and the thumbnailer's type list all read it, so a format is added or dropped in
// one place and none of them can disagree about what a file is.
//
// The table is a constant array (no allocation, safe from any thread at any time); extension
// look-ups ignore ASCII letter case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumora {

// The decoder chosen for a file: the imaging layer (Wic) or one of the codec library's.
enum class DecodePath : int32_t { Wic = 0, Texture = 1, WebP = 2, Jpeg = 3, Png = 4, Psd = 5 };

// What becomes of a file routed to the codec library when the library cannot take it (it is
// missing, refuses the file, or the routing mode prefers the imaging layer).
enum class LibraryFallback : uint8_t {
    // The library's answer is final: the imaging layer has no reader for the format. Also the
    // value of every format the imaging layer serves anyway.
    None,
    // The imaging layer decodes it instead, silently. A file whose first bytes are not the
    // format's goes there at once: its extension lies, and the imaging layer reads by content.
    Imaging,
    // The imaging layer tries it; when that fails too, the library's error is the one the user
    // sees, since it names what is wrong with the file.
    ImagingKeepsLibraryError,
};

enum class FormatId : uint8_t {
    Jpeg,
    Png,
    Gif,
    Bmp,
    Tiff,
    Ico,
    JpegXr,
    Dds,
    Tga,
    Hdr,
    Exr,
    WebP,
    Psd,
    Avif,
    Heif,
    JpegXl,
    Dng,
    Cr2,
    Cr3,
    Nef,
    Arw,
    Orf,
    Rw2,
    Raf,
};

// How many leading bytes a magic test is given at most; a test may need fewer.
inline constexpr size_t kMagicWindow = 16;

struct DecodeFormat {
    FormatId Id;
    // The format's name as the picture's facts show it ("JPEG", "HEIF", "RAW").
    std::string_view Name;
    // Lower case with the dot; the first is the format's own (the one files are written with).
    std::span<const std::string_view> Extensions;
    // The main type first (what default-application look-ups use), then aliases other desktops
    // and thumbnailers use.
    std::span<const std::string_view> MimeTypes;
    DecodePath Route;
    LibraryFallback Fallback;
    // The library opens the file by its path itself (OpenEXR): no mode, size limit or magic.
    bool LibraryReadsPath;
    // Whether the first bytes of a file (up to kMagicWindow) look like this format. A test that
    // needs more bytes than it is given answers false.
    bool (*Magic)(std::span<const uint8_t> head);
    // This build has a decoder for it. A format without one stays known (its files are listed
    // and get the no-decoder sentence) but is never claimed on the desktop.
    bool Decodes;
    // lumora_thumbs draws its thumbnails for the file manager.
    bool Thumbnails;
    // The kind named in "This system has no decoder for this <kind> file."; empty where the
    // general sentence for an unreadable file fits better.
    std::string_view NoDecoderKind;
};

class DecodeFormats {
public:
    // Every format, in the order dialogs and registration list them.
    static std::span<const DecodeFormat> All();
    // The format of an extension with its dot, in any letter case; null when none.
    static const DecodeFormat* OfExtension(std::string_view extension);
    // The format of a file name's extension; null when none.
    static const DecodeFormat* OfPath(const std::string& path);
    static const DecodeFormat& Of(FormatId id);
};

}  // namespace lumora
