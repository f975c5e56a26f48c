#include "ImageDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <system_error>

#include "common/FileRead.h"
#include "common/PathText.h"
#include "decode/FormatRouter.h"
#include "formats/DecodeFormats.h"

namespace lumora {

namespace {

std::vector<std::string> ExtensionsOfFormats(bool decodedOnly) {
    std::vector<std::string> list;
    for (const DecodeFormat& f : DecodeFormats::All())
        if (f.Decodes || !decodedOnly)
            for (std::string_view e : f.Extensions)
                list.emplace_back(e);
    return list;
}

}  // namespace

const std::vector<std::string>& ImageDecoder::OrderedExtensions() {
    static const std::vector<std::string> list = ExtensionsOfFormats(false);
    return list;
}

const std::vector<std::string>& ImageDecoder::DecodedExtensions() {
    static const std::vector<std::string> list = ExtensionsOfFormats(true);
    return list;
}

const std::unordered_set<std::string>& ImageDecoder::Extensions() {
    static const std::unordered_set<std::string> set(OrderedExtensions().begin(),
                                                     OrderedExtensions().end());
    return set;
}

bool ImageDecoder::IsSupported(const std::string& path) {
    return DecodeFormats::OfPath(path) != nullptr;
}

bool ImageDecoder::IsPictureByContent(const std::string& path) {
    try {
        const ReadOnlyFile file(path);
        const DecodeFormat* f = FormatRouter::FormatOfContent(file.Fd());
        return f && f->Decodes;
    } catch (const std::system_error&) {
        return false;
    }
}

namespace {

// E_OUTOFMEMORY, as the imaging layer's codecs report a failed allocation.
constexpr uint32_t kOutOfMemory = 0x8007000Eu;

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
        // A codec that ran out of memory is the same event as an allocation of ours failing:
        // the user gets the one memory sentence, not a code that only repeats it.
        if (static_cast<uint32_t>(e.Code()) == kOutOfMemory)
            return ImageDecodeException("Not enough memory to open this image.",
                                        std::make_shared<WicException>(e));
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
            case EAGAIN:  // a thread that could not be started (std::thread), never a file read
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
