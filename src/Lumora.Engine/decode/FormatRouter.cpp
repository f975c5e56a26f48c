#include "decode/FormatRouter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "codec/NativeCore.h"
#include "codec/NativeJpeg.h"
#include "codec/NativePng.h"
#include "codec/NativePsd.h"
#include "codec/NativeTexture.h"
#include "codec/NativeWebP.h"
#include "common/BoxFit.h"
#include "common/BufferPool.h"
#include "common/FileRead.h"
#include "common/PathText.h"
#include "decode/FileIntegrity.h"
#include "metadata/JpegSegments.h"

namespace lumora {

namespace {

std::atomic<int32_t> g_mode{-1};

// The library's status for a picture over its size limits.
constexpr int32_t kNativeTooLarge = -3;

RouteMode ModeFromEnvironment() {
    const char* v = std::getenv("LUMORA_DECODE_PATH");
    if (!v) return RouteMode::Auto;
    const std::string s = AsciiLower(v);
    if (s == "wic") return RouteMode::Wic;
    if (s == "native") return RouteMode::Native;
    return RouteMode::Auto;
}

// Shrinks a decoded texture into the box with the library's area average.
DecodedImage FitTexture(DecodedImage picture, const DecodeRequest& request) {
    const FitSize f = Fit(picture.Width(), picture.Height(), request.MaxWidth, request.MaxHeight);
    if (f.Width == picture.Width() && f.Height == picture.Height()) return picture;
    // The library's buffer is adopted: no copy of the fitted picture.
    PixelBytes pixels = NativePixels::ResizeAdopted(picture.Pixels(), picture.Width(),
                                                    picture.Height(), f.Width, f.Height);
    return DecodedImage(std::move(pixels), picture.Info(), f.Width, f.Height, picture.Width(),
                        picture.Height());
}

}  // namespace

RouteMode FormatRouter::Mode() {
    int32_t m = g_mode.load();
    if (m < 0) {
        int32_t expected = -1;
        g_mode.compare_exchange_strong(expected, static_cast<int32_t>(ModeFromEnvironment()));
        m = g_mode.load();
    }
    return static_cast<RouteMode>(m);
}

void FormatRouter::SetMode(RouteMode mode) {
    g_mode.store(static_cast<int32_t>(mode));
}

DecodePath FormatRouter::Kind(const std::string& extension) {
    const DecodeFormat* f = DecodeFormats::OfExtension(extension);
    return f ? f->Route : DecodePath::Wic;
}

DecodePath FormatRouter::Route(const std::string& extension, int64_t length) {
    const DecodeFormat* f = DecodeFormats::OfExtension(extension);
    const DecodePath k = f ? f->Route : DecodePath::Wic;
    switch (Mode()) {
        case RouteMode::Wic:
            // Only the formats the imaging layer cannot read stay on the library.
            if (f && f->Fallback == LibraryFallback::None) return k;
            return DecodePath::Wic;
        case RouteMode::Native:
            return k;
        default:
            if (k == DecodePath::Jpeg)
                return length >= kJpegNativeThreshold ? DecodePath::Jpeg : DecodePath::Wic;
            return k;
    }
}

ImageDecodeException FormatRouter::MissingLibrary(const std::string& extension) {
    size_t b = 0;
    while (b < extension.size() && extension[b] == '.')
        ++b;
    std::string name = extension.substr(b);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ImageDecodeException(name +
                                " files need Lumora's codec library (lumora_core.so), "
                                "which could not be loaded (" +
                                NativeCore::LoadError().value_or("") +
                                "). Reinstall Lumora to restore it.");
}

bool FormatRouter::Downscales(int32_t width, int32_t height, const DecodeRequest& request) {
    const FitSize a = Fit(width, height, request.MaxWidth, request.MaxHeight);
    const FitSize b = Fit(height, width, request.MaxWidth, request.MaxHeight);
    return a.Width < width || a.Height < height || b.Width < height || b.Height < width;
}

bool FormatRouter::TryJpegSize(int fd, int64_t length, int32_t& width, int32_t& height) {
    width = height = 0;
    auto buffer = BufferPool::Take(static_cast<size_t>(kJpegHeaderWindow));
    const uint8_t* d = buffer->data();
    const int64_t got = ReadAt(fd, buffer->data(), std::min(kJpegHeaderWindow, length), 0);
    if (got < 4) return false;
    WalkJpegSegments(d, static_cast<uint64_t>(got), [&](const JpegSegment& s) {
        const uint8_t m = s.Marker;
        if (m == 0xDA) return false;
        // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC): precision, height, width.
        if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) return true;
        if (s.Payload + 5 <= static_cast<uint64_t>(got)) {
            height = d[s.Payload + 1] << 8 | d[s.Payload + 2];
            width = d[s.Payload + 3] << 8 | d[s.Payload + 4];
        }
        return false;
    });
    return width > 0 && height > 0;
}

bool FormatRouter::JpegDownscales(int fd, int64_t length, const DecodeRequest& request) {
    if (request.MaxWidth <= 0 && request.MaxHeight <= 0) return false;
    int32_t w = 0, h = 0;
    if (!TryJpegSize(fd, length, w, h)) return false;
    return Downscales(w, h, request);
}

bool FormatRouter::LooksLike(int fd, const DecodeFormat& format) {
    uint8_t m[kMagicWindow];
    const int64_t got = ReadAt(fd, m, static_cast<int64_t>(kMagicWindow), 0);
    // Fewer than 12 bytes is no picture the library would take, whatever its first bytes.
    if (got < 12) return false;
    return format.Magic(std::span<const uint8_t>(m, static_cast<size_t>(got)));
}

bool FormatRouter::LooksLike(int fd, DecodePath r) {
    if (r != DecodePath::WebP && r != DecodePath::Jpeg && r != DecodePath::Png) return true;
    for (const DecodeFormat& f : DecodeFormats::All())
        if (f.Route == r) return LooksLike(fd, f);
    return true;
}

DecodedImage FormatRouter::DecodeExr(const std::string& path, const DecodeRequest& request) {
    try {
        auto tex = NativeTexture::OpenExrFile(path);
        DecodedImage picture = tex->DecodeRgba8(0, 0);
        tex->Release();
        return FitTexture(std::move(picture), request);
    } catch (const ImageDecodeException&) {
        throw;
    } catch (const std::system_error& e) {
        throw ImageDecodeException(std::string("The file cannot be read: ") + e.what(),
                                   std::make_shared<std::system_error>(e));
    }
}

DecodedImage FormatRouter::DecodeTexture(std::span<const uint8_t> bytes,
                                         const std::string& extension,
                                         const DecodeRequest& request) {
    auto tex = NativeTexture::Open(bytes, extension);
    DecodedImage picture = tex->DecodeRgba8(0, 0);
    tex->Release();
    return FitTexture(std::move(picture), request);
}

std::optional<DecodedImage> FormatRouter::TryByContent(
    const std::string& path, const DecodeRequest& request,
    std::optional<ImageDecodeException>& nativeError) {
    if (!NativeCore::IsAvailable()) return std::nullopt;
    ReadOnlyFile file(path);
    const int64_t length = file.Length();
    if (length == 0 || length > kNativeSizeLimit) return std::nullopt;
    const DecodeFormat* format = FormatOfContent(file.Fd());
    // The imaging layer reads by content every format whose row lets it take the file over;
    // the others (DDS, TGA, HDR, OpenEXR, PSD) are the library's, as they are by name, and in
    // the imaging layer's mode only those it has no reader for at all stay on the library.
    if (!format || !format->Decodes || format->Route == DecodePath::Wic ||
        format->Fallback == LibraryFallback::Imaging ||
        (format->Fallback != LibraryFallback::None && Mode() == RouteMode::Wic))
        return std::nullopt;
    try {
        if (format->LibraryReadsPath) return DecodeExr(path, request);
        const FileBytes whole(file.Fd(), length);
        const std::span<const uint8_t> bytes = whole.Bytes();
        if (bytes.size() < static_cast<size_t>(length)) return std::nullopt;
        switch (format->Route) {
            case DecodePath::Texture:
                // No name ending to hint with: the library tells DDS, HDR and TGA apart itself.
                return DecodeTexture(bytes, std::string(), request);
            case DecodePath::Psd:
                return NativePsd::Decode(bytes, request, false);
            default:
                return std::nullopt;
        }
    } catch (const ImageDecodeException& e) {
        // Too large for the library is too large for the imaging layer: final. Any other
        // refusal may be a file that only looked like the format for a few bytes; a DDS
        // file's is kept, to be told if the imaging layer cannot read the file either.
        if (const NativeCodecException* inner = e.NativeInner();
            inner && inner->Code() == kNativeTooLarge)
            throw;
        if (format->Fallback == LibraryFallback::ImagingKeepsLibraryError) nativeError = e;
        return std::nullopt;
    }
}

const DecodeFormat* FormatRouter::FormatOfContent(int fd) {
    // The first format whose test the bytes pass, in the table's order.
    for (const DecodeFormat& f : DecodeFormats::All())
        if (LooksLike(fd, f)) return &f;
    return nullptr;
}

std::optional<DecodedImage> FormatRouter::TryDecode(
    const std::string& path, const DecodeRequest& request,
    std::optional<ImageDecodeException>& nativeError) {
    nativeError.reset();
    const std::string ext = ExtensionOf(path);
    const DecodeFormat* format = DecodeFormats::OfExtension(ext);
    if (!format) return TryByContent(path, request, nativeError);
    if (format->Route == DecodePath::Wic) return std::nullopt;
    if (format->LibraryReadsPath) {
        if (!NativeCore::IsAvailable()) {
            NativeCore::ThrowIfShortOfMemory();
            throw MissingLibrary(ext);
        }
        return DecodeExr(path, request);
    }
    const bool keepError = format->Fallback == LibraryFallback::ImagingKeepsLibraryError;
    const bool mustNative = format->Fallback == LibraryFallback::None;
    if (!NativeCore::IsAvailable()) {
        NativeCore::ThrowIfShortOfMemory();
        if (mustNative) throw MissingLibrary(ext);
        return std::nullopt;
    }
    ReadOnlyFile file(path);
    const int64_t length = file.Length();
    if (length == 0) throw ImageDecodeException("The file is empty.");
    const DecodePath r = Route(ext, length);
    if (r == DecodePath::Jpeg && Mode() == RouteMode::Auto &&
        !JpegDownscales(file.Fd(), length, request))
        return std::nullopt;
    if (r == DecodePath::Psd && length > kNativeSizeLimit) {
        char gb[32];
        std::snprintf(gb, sizeof gb, "%.1f", static_cast<double>(length) / kNativeSizeLimit);
        throw ImageDecodeException(std::string("This Photoshop file is ") + gb +
                                   " GB; Lumora opens PSD and PSB files up to 1 GB.");
    }
    if (r == DecodePath::Wic || length > kNativeSizeLimit) return std::nullopt;
    if (format->Fallback == LibraryFallback::Imaging && !LooksLike(file.Fd(), *format))
        return std::nullopt;
    if ((r == DecodePath::Jpeg && !FileIntegrity::JpegComplete(file.Fd(), length)) ||
        (r == DecodePath::Png && !FileIntegrity::PngComplete(file.Fd(), length)))
        throw ImageDecodeException(FileIntegrity::kIncomplete);

    const FileBytes whole(file.Fd(), length);
    const std::span<const uint8_t> bytes = whole.Bytes();
    if (bytes.size() < static_cast<size_t>(length))
        throw ImageDecodeException(FileIntegrity::kIncomplete);
    try {
        switch (r) {
            case DecodePath::Texture:
                return DecodeTexture(bytes, AsciiLower(ext), request);
            case DecodePath::WebP:
                return NativeWebP::Decode(bytes, request, true, true);
            case DecodePath::Jpeg:
                return NativeJpeg::Decode(bytes, request, true, true);
            case DecodePath::Png:
                return NativePng::Decode(bytes, request, true, true);
            case DecodePath::Psd:
                return NativePsd::Decode(bytes, request, false);
            default:
                return std::nullopt;
        }
    } catch (const ImageDecodeException& e) {
        if (mustNative) throw;
        // A picture the library refuses as too large is too large for the imaging layer as
        // well, which would only spend seconds and gigabytes finding that out: final.
        if (const NativeCodecException* inner = e.NativeInner();
            inner && inner->Code() == kNativeTooLarge)
            throw;
        if (keepError) nativeError = e;
        return std::nullopt;
    }
}

}  // namespace lumora
