#include "browse/Decoding.h"

#include "decode/ImageDecoder.h"

namespace lumora {

DecodedImage Decoding::Decode(const std::string& path, const DecodeRequest& request) {
    return ImageDecoder::Decode(path, request);
}

bool Decoding::IsImage(const std::string& path) {
    return ImageDecoder::IsSupported(path);
}

const std::string& Decoding::DialogFilter() {
    static const std::string text = [] {
        std::string s = "Pictures";
        s.push_back('\0');
        bool first = true;
        for (const std::string& ext : ImageDecoder::OrderedExtensions()) {
            if (!first) s += ';';
            first = false;
            s += "*" + ext;
        }
        s.push_back('\0');
        s += "All files";
        s.push_back('\0');
        s += "*.*";
        s.push_back('\0');
        return s;
    }();
    return text;
}

}  // namespace lumora
