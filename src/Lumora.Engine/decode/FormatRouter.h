// Which decoder serves a file: the codec library (lumora_core.so, through its wrappers) or the
// imaging layer, as the format table says (formats/DecodeFormats.h). Cheap checks guard the
// library path (magic bytes, truncation, size limits); the whole file is read once into one
// buffer that the library decodes in place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "formats/DecodeFormats.h"
#include "image/DecodedImage.h"
#include "image/ImageDecodeException.h"

namespace lumora {

enum class RouteMode : int32_t { Auto = 0, Wic = 1, Native = 2 };

class FormatRouter {
public:
    static constexpr int64_t kNativeSizeLimit = 1073741824;
    static constexpr int64_t kJpegNativeThreshold = 524288;
    static constexpr int64_t kJpegHeaderWindow = 262144;

    // The process-wide mode: read once from LUMORA_DECODE_PATH ("wic", "native"; anything
    // else is Auto) at first use. Only the self-test replaces it, and puts it back.
    static RouteMode Mode();
    static void SetMode(RouteMode mode);

    static DecodePath Kind(const std::string& extension);
    static DecodePath Route(const std::string& extension, int64_t length);

    // The picture, or nullopt when the imaging layer should decode the file. nativeError gets
    // the library's failure on a DDS file (reported only if the imaging layer fails too).
    static std::optional<DecodedImage> TryDecode(const std::string& path,
                                                 const DecodeRequest& request,
                                                 std::optional<ImageDecodeException>& nativeError);

    // A file whose name the table does not know (no extension, or another one), judged by its
    // first bytes as the desktop's MIME database judges it: the picture when they are those
    // of a format the library reads (a TGA or DDS without its name ending); nullopt otherwise,
    // or when the library refuses it, and the imaging layer has its say. nativeError gets the
    // library's failure on a DDS file, as by name.
    static std::optional<DecodedImage> TryByContent(
        const std::string& path, const DecodeRequest& request,
        std::optional<ImageDecodeException>& nativeError);
    // The first format of the table whose magic test the file's first bytes pass; null when
    // none does (or fewer than 12 bytes could be read). `fd` as below.
    static const DecodeFormat* FormatOfContent(int fd);

    // `fd` is an open read handle used with positioned reads only.
    static bool JpegDownscales(int fd, int64_t length, const DecodeRequest& request);
    static bool Downscales(int32_t width, int32_t height, const DecodeRequest& request);
    static bool TryJpegSize(int fd, int64_t length, int32_t& width, int32_t& height);
    // The file's first bytes are those of the one format routed to r (WebP, Jpeg or Png);
    // true for any other r. The second form asks one format's magic test.
    static bool LooksLike(int fd, DecodePath r);
    static bool LooksLike(int fd, const DecodeFormat& format);

    static ImageDecodeException MissingLibrary(const std::string& extension);
    static DecodedImage DecodeExr(const std::string& path, const DecodeRequest& request);
    static DecodedImage DecodeTexture(std::span<const uint8_t> bytes, const std::string& extension,
                                      const DecodeRequest& request);
};

}  // namespace lumora
