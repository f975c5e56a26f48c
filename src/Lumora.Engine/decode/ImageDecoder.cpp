#include "ImageDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <system_error>

#include "decode/FormatRouter.h"

namespace lumora {

std::string AsciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) return {};
    return name.substr(dot);
}

FitSize ImageDecoder::Fit(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight) {
    double scale = 1.0;
    if (maxWidth > 0) scale = std::min(scale, static_cast<double>(maxWidth) / width);
    if (maxHeight > 0) scale = std::min(scale, static_cast<double>(maxHeight) / height);
    if (scale >= 1.0) return {width, height};
    auto side = [scale](int32_t n, int32_t limit) {
        double v = std::nearbyint(n * scale);  // default rounding mode: halves to even
        int64_t r = v >= 2147483648.0 ? INT32_MAX : static_cast<int64_t>(v);
        return static_cast<int32_t>(std::clamp<int64_t>(r, 1, limit));
    };
    return {side(width, maxWidth > 0 ? maxWidth : width),
            side(height, maxHeight > 0 ? maxHeight : height)};
}

const std::vector<std::string>& ImageDecoder::OrderedExtensions() {
    static const std::vector<std::string> list = {
        ".jpg", ".jpeg", ".jpe", ".jfif", ".png",  ".gif",  ".bmp",  ".dib",
        ".tif", ".tiff", ".ico", ".jxr",  ".wdp",  ".dds",  ".tga",  ".hdr",
        ".exr", ".webp", ".psd", ".psb",  ".avif", ".heic", ".heif", ".jxl",
        ".dng", ".cr2",  ".cr3", ".nef",  ".arw",  ".orf",  ".rw2",  ".raf"};
    return list;
}

const std::unordered_set<std::string>& ImageDecoder::Extensions() {
    static const std::unordered_set<std::string> set(OrderedExtensions().begin(),
                                                     OrderedExtensions().end());
    return set;
}

bool ImageDecoder::IsSupported(const std::string& path) {
    if (path.empty()) return false;
    const std::string ext = ExtensionOf(path);
    if (ext.size() < 2) return false;
    return Extensions().count(AsciiLower(ext)) != 0;
}

namespace {

bool IsBlank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

// The user's sentence for an error that left the decode, keeping it as the inner error.
ImageDecodeException Convert(const std::string& path) {
    try {
        throw;
    } catch (const ImageDecodeException& e) {
        return e;
    } catch (const WicException& e) {
        return ImageDecodeException(ImageDecoder::Friendly(e.Code(), path),
                                    std::make_shared<WicException>(e));
    } catch (const std::system_error& e) {
        auto inner = std::make_shared<std::system_error>(e);
        const int code = e.code().category() == std::generic_category() ||
                                 e.code().category() == std::system_category()
                             ? e.code().value()
                             : 0;
        switch (code) {
            case ENOENT:
            case ENOTDIR:
                return ImageDecodeException("The file was not found.", inner);
            case EACCES:
            case EPERM:
                return ImageDecodeException("Lumora is not allowed to read this file.", inner);
            case ENAMETOOLONG:
                return ImageDecodeException("The file path is too long.", inner);
            case ENOMEM:
                return ImageDecodeException("Not enough memory to open this image.", inner);
            default:
                // Errors of other categories (a pipe or device refused by ReadOnlyFile) carry
                // their own text; errno 0 would read "Success".
                return ImageDecodeException(
                    "The file could not be read: " +
                        (code ? std::generic_category().message(code) : e.code().message()) + ".",
                    inner);
        }
    } catch (const std::bad_alloc& e) {
        return ImageDecodeException("Not enough memory to open this image.",
                                    std::make_shared<std::bad_alloc>(e));
    } catch (const std::exception& e) {
        return ImageDecodeException("The image could not be decoded.",
                                    std::make_shared<std::runtime_error>(e.what()));
    } catch (...) {
        return ImageDecodeException("The image could not be decoded.");
    }
}

}  // namespace

DecodedImage ImageDecoder::Decode(const std::string& path, const DecodeRequest& request) {
    if (request.MaxWidth < 0 || request.MaxHeight < 0)
        throw std::invalid_argument("request: A box side cannot be negative.");
    if (path.empty() || IsBlank(path)) throw ImageDecodeException("No file was given.");
    std::optional<ImageDecodeException> nativeError;
    try {
        if (auto r = FormatRouter::TryDecode(path, request, nativeError)) return std::move(*r);
        try {
            return DecodeCore(path, request, false);
        } catch (const OptionalStepFailed&) {
            return DecodeCore(path, request, true);
        }
    } catch (...) {
        if (nativeError) throw *nativeError;
        throw Convert(path);
    }
}

}  // namespace lumora
