// Device-independent bitmaps (DIBs), the clipboard's uncompressed picture format, to and from
// the program's RGBA pictures. Pure functions on bytes, safe on any thread.
//
// Written: one layout only, a 124-byte version 5 header (32 bits per pixel, BI_BITFIELDS with
// masks red 0x00FF0000, green 0x0000FF00, blue 0x000000FF, alpha 0xFF000000, sRGB, positive
// height), then the pixels bottom row first as blue, green, red, straight alpha. On X11 the same
// bitmap travels as image/bmp: a 14-byte "BM" file head, then the DIB.
//
// Read: 24- and 32-bit BI_RGB and BI_BITFIELDS DIBs, bottom-up or top-down, rows padded to 4
// bytes. BI_BITFIELDS needs 32-bit pixels whose masks are whole bytes (any order); other masks
// are refused rather than read with the wrong colours. Alpha is read from 32-bit BI_RGB pixels
// and from version 4 and 5 headers with an alpha mask; a bitmap whose alpha bytes are all 0 is
// taken as opaque. Pictures over PictureLimits::MaxSide a side are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "files/PictureLimits.h"
#include "image/DecodedImage.h"

namespace lumora {

class DibFormat {
public:
    static constexpr uint32_t V5HeaderSize = 124;
    static constexpr size_t BmpHeadSize = 14;

    // The version 5 bitmap of top-down RGBA8 pixels (stride width * 4). A width or height of 0
    // or less, or fewer than width * height * 4 bytes, is std::invalid_argument "Pixel data does
    // not match the size.".
    static std::vector<uint8_t> BuildV5(int32_t width, int32_t height,
                                        std::span<const uint8_t> rgba);
    // The same bitmap behind a 14-byte "BM" file head, built in one buffer: image/bmp.
    static std::vector<uint8_t> BuildBmpV5(int32_t width, int32_t height,
                                           std::span<const uint8_t> rgba);

    // Width and the magnitude of the height from a DIB header (at least 40 bytes, a header size
    // of at least 40 and no more than the data), without reading pixels. A height of
    // -2147483648 has no magnitude: nothing.
    static std::optional<PictureSize> Size(std::span<const uint8_t> dib);
    // The picture of a DIB as described above, nothing for anything else.
    static std::optional<DecodedImage> Parse(std::span<const uint8_t> dib);

    // The DIB inside an image/bmp file: the head must read "BM" and its pixel offset must lie
    // inside the data, at or after where the DIB's own header says the pixels start.
    struct BmpFile {
        std::span<const uint8_t> Dib;
        uint32_t PixelOffset = 0;  // from the start of Dib
    };
    static std::optional<BmpFile> SplitBmp(std::span<const uint8_t> file);
    // Size and Parse of the DIB of an image/bmp file, honouring its pixel offset.
    static std::optional<PictureSize> BmpSize(std::span<const uint8_t> file);
    static std::optional<DecodedImage> ParseBmp(std::span<const uint8_t> file);
};

}  // namespace lumora
