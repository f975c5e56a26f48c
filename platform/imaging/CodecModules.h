// The imaging layer's loadable codecs: HEIF/HEIC and AVIF (lumora_codec_heif.so), JPEG XL
// (lumora_codec_jxl.so) and camera raw files (lumora_codec_raw.so), each a module beside the
// program that is loaded on the first file that needs it. A module that is missing, or whose
// library is, leaves its files without a decoder (WINCODEC_ERR_COMPONENTNOTFOUND), as the system
// answers for a format without its codec extension.
#pragma once

#include <cstdint>
#include <vector>

namespace lumora::imaging {

// The EXIF block (TIFF-structured, from its byte-order mark) of a HEIF, AVIF, JPEG XL or camera
// raw file read through its module, or of a JPEG XR file through its contained decoder program
// (its descriptive tags and EXIF directory); empty when the file is none of these, holds none,
// or its module or program is missing. Camera raw files give the facts their module parsed (make,
// model, exposure, aperture, ISO, focal length, lens, date) as such a block.
std::vector<uint8_t> ModuleExifBlock(int fd);

}  // namespace lumora::imaging
