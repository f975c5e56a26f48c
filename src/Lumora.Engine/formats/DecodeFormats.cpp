// The format table's rows and magic tests.
//
// The formats of the imaging layer's optional decoders are decoded only when the build defines
// their switch (LUMORA_HAVE_HEIF: AVIF and HEIF; LUMORA_HAVE_JXL: JPEG XL; LUMORA_HAVE_RAW: DNG
// and camera raw; LUMORA_HAVE_JXR: JPEG XR, through its contained decoder program), which the
// build sets where it finds the library behind the decoder. The same switch must reach this file
// and the decoder, or the desktop would be told of types the program cannot open.
#include "formats/DecodeFormats.h"

#include <array>
#include <cstring>

#include "common/PathText.h"

namespace lumora {

namespace {

#if defined(LUMORA_HAVE_HEIF)
constexpr bool kHaveHeif = true;
#else
constexpr bool kHaveHeif = false;
#endif
#if defined(LUMORA_HAVE_JXL)
constexpr bool kHaveJxl = true;
#else
constexpr bool kHaveJxl = false;
#endif
#if defined(LUMORA_HAVE_RAW)
constexpr bool kHaveRaw = true;
#else
constexpr bool kHaveRaw = false;
#endif
#if defined(LUMORA_HAVE_JXR)
constexpr bool kHaveJxr = true;
#else
constexpr bool kHaveJxr = false;
#endif

using Head = std::span<const uint8_t>;

// head holds `text` (its bytes, NULs included) at offset `at`.
template <size_t N>
bool Has(Head head, const char (&text)[N], size_t at = 0) {
    constexpr size_t n = N - 1;
    return head.size() >= at + n && std::memcmp(head.data() + at, text, n) == 0;
}

bool IsTiff(Head h) {
    // Classic and BigTIFF, both byte orders.
    return Has(h, "II*\0") || Has(h, "MM\0*") || Has(h, "II+\0") || Has(h, "MM\0+");
}

// An ISO base media file ("ftyp" box first) whose major brand is one of brands.
template <size_t N>
bool HasBrand(Head h, const std::array<const char*, N>& brands) {
    if (!Has(h, "ftyp", 4) || h.size() < 12) return false;
    for (const char* b : brands)
        if (std::memcmp(h.data() + 8, b, 4) == 0) return true;
    return false;
}

bool Jpeg(Head h) {
    return h.size() >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF;
}
bool Png(Head h) {
    return Has(h, "\x89PNG\r\n\x1a\n");
}
bool Gif(Head h) {
    return Has(h, "GIF87a") || Has(h, "GIF89a");
}
bool Bmp(Head h) {
    return Has(h, "BM");
}
bool Ico(Head h) {
    // Reserved 0, type 1 (icon), and at least one image.
    return Has(h, "\0\0\1\0") && h.size() >= 6 && (h[4] | h[5]) != 0;
}
bool JpegXr(Head h) {
    return Has(h, "II\xBC") && h.size() >= 4 && h[3] <= 1;
}
bool Dds(Head h) {
    return Has(h, "DDS ");
}
bool Tga(Head h) {
    // TGA has no signature: a plausible header instead. Colour-map type 0 or 1, a known image
    // type (colour-mapped ones need a map), and a picture of at least one pixel.
    if (h.size() < 16) return false;
    const uint8_t map = h[1], type = h[2];
    const bool known = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool mapped = type == 1 || type == 9;
    const uint32_t width = h[12] | h[13] << 8, height = h[14] | h[15] << 8;
    return map <= 1 && known && (!mapped || map == 1) && width > 0 && height > 0;
}
bool Hdr(Head h) {
    return Has(h, "#?");
}
bool Exr(Head h) {
    return Has(h, "\x76\x2F\x31\x01");
}
bool WebP(Head h) {
    return Has(h, "RIFF") && Has(h, "WEBP", 8);
}
bool Psd(Head h) {
    // Version 1 is PSD, 2 is PSB.
    return Has(h, "8BPS") && h.size() >= 6 && h[4] == 0 && (h[5] == 1 || h[5] == 2);
}
bool Avif(Head h) {
    return HasBrand(h, std::array{"avif", "avis"});
}
bool Heif(Head h) {
    return HasBrand(h, std::array{"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"});
}
bool JpegXl(Head h) {
    // A bare codestream, or the container's signature box.
    return Has(h, "\xFF\x0A") || Has(h, "\0\0\0\x0CJXL \x0D\x0A\x87\x0A");
}
bool Cr2(Head h) {
    return Has(h, "II*\0") && Has(h, "CR\x02", 8);
}
bool Cr3(Head h) {
    return HasBrand(h, std::array{"crx "});
}
bool Orf(Head h) {
    return Has(h, "IIRO") || Has(h, "IIRS") || Has(h, "MMOR");
}
bool Rw2(Head h) {
    return Has(h, "IIU\0");
}
bool Raf(Head h) {
    return Has(h, "FUJIFILMCCD-RAW");
}

using Sv = std::string_view;

// MIME types, main type first: each is a type or an alias of the shared MIME database, or one
// that the program's MIME package defines where the database lacks it (Radiance HDR, JPEG XR).
// A name the database does not know (image/x-ms-bmp, whose known spelling is image/x-MS-bmp,
// or image/x-hdr) is given to no file, so listing it would offer the program for nothing.
constexpr Sv kJpegExt[] = {".jpg", ".jpeg", ".jpe", ".jfif"};
constexpr Sv kJpegMime[] = {"image/jpeg", "image/pjpeg"};
constexpr Sv kPngExt[] = {".png"};
constexpr Sv kPngMime[] = {"image/png"};
constexpr Sv kGifExt[] = {".gif"};
constexpr Sv kGifMime[] = {"image/gif"};
constexpr Sv kBmpExt[] = {".bmp", ".dib"};
constexpr Sv kBmpMime[] = {"image/bmp", "image/x-bmp"};
constexpr Sv kTiffExt[] = {".tif", ".tiff"};
constexpr Sv kTiffMime[] = {"image/tiff"};
constexpr Sv kIcoExt[] = {".ico"};
constexpr Sv kIcoMime[] = {"image/vnd.microsoft.icon", "image/x-icon"};
// HD Photo, the format's first name, wrote .hdp; the shared MIME database (where it knows the
// format) gives all three names the one type.
constexpr Sv kJxrExt[] = {".jxr", ".wdp", ".hdp"};
constexpr Sv kJxrMime[] = {"image/jxr", "image/vnd.ms-photo"};
constexpr Sv kDdsExt[] = {".dds"};
constexpr Sv kDdsMime[] = {"image/x-dds"};
// The shared MIME database gives image/x-tga to the older Truevision names too; the TGA reader
// reads them all (the name is no more than a hint to it).
constexpr Sv kTgaExt[] = {".tga", ".icb", ".tpic", ".vda", ".vst"};
constexpr Sv kTgaMime[] = {"image/x-tga", "image/x-targa"};
constexpr Sv kHdrExt[] = {".hdr"};
constexpr Sv kHdrMime[] = {"image/vnd.radiance"};
constexpr Sv kExrExt[] = {".exr"};
constexpr Sv kExrMime[] = {"image/x-exr"};
constexpr Sv kWebPExt[] = {".webp"};
constexpr Sv kWebPMime[] = {"image/webp"};
constexpr Sv kPsdExt[] = {".psd", ".psb"};
constexpr Sv kPsdMime[] = {"image/vnd.adobe.photoshop", "image/x-psd", "application/x-photoshop"};
// .avifs is an AVIF picture sequence; its first picture is the one shown.
constexpr Sv kAvifExt[] = {".avif", ".avifs"};
constexpr Sv kAvifMime[] = {"image/avif"};
// The shared MIME database names the type image/heif and keeps image/heic as its alias; it
// gives the type to .hif (what cameras write) as well.
constexpr Sv kHeifExt[] = {".heic", ".heif", ".hif"};
constexpr Sv kHeifMime[] = {"image/heif", "image/heic"};
constexpr Sv kJxlExt[] = {".jxl"};
constexpr Sv kJxlMime[] = {"image/jxl"};
constexpr Sv kDngExt[] = {".dng"};
constexpr Sv kDngMime[] = {"image/x-adobe-dng"};
constexpr Sv kCr2Ext[] = {".cr2"};
constexpr Sv kCr2Mime[] = {"image/x-canon-cr2"};
constexpr Sv kCr3Ext[] = {".cr3"};
constexpr Sv kCr3Mime[] = {"image/x-canon-cr3"};
constexpr Sv kNefExt[] = {".nef"};
constexpr Sv kNefMime[] = {"image/x-nikon-nef"};
constexpr Sv kArwExt[] = {".arw"};
constexpr Sv kArwMime[] = {"image/x-sony-arw"};
constexpr Sv kOrfExt[] = {".orf"};
constexpr Sv kOrfMime[] = {"image/x-olympus-orf"};
constexpr Sv kRw2Ext[] = {".rw2"};
constexpr Sv kRw2Mime[] = {"image/x-panasonic-rw2"};
constexpr Sv kRafExt[] = {".raf"};
constexpr Sv kRafMime[] = {"image/x-fuji-raf"};

constexpr auto kWic = DecodePath::Wic;
constexpr auto kNone = LibraryFallback::None;
constexpr auto kImaging = LibraryFallback::Imaging;
constexpr auto kKeepError = LibraryFallback::ImagingKeepsLibraryError;

// DNG, NEF and ARW are TIFF files inside: their magic is the TIFF header, and the imaging
// layer's TIFF reader may show what their first directory holds.
// clang-format off
constexpr DecodeFormat kFormats[] = {
  // id               name       extensions mime       route                 fallback   path   magic   decodes   thumbs no-decoder kind
  {FormatId::Jpeg,   "JPEG",    kJpegExt, kJpegMime, DecodePath::Jpeg,    kImaging,  false, Jpeg,   true,     false, ""},
  {FormatId::Png,    "PNG",     kPngExt,  kPngMime,  DecodePath::Png,     kImaging,  false, Png,    true,     false, ""},
  {FormatId::Gif,    "GIF",     kGifExt,  kGifMime,  kWic,                kNone,     false, Gif,    true,     false, ""},
  {FormatId::Bmp,    "BMP",     kBmpExt,  kBmpMime,  kWic,                kNone,     false, Bmp,    true,     false, ""},
  {FormatId::Tiff,   "TIFF",    kTiffExt, kTiffMime, kWic,                kNone,     false, IsTiff, true,     false, ""},
  {FormatId::Ico,    "ICO",     kIcoExt,  kIcoMime,  kWic,                kNone,     false, Ico,    true,     false, ""},
  {FormatId::JpegXr, "JPEG XR", kJxrExt,  kJxrMime,  kWic,                kNone,     false, JpegXr, kHaveJxr, false, "JPEG XR"},
  {FormatId::Dds,    "DDS",     kDdsExt,  kDdsMime,  DecodePath::Texture, kKeepError, false, Dds,   true,     true,  ""},
  {FormatId::Tga,    "TGA",     kTgaExt,  kTgaMime,  DecodePath::Texture, kNone,     false, Tga,    true,     true,  ""},
  {FormatId::Hdr,    "HDR",     kHdrExt,  kHdrMime,  DecodePath::Texture, kNone,     false, Hdr,    true,     true,  ""},
  {FormatId::Exr,    "EXR",     kExrExt,  kExrMime,  DecodePath::Texture, kNone,     true,  Exr,    true,     false, ""},
  {FormatId::WebP,   "WebP",    kWebPExt, kWebPMime, DecodePath::WebP,    kImaging,  false, WebP,   true,     false, "WebP"},
  {FormatId::Psd,    "PSD",     kPsdExt,  kPsdMime,  DecodePath::Psd,     kNone,     false, Psd,    true,     true,  ""},
  {FormatId::Avif,   "AVIF",    kAvifExt, kAvifMime, kWic,                kNone,     false, Avif,   kHaveHeif, false, "AVIF"},
  {FormatId::Heif,   "HEIF",    kHeifExt, kHeifMime, kWic,                kNone,     false, Heif,   kHaveHeif, false, "HEIC/HEIF"},
  {FormatId::JpegXl, "JPEG XL", kJxlExt,  kJxlMime,  kWic,                kNone,     false, JpegXl, kHaveJxl, false, "JPEG XL"},
  {FormatId::Dng,    "DNG",     kDngExt,  kDngMime,  kWic,                kNone,     false, IsTiff, kHaveRaw, false, "camera RAW"},
  {FormatId::Cr2,    "RAW",     kCr2Ext,  kCr2Mime,  kWic,                kNone,     false, Cr2,    kHaveRaw, false, "camera RAW"},
  {FormatId::Cr3,    "RAW",     kCr3Ext,  kCr3Mime,  kWic,                kNone,     false, Cr3,    kHaveRaw, false, "camera RAW"},
  {FormatId::Nef,    "RAW",     kNefExt,  kNefMime,  kWic,                kNone,     false, IsTiff, kHaveRaw, false, "camera RAW"},
  {FormatId::Arw,    "RAW",     kArwExt,  kArwMime,  kWic,                kNone,     false, IsTiff, kHaveRaw, false, "camera RAW"},
  {FormatId::Orf,    "RAW",     kOrfExt,  kOrfMime,  kWic,                kNone,     false, Orf,    kHaveRaw, false, "camera RAW"},
  {FormatId::Rw2,    "RAW",     kRw2Ext,  kRw2Mime,  kWic,                kNone,     false, Rw2,    kHaveRaw, false, "camera RAW"},
  {FormatId::Raf,    "RAW",     kRafExt,  kRafMime,  kWic,                kNone,     false, Raf,    kHaveRaw, false, "camera RAW"},
};
// clang-format on

// Rows are indexed by their id.
constexpr bool IdsInOrder() {
    for (size_t i = 0; i < std::size(kFormats); ++i)
        if (static_cast<size_t>(kFormats[i].Id) != i) return false;
    return true;
}
static_assert(IdsInOrder(), "kFormats must list the formats in FormatId order");

}  // namespace

std::span<const DecodeFormat> DecodeFormats::All() {
    return kFormats;
}

const DecodeFormat& DecodeFormats::Of(FormatId id) {
    return kFormats[static_cast<size_t>(id)];
}

const DecodeFormat* DecodeFormats::OfExtension(std::string_view extension) {
    // Some 40 short texts: a scan is as quick as any index and needs no start-up work.
    for (const DecodeFormat& f : kFormats)
        for (Sv e : f.Extensions)
            if (AsciiEqualsNoCase(e, extension)) return &f;
    return nullptr;
}

const DecodeFormat* DecodeFormats::OfPath(const std::string& path) {
    const std::string ext = ExtensionOf(path);
    return ext.empty() ? nullptr : OfExtension(ext);
}

}  // namespace lumora
