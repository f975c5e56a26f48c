// libFuzzer target of the clipboard's readers, all fed the same bytes: the DIB reader
// (DibFormat::Size and Parse, and the image/bmp head), PictureLimits::PngSize, and the file-list
// readers (text/uri-list, x-special/gnome-copied-files). Beyond not crashing: a parsed bitmap
// agrees with its size and the limit, and every path read from a list is absolute, holds no
// NUL, and reads back the same after it is written as a list again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "files/DibFormat.h"
#include "files/PictureLimits.h"
#include "fuzz_broken.h"
#include "x11clip/UriList.h"

namespace {

using lumora::fuzz::Broken;

void CheckPicture(const std::optional<lumora::DecodedImage>& image,
                  const std::optional<lumora::PictureSize>& size) {
    if (!image) return;
    if (!size || size->Width != image->Width() || size->Height != image->Height())
        Broken("a parsed bitmap disagrees with its size");
    if (image->Width() <= 0 || image->Height() <= 0 ||
        lumora::PictureLimits::TooLarge(image->Width(), image->Height()))
        Broken("a parsed bitmap is empty or over the limit");
    if (image->Pixels().size() != static_cast<size_t>(image->Width()) * image->Height() * 4)
        Broken("a parsed bitmap has the wrong number of pixel bytes");
}

void CheckPaths(const std::vector<std::string>& paths) {
    for (const std::string& p : paths)
        if (p.empty() || p.front() != '/' || p.find('\0') != std::string::npos)
            Broken("a file list gave a path that is not absolute or holds a NUL");
    if (lumora::x11clip::ReadUriList(lumora::x11clip::FormatUriList(paths)) != paths)
        Broken("a uri-list does not read back");
    if (lumora::x11clip::ReadGnomeCopiedFiles(lumora::x11clip::FormatGnomeCopiedFiles(paths)) !=
        paths)
        Broken("a gnome-copied-files list does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    CheckPicture(lumora::DibFormat::Parse(bytes), lumora::DibFormat::Size(bytes));
    CheckPicture(lumora::DibFormat::ParseBmp(bytes), lumora::DibFormat::BmpSize(bytes));
    if (const auto png = lumora::PictureLimits::PngSize(bytes))
        if (png->Width < 0 || png->Height < 0) Broken("a PNG size is negative");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckPaths(lumora::x11clip::ReadUriList(text));
    CheckPaths(lumora::x11clip::ReadGnomeCopiedFiles(text));
    return 0;
}
