#include "xdg/MimeTypes.h"

#include <map>

namespace lumora::xdg {

const std::vector<std::string>& MimeTypesOf(const std::string& ext) {
    static const std::map<std::string, std::vector<std::string>> table = {
        {".jpg", {"image/jpeg", "image/pjpeg"}},
        {".jpeg", {"image/jpeg", "image/pjpeg"}},
        {".jpe", {"image/jpeg", "image/pjpeg"}},
        {".jfif", {"image/jpeg", "image/pjpeg"}},
        {".png", {"image/png"}},
        {".gif", {"image/gif"}},
        {".bmp", {"image/bmp", "image/x-bmp", "image/x-ms-bmp"}},
        {".dib", {"image/bmp", "image/x-bmp", "image/x-ms-bmp"}},
        {".tif", {"image/tiff"}},
        {".tiff", {"image/tiff"}},
        {".ico", {"image/vnd.microsoft.icon", "image/x-icon"}},
        {".jxr", {"image/jxr", "image/vnd.ms-photo"}},
        {".wdp", {"image/vnd.ms-photo", "image/jxr"}},
        {".dds", {"image/x-dds"}},
        {".tga", {"image/x-tga", "image/x-targa"}},
        {".hdr", {"image/vnd.radiance", "image/x-hdr"}},
        {".exr", {"image/x-exr"}},
        {".webp", {"image/webp"}},
        {".psd", {"image/vnd.adobe.photoshop", "image/x-psd", "application/x-photoshop"}},
        {".psb", {"image/vnd.adobe.photoshop", "image/x-psd", "application/x-photoshop"}},
        {".avif", {"image/avif"}},
        {".heic", {"image/heic", "image/heif"}},
        {".heif", {"image/heif"}},
        {".jxl", {"image/jxl"}},
        {".dng", {"image/x-adobe-dng"}},
        {".cr2", {"image/x-canon-cr2"}},
        {".cr3", {"image/x-canon-cr3"}},
        {".nef", {"image/x-nikon-nef"}},
        {".arw", {"image/x-sony-arw"}},
        {".orf", {"image/x-olympus-orf"}},
        {".rw2", {"image/x-panasonic-rw2"}},
        {".raf", {"image/x-fuji-raf"}},
    };
    static const std::vector<std::string> none;
    std::string key = ext;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto found = table.find(key);
    return found == table.end() ? none : found->second;
}

}  // namespace lumora::xdg
