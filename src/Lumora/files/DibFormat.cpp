#include "files/DibFormat.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace lumora {

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kInfoHeaderSize = 40;
// Version 4 and 5 headers (108 and 124 bytes) are the ones whose alpha mask counts.
constexpr uint32_t kV4HeaderSize = 108;
constexpr uint32_t kLcsSrgb = 0x73524742;
constexpr uint32_t kLcsGmImages = 4;

uint32_t U32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint16_t U16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

int32_t I32(std::span<const uint8_t> b, size_t at) {
    return static_cast<int32_t>(U32(b, at));
}

void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Writes the version 5 bitmap at `out` (V5HeaderSize + width * height * 4 bytes).
void WriteV5(uint8_t* out, int32_t width, int32_t height, std::span<const uint8_t> rgba) {
    const size_t row = static_cast<size_t>(width) * 4;
    const uint64_t pixelBytes = static_cast<uint64_t>(row) * static_cast<uint64_t>(height);
    std::memset(out, 0, DibFormat::V5HeaderSize);
    Put32(out + 0, DibFormat::V5HeaderSize);
    Put32(out + 4, static_cast<uint32_t>(width));
    Put32(out + 8, static_cast<uint32_t>(height));
    out[12] = 1;   // planes
    out[14] = 32;  // bits per pixel
    Put32(out + 16, kBiBitfields);
    Put32(out + 20, static_cast<uint32_t>(pixelBytes));
    Put32(out + 40, 0x00FF0000);
    Put32(out + 44, 0x0000FF00);
    Put32(out + 48, 0x000000FF);
    Put32(out + 52, 0xFF000000);
    Put32(out + 56, kLcsSrgb);
    Put32(out + 108, kLcsGmImages);

    uint8_t* pixels = out + DibFormat::V5HeaderSize;
    for (int32_t i = 0; i < height; ++i) {
        const uint8_t* s = rgba.data() + static_cast<size_t>(height - 1 - i) * row;
        uint8_t* d = pixels + static_cast<size_t>(i) * row;
        for (size_t x = 0; x < row; x += 4) {
            d[x] = s[x + 2];
            d[x + 1] = s[x + 1];
            d[x + 2] = s[x];
            d[x + 3] = s[x + 3];
        }
    }
}

// Checks the arguments of a build and gives the size of the bitmap (header included).
size_t V5Bytes(int32_t width, int32_t height, std::span<const uint8_t> rgba) {
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("Pixel data does not match the size.");
    const uint64_t pixelBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    if (rgba.size() < pixelBytes)
        throw std::invalid_argument("Pixel data does not match the size.");
    // The header's image-size field and the BMP head's file size are 32-bit.
    if (pixelBytes >
        std::numeric_limits<uint32_t>::max() - DibFormat::V5HeaderSize - DibFormat::BmpHeadSize)
        throw std::invalid_argument("The picture is too large for a bitmap.");
    return static_cast<size_t>(pixelBytes) + DibFormat::V5HeaderSize;
}

// Where one channel sits in a 32-bit pixel: the byte index of a whole-byte mask.
std::optional<int> ByteOfMask(uint32_t mask) {
    for (int i = 0; i < 4; ++i)
        if (mask == 0xFFu << (8 * i)) return i;
    return std::nullopt;
}

struct Layout {
    int32_t Width = 0;
    int32_t Height = 0;
    bool TopDown = false;
    int BytesPerPixel = 0;
    int Red = 2, Green = 1, Blue = 0;
    int Alpha = -1;  // byte index of alpha, -1: opaque
    uint64_t PixelStart = 0;
    uint64_t Stride = 0;
};

bool HeaderReadable(std::span<const uint8_t> dib) {
    if (dib.size() < kInfoHeaderSize) return false;
    const uint32_t headerSize = U32(dib, 0);
    return headerSize >= kInfoHeaderSize && headerSize <= dib.size();
}

// Everything Parse needs from the header, checked; nothing for a bitmap it does not take.
std::optional<Layout> ReadLayout(std::span<const uint8_t> dib) {
    if (!HeaderReadable(dib)) return std::nullopt;
    const uint32_t headerSize = U32(dib, 0);
    Layout l;
    l.Width = I32(dib, 4);
    const int32_t rawHeight = I32(dib, 8);
    if (rawHeight == std::numeric_limits<int32_t>::min()) return std::nullopt;
    l.TopDown = rawHeight < 0;
    l.Height = rawHeight < 0 ? -rawHeight : rawHeight;
    const uint16_t bits = U16(dib, 14);
    const uint32_t compression = U32(dib, 16);
    if (l.Width <= 0 || l.Height <= 0 || PictureLimits::TooLarge(l.Width, l.Height))
        return std::nullopt;
    if (bits != 24 && bits != 32) return std::nullopt;
    if (compression != kBiRgb && compression != kBiBitfields) return std::nullopt;
    l.BytesPerPixel = bits / 8;

    l.PixelStart = headerSize;
    if (compression == kBiBitfields) {
        // A 40-byte header is followed by its three masks; larger headers hold them at 40.
        if (headerSize == kInfoHeaderSize) l.PixelStart += 12;
        if (dib.size() < kInfoHeaderSize + 12) return std::nullopt;
        // Masks only make sense for 32-bit pixels here; whole bytes map by mask, so an RGBA-ordered
        // bitmap keeps its colours. Anything finer (5-6-5, 10-bit) is refused, not misread.
        if (bits != 32) return std::nullopt;
        const auto r = ByteOfMask(U32(dib, 40));
        const auto g = ByteOfMask(U32(dib, 44));
        const auto b = ByteOfMask(U32(dib, 48));
        if (!r || !g || !b || *r == *g || *r == *b || *g == *b) return std::nullopt;
        l.Red = *r;
        l.Green = *g;
        l.Blue = *b;
        if (headerSize >= kV4HeaderSize) {
            const uint32_t alphaMask = U32(dib, 52);
            if (alphaMask != 0) {
                const auto a = ByteOfMask(alphaMask);
                if (!a || *a == *r || *a == *g || *a == *b) return std::nullopt;
                l.Alpha = *a;
            }
        }
    } else if (bits == 32) {
        l.Alpha = 3;
    }

    const uint64_t rowBytes = static_cast<uint64_t>(l.Width) * l.BytesPerPixel;
    l.Stride = (rowBytes + 3) / 4 * 4;
    return l;
}

DecodedImage Convert(std::span<const uint8_t> dib, const Layout& l) {
    const size_t w = static_cast<size_t>(l.Width);
    const size_t h = static_cast<size_t>(l.Height);
    std::vector<uint8_t> out(w * h * 4);
    const int bpp = l.BytesPerPixel;
    bool anyAlpha = false;
    for (size_t y = 0; y < h; ++y) {
        const size_t srcRow = l.TopDown ? y : h - 1 - y;
        const uint8_t* s = dib.data() + l.PixelStart + srcRow * l.Stride;
        uint8_t* d = out.data() + y * w * 4;
        for (size_t x = 0; x < w; ++x, s += bpp, d += 4) {
            d[0] = s[l.Red];
            d[1] = s[l.Green];
            d[2] = s[l.Blue];
            d[3] = l.Alpha >= 0 ? s[l.Alpha] : 255;
            anyAlpha |= d[3] != 0;
        }
    }
    // A 32-bit bitmap that leaves its fourth byte at zero means opaque, not invisible.
    if (!anyAlpha)
        for (size_t i = 3; i < out.size(); i += 4)
            out[i] = 255;

    ImageInfo info;
    info.Format = "Clipboard";
    info.BitsPerChannel = 8;
    info.HasAlpha = anyAlpha;
    info.Orientation = 1;
    info.FileBytes = static_cast<int64_t>(dib.size());
    return DecodedImage(std::move(out), std::move(info), l.Width, l.Height, l.Width, l.Height);
}

std::optional<DecodedImage> ParseFrom(std::span<const uint8_t> dib,
                                      std::optional<uint64_t> pixelOffset) {
    auto layout = ReadLayout(dib);
    if (!layout) return std::nullopt;
    if (pixelOffset) {
        if (*pixelOffset < layout->PixelStart) return std::nullopt;
        layout->PixelStart = *pixelOffset;
    }
    // Height and stride are at most 16384 and 65536 bytes: no overflow in 64 bits.
    const uint64_t need =
        layout->PixelStart + layout->Stride * static_cast<uint64_t>(layout->Height);
    if (dib.size() < need) return std::nullopt;
    return Convert(dib, *layout);
}

}  // namespace

std::vector<uint8_t> DibFormat::BuildV5(int32_t width, int32_t height,
                                        std::span<const uint8_t> rgba) {
    std::vector<uint8_t> out(V5Bytes(width, height, rgba));
    WriteV5(out.data(), width, height, rgba);
    return out;
}

std::vector<uint8_t> DibFormat::BuildBmpV5(int32_t width, int32_t height,
                                           std::span<const uint8_t> rgba) {
    const size_t dibBytes = V5Bytes(width, height, rgba);
    std::vector<uint8_t> out(BmpHeadSize + dibBytes);
    out[0] = 'B';
    out[1] = 'M';
    Put32(out.data() + 2, static_cast<uint32_t>(out.size()));
    Put32(out.data() + 10, static_cast<uint32_t>(BmpHeadSize + V5HeaderSize));
    WriteV5(out.data() + BmpHeadSize, width, height, rgba);
    return out;
}

std::optional<PictureSize> DibFormat::Size(std::span<const uint8_t> dib) {
    if (!HeaderReadable(dib)) return std::nullopt;
    const int32_t height = I32(dib, 8);
    if (height == std::numeric_limits<int32_t>::min()) return std::nullopt;
    return PictureSize{I32(dib, 4), height < 0 ? -height : height};
}

std::optional<DecodedImage> DibFormat::Parse(std::span<const uint8_t> dib) {
    return ParseFrom(dib, std::nullopt);
}

std::optional<DibFormat::BmpFile> DibFormat::SplitBmp(std::span<const uint8_t> file) {
    if (file.size() < BmpHeadSize || file[0] != 'B' || file[1] != 'M') return std::nullopt;
    const uint32_t offBits = U32(file, 10);
    if (offBits < BmpHeadSize + kInfoHeaderSize) return std::nullopt;
    return BmpFile{file.subspan(BmpHeadSize), offBits - static_cast<uint32_t>(BmpHeadSize)};
}

std::optional<PictureSize> DibFormat::BmpSize(std::span<const uint8_t> file) {
    const auto bmp = SplitBmp(file);
    if (!bmp) return std::nullopt;
    return Size(bmp->Dib);
}

std::optional<DecodedImage> DibFormat::ParseBmp(std::span<const uint8_t> file) {
    const auto bmp = SplitBmp(file);
    if (!bmp) return std::nullopt;
    return ParseFrom(bmp->Dib, bmp->PixelOffset);
}

}  // namespace lumora
