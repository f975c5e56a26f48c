// TGA reader.
//
// Supports image types 1 and 9 (colour-mapped, 8- or 16-bit indices into a 15/16/24/32-bit
// map), 2 and 10 (true colour, 15/16, 24 or 32 bits), 3 and 11 (grey, 8 bits), raw or
// run-length encoded, either vertical origin and right-to-left rows. Run-length packets may
// cross row ends.
// Results: 32-bit and colour-mapped pictures become R8G8B8A8_UNORM, 24-bit R8G8B8A8 with alpha
// 255, 16-bit B5G5R5A1_UNORM, grey R8_UNORM.
// Alpha rules: a 16-bit picture whose descriptor declares no alpha bits, or one whose TGA
// 2.0 extension area says "no alpha", is opaque; one whose alpha bytes are all 0 is opaque too
// (such writers leave the channel empty); all 255 is opaque; the extension area's
// "premultiplied" marks premultiplied alpha. 24-bit and grey pictures are opaque.
// Limits: 1..65,535 per side by the format, then the shared texture limits; the data must hold
// what the header promises (-4), and a run-length stream is never read or written past its
// ends. Interleaved rows and other image types are -5.
#include <algorithm>
#include <cstring>

#include "tex/tex_format.h"
#include "tex/tex_reader.h"

namespace lm {

namespace {

constexpr size_t kHeader = 18;

struct Header {
    uint8_t idLength, mapType, type;
    uint16_t mapFirst, mapLength;
    uint8_t mapEntryBits;
    uint16_t width, height;
    uint8_t bits, descriptor;
};

uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

Header ReadHeader(const uint8_t* d) {
    Header h;
    h.idLength = d[0];
    h.mapType = d[1];
    h.type = d[2];
    h.mapFirst = U16(d + 3);
    h.mapLength = U16(d + 5);
    h.mapEntryBits = d[7];
    h.width = U16(d + 12);
    h.height = U16(d + 14);
    h.bits = d[16];
    h.descriptor = d[17];
    return h;
}

bool ColourMapped(const Header& h) {
    return h.type == 1 || h.type == 9;
}
bool Rle(const Header& h) {
    return h.type >= 9;
}

int32_t Metadata(const uint8_t* data, size_t size, Header* hp, TexMetadata* meta) {
    if (size < kHeader) return LM_ERR_CORRUPT;
    const Header h = ReadHeader(data);
    *hp = h;
    if (h.descriptor & 0xC0) return LM_ERR_UNSUPPORTED;  // interleaved rows
    if (h.width == 0 || h.height == 0) return LM_ERR_CORRUPT;
    int32_t format;
    switch (h.type) {
        case 1:
        case 9:
            if (h.mapType != 1 || (h.bits != 8 && h.bits != 16) || h.mapLength == 0)
                return LM_ERR_CORRUPT;
            if (h.mapEntryBits != 15 && h.mapEntryBits != 16 && h.mapEntryBits != 24 &&
                h.mapEntryBits != 32)
                return LM_ERR_UNSUPPORTED;
            format = dxgi::R8G8B8A8_UNORM;
            break;
        case 2:
        case 10:
            if (h.bits == 15 || h.bits == 16)
                format = dxgi::B5G5R5A1_UNORM;
            else if (h.bits == 24 || h.bits == 32)
                format = dxgi::R8G8B8A8_UNORM;
            else
                return LM_ERR_UNSUPPORTED;
            break;
        case 3:
        case 11:
            if (h.bits != 8) return LM_ERR_UNSUPPORTED;
            format = dxgi::R8_UNORM;
            break;
        case 0:
            return LM_ERR_UNSUPPORTED;  // no image data
        default:
            return LM_ERR_CORRUPT;
    }
    TexMetadata m;
    m.width = h.width;
    m.height = h.height;
    m.format = format;
    m.dimension = kTexDim2D;
    *meta = m;
    return LM_OK;
}

// The TGA 2.0 extension area's attribute type (byte 494 of the area), or -1 without one.
int ExtensionAttributes(const uint8_t* data, size_t size) {
    static const char kSignature[] = "TRUEVISION-XFILE.";
    if (size < kHeader + 26) return -1;
    const uint8_t* footer = data + size - 26;
    if (std::memcmp(footer + 8, kSignature, 18) != 0) return -1;
    uint32_t ext;
    std::memcpy(&ext, footer, 4);
    if (ext == 0 || ext < kHeader || ext > size - 26 || size - 26 - ext < 495) return -1;
    return data[ext + 494];
}

// Expands a run-length stream into `count` pixels of `pixelBytes` each, file order. False
// when the data ends early.
bool ExpandRle(const uint8_t* src, size_t avail, size_t pixelBytes, size_t count, uint8_t* out) {
    size_t pos = 0, done = 0;
    while (done < count) {
        if (pos >= avail) return false;
        const uint8_t packet = src[pos++];
        const size_t n = std::min<size_t>((packet & 0x7F) + 1, count - done);
        if (packet & 0x80) {
            if (avail - pos < pixelBytes) return false;
            for (size_t i = 0; i < n; ++i)
                std::memcpy(out + (done + i) * pixelBytes, src + pos, pixelBytes);
            pos += pixelBytes;
        } else {
            const size_t bytes = ((packet & 0x7F) + 1) * pixelBytes;
            if (avail - pos < bytes) return false;
            std::memcpy(out + done * pixelBytes, src + pos, n * pixelBytes);
            pos += bytes;
        }
        done += n;
    }
    return true;
}

void MapEntry(const uint8_t* e, int bits, uint8_t rgba[4]) {
    if (bits == 15 || bits == 16) {
        const uint32_t v = U16(e);
        const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        rgba[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
        rgba[1] = static_cast<uint8_t>((g << 3) | (g >> 2));
        rgba[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
        rgba[3] = (bits == 15 || (v & 0x8000)) ? 255 : 0;
    } else {
        rgba[0] = e[2];
        rgba[1] = e[1];
        rgba[2] = e[0];
        rgba[3] = bits == 32 ? e[3] : 255;
    }
}

}  // namespace

int32_t tga_read_metadata(const uint8_t* data, size_t size, TexMetadata* meta) {
    Header h;
    return Metadata(data, size, &h, meta);
}

int32_t tga_load(const uint8_t* data, size_t size, TexData* out) {
    Header h;
    TexMetadata meta;
    int32_t st = Metadata(data, size, &h, &meta);
    if (st != LM_OK) return st;
    size_t pos = kHeader + h.idLength;
    // The colour map sits before the pixels whenever the header says there is one.
    const size_t entryBytes = (h.mapEntryBits + 7) / 8;
    const size_t mapBytes = h.mapType == 1 ? size_t{h.mapLength} * entryBytes : 0;
    if (pos > size || size - pos < mapBytes) return LM_ERR_CORRUPT;
    const uint8_t* map = data + pos;
    pos += mapBytes;

    const size_t pixelBytes = (h.bits + 7) / 8;
    const size_t count = size_t{h.width} * h.height;
    out->meta = meta;
    st = out->Allocate();
    if (st != LM_OK) return st;
    TexImage& img = out->images[0];

    // File-order pixels, converted into the image below. Raw data is read where it lies; a
    // run-length stream is expanded first, since its packets may cross rows.
    MallocBuffer stored;
    const uint8_t* s = data + pos;
    if (Rle(h)) {
        stored.p = alloc_out(count * pixelBytes);
        if (!stored.p) return LM_ERR_NO_MEMORY;
        if (!ExpandRle(data + pos, size - pos, pixelBytes, count, stored.as<uint8_t>()))
            return LM_ERR_CORRUPT;
        s = stored.as<uint8_t>();
    } else if ((size - pos) / pixelBytes < count) {
        return LM_ERR_CORRUPT;
    }

    const bool bottomUp = !(h.descriptor & 0x20);
    const bool rightToLeft = (h.descriptor & 0x10) != 0;
    const int alphaBits = h.descriptor & 0x0F;
    uint32_t minAlpha = 255, maxAlpha = 0;
    const bool trackAlpha = h.bits == 32 || ((h.bits == 16) && alphaBits > 0) || ColourMapped(h);
    for (int32_t fy = 0; fy < img.height; ++fy) {
        const int32_t y = bottomUp ? img.height - 1 - fy : fy;
        uint8_t* row = img.pixels + img.rowPitch * y;
        for (int32_t fx = 0; fx < img.width; ++fx, s += pixelBytes) {
            const int32_t x = rightToLeft ? img.width - 1 - fx : fx;
            if (ColourMapped(h)) {
                const uint32_t index = h.bits == 8 ? s[0] : U16(s);
                if (index < h.mapFirst || index - h.mapFirst >= h.mapLength) return LM_ERR_CORRUPT;
                MapEntry(map + (index - h.mapFirst) * entryBytes, h.mapEntryBits, row + x * 4);
            } else if (h.bits == 8) {
                row[x] = s[0];
                continue;
            } else if (h.bits <= 16) {
                std::memcpy(row + x * 2, s, 2);
                const uint32_t a = (s[1] & 0x80) ? 255 : 0;
                minAlpha = std::min(minAlpha, a);
                maxAlpha = std::max(maxAlpha, a);
                continue;
            } else {
                uint8_t* d = row + x * 4;
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                d[3] = h.bits == 32 ? s[3] : 255;
            }
            const uint32_t a = row[x * 4 + 3];
            minAlpha = std::min(minAlpha, a);
            maxAlpha = std::max(maxAlpha, a);
        }
    }

    TexMetadata& m = out->meta;
    const int attributes = ExtensionAttributes(data, size);
    if (h.bits == 8 && !ColourMapped(h)) {
        m.SetAlphaMode(kAlphaOpaque);
    } else if (h.bits == 24 || (h.bits <= 16 && !ColourMapped(h) && alphaBits == 0) ||
               attributes == 0 || !trackAlpha) {
        m.SetAlphaMode(kAlphaOpaque);
    } else if (maxAlpha == 0 || minAlpha == 255) {
        // An all-zero alpha channel is an unused one: show the colours.
        m.SetAlphaMode(kAlphaOpaque);
    } else if (attributes == 4) {
        m.SetAlphaMode(kAlphaPremultiplied);
    }
    if (m.AlphaMode() == kAlphaOpaque && m.format == dxgi::R8G8B8A8_UNORM) {
        // Opaque pictures carry alpha 255 in their bytes too, so any reader of the raw
        // subresource sees the same picture.
        for (int32_t y = 0; y < img.height; ++y)
            for (int32_t x = 0; x < img.width; ++x)
                img.pixels[img.rowPitch * y + x * 4 + 3] = 255;
    }
    return LM_OK;
}

}  // namespace lm
