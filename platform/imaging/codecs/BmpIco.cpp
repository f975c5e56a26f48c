// BMP and ICO for the imaging layer (our own code).
//
// BMP reads: core (12-byte) and info headers of 40, 52, 56, 108 and 124 bytes, bottom-up and
// top-down rows; 1, 4 and 8 bits with a palette (8bppIndexed, also RLE4 and RLE8), 16 bits
// (5-5-5 or bit fields, widened to 32bppBGR), 24 bits (24bppBGR), 32 bits (32bppBGR, or
// 32bppBGRA when bit fields name an alpha mask). Embedded JPEG/PNG compression is refused.
// ICO reads: every directory entry is a frame, in directory order; an entry is either a PNG
// (decoded by the PNG codec) or a DIB of 1 to 32 bits whose height counts colour and AND mask;
// it comes out as 32bppBGRA, alpha from the 32-bit data or, when that is all zero or the entry
// has fewer bits, from the AND mask.
// Limits: sides up to 1 << 20, 1 << 30 pixels; every offset and row is checked against the file
// before it is read; run-length pictures claim at most 1,024 pixels per byte of their stream,
// and one whose stream is cut before its end is refused as damaged.
#include <algorithm>

#include "imaging/Internal.h"

namespace lumora::imaging {

namespace {

uint32_t U16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}
uint32_t U32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

struct Dib {
    uint32_t width = 0, height = 0;
    bool topDown = false;
    uint32_t bpp = 0;
    uint32_t masks[4] = {};  // R, G, B, A
    bool bitfields = false;
    int rle = 0;  // 8 or 4: run-length encoded indexes
    std::vector<WICColor> palette;
    size_t bitsOffset = 0;  // of the pixel rows, from the start of the span
    uint64_t stride = 0;
    Layout layout = Layout::BGRA32;
};

// The most pixels a run-length stream may claim per byte of it. Real writers code a row as runs
// of up to 255 pixels in 2 bytes (127.5 pixels a byte) closed by a 2-byte end of line; a few
// skip blank areas with 4-byte moves or end the picture early. 1,024 leaves room for a picture
// that is seven-eighths skipped, and refuses the hostile kind (a lone end-of-picture code
// claiming 32768 x 32768) before its frame is allocated. Tiny streams get a floor of 64 bytes.
constexpr uint64_t kRlePixelsPerByte = 1024;
constexpr uint64_t kRleFloorBytes = 64;

// Parses a DIB header at `at` of span [0, n). `ico`: the height counts the AND mask too and the
// pixel rows follow the palette directly.
HRESULT ParseDib(const uint8_t* p, size_t n, size_t at, size_t bitsAt, bool ico, Dib& d) {
    if (at + 4 > n) return WINCODEC_ERR_BADHEADER;
    uint32_t hs = U32(p + at);
    if (hs < 12 || at + hs > n) return WINCODEC_ERR_BADHEADER;
    int64_t w, h;
    uint32_t compression = 0, clrUsed = 0;
    if (hs == 12) {
        w = U16(p + at + 4);
        h = static_cast<int16_t>(U16(p + at + 6));
        d.bpp = U16(p + at + 10);
    } else if (hs >= 40) {
        w = static_cast<int32_t>(U32(p + at + 4));
        h = static_cast<int32_t>(U32(p + at + 8));
        d.bpp = U16(p + at + 14);
        compression = U32(p + at + 16);
        clrUsed = U32(p + at + 32);
    } else {
        return WINCODEC_ERR_BADHEADER;
    }
    if (ico) h /= 2;
    d.topDown = h < 0;
    if (h < 0) h = -h;
    if (w <= 0 || h <= 0 || !SizeAllowed(uint64_t(w), uint64_t(h)))
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    d.width = static_cast<uint32_t>(w);
    d.height = static_cast<uint32_t>(h);
    size_t afterHeader = at + hs;
    if (compression == 3 || compression == 6) {  // BI_BITFIELDS, BI_ALPHABITFIELDS
        size_t maskAt = hs >= 52 ? at + 40 : afterHeader;
        size_t count = compression == 6 || hs >= 56 ? 4 : 3;
        if (maskAt + 4 * count > n) return WINCODEC_ERR_BADHEADER;
        for (size_t i = 0; i < count; ++i)
            d.masks[i] = U32(p + maskAt + 4 * i);
        if (hs < 52) afterHeader += 4 * count;
        d.bitfields = true;
    } else if (!ico && ((compression == 1 && d.bpp == 8) || (compression == 2 && d.bpp == 4)) &&
               !d.topDown) {
        // Bottom-up only, as the format defines; the sign of the height is the only record of
        // a top-down file once the height was made positive above.
        d.rle = d.bpp;
    } else if (compression != 0) {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    switch (d.bpp) {
        case 1:
        case 4:
        case 8: {
            uint32_t entries = clrUsed ? std::min<uint32_t>(clrUsed, 1u << d.bpp) : (1u << d.bpp);
            size_t es = hs == 12 ? 3 : 4;
            // Writers that leave the count at 0 yet store a shorter table: take what lies before
            // the pixels (indexes past it read as black).
            if (!ico && bitsAt > afterHeader && bitsAt <= n)
                entries =
                    static_cast<uint32_t>(std::min<size_t>(entries, (bitsAt - afterHeader) / es));
            if (entries == 0 || afterHeader + es * entries > n) return WINCODEC_ERR_BADHEADER;
            for (uint32_t i = 0; i < entries; ++i) {
                const uint8_t* c = p + afterHeader + es * i;
                d.palette.push_back(0xFF000000u | (uint32_t(c[2]) << 16) | (uint32_t(c[1]) << 8) |
                                    c[0]);
            }
            afterHeader += es * entries;
            d.layout = ico ? Layout::BGRA32 : Layout::Indexed8;
            break;
        }
        case 16:
            if (!d.bitfields) {
                d.masks[0] = 0x7C00;
                d.masks[1] = 0x03E0;
                d.masks[2] = 0x001F;
            }
            d.layout = ico ? Layout::BGRA32 : Layout::BGRX32;
            break;
        case 24:
            d.layout = ico ? Layout::BGRA32 : Layout::BGR24;
            break;
        case 32:
            d.layout = (ico || (d.bitfields && d.masks[3] != 0)) ? Layout::BGRA32 : Layout::BGRX32;
            break;
        default:
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    d.stride = ((uint64_t(d.width) * d.bpp + 31) / 32) * 4;
    d.bitsOffset = ico ? afterHeader : bitsAt;
    if (d.bitsOffset > n || (!d.rle && d.stride * d.height > n - d.bitsOffset))
        return WINCODEC_ERR_BADIMAGE;
    if (d.rle && uint64_t(d.width) * d.height >
                     kRlePixelsPerByte * std::max<uint64_t>(n - d.bitsOffset, kRleFloorBytes))
        return WINCODEC_ERR_BADIMAGE;
    return S_OK;
}

uint8_t Field(uint32_t v, uint32_t mask) {
    if (!mask) return 0;
    int shift = __builtin_ctz(mask);
    uint32_t bits = static_cast<uint32_t>(__builtin_popcount(mask));
    uint32_t x = (v & mask) >> shift;
    uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    return static_cast<uint8_t>((uint64_t(x) * 255 + max / 2) / max);
}

// Run-length encoded 8- or 4-bit indexes (bottom row first). Pixels the stream skips (moves,
// early line ends, an early end-of-picture code) stay index 0, and a stream that runs past the
// picture stops there. A stream that runs out of bytes before reaching its last row, without
// an end-of-picture code, is a cut file: damaged, never shown half drawn.
HRESULT ReadRle(const uint8_t* p, size_t n, const Dib& d, uint8_t* px) {
    std::memset(px, 0, size_t(d.width) * d.height);
    size_t at = d.bitsOffset;
    uint64_t x = 0, row = 0;
    auto put = [&](uint8_t v) {
        if (x < d.width && row < d.height) px[size_t(d.height - 1 - row) * d.width + x] = v;
        ++x;
    };
    while (at + 1 < n && row < d.height) {
        uint8_t count = p[at], value = p[at + 1];
        at += 2;
        if (count > 0) {
            for (uint32_t i = 0; i < count; ++i)
                put(d.rle == 8 ? value
                               : static_cast<uint8_t>(i % 2 == 0 ? value >> 4 : value & 15));
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++row;
        } else if (value == 1) {  // end of picture
            return S_OK;
        } else if (value == 2) {  // move by (dx, dy)
            if (at + 1 >= n) return WINCODEC_ERR_BADIMAGE;
            x += p[at];
            row += p[at + 1];
            at += 2;
        } else {  // `value` literal indexes, padded to a 16-bit boundary
            size_t bytes = d.rle == 8 ? value : (value + 1u) / 2u;
            if (at + bytes > n) return WINCODEC_ERR_BADIMAGE;
            for (uint32_t i = 0; i < value; ++i)
                put(d.rle == 8 ? p[at + i]
                               : static_cast<uint8_t>(i % 2 == 0 ? p[at + i / 2] >> 4
                                                                 : p[at + i / 2] & 15));
            at += (bytes + 1) & ~size_t(1);
        }
    }
    // The last row may go unclosed (the picture is whole); a stream that stops short of it
    // is cut.
    return row + 1 >= d.height ? S_OK : WINCODEC_ERR_BADIMAGE;
}

// Writes picture row y (top first) in d.layout into o; true when a pixel has alpha above 0.
bool DibRow(const uint8_t* p, const Dib& d, bool ico, uint32_t y, uint8_t* o) {
    uint32_t fileRow = d.topDown ? y : d.height - 1 - y;
    const uint8_t* s = p + d.bitsOffset + d.stride * fileRow;
    const uint32_t bpp = BytesPerPixel(Describe(d.layout));
    bool anyAlpha = false;
    for (uint32_t x = 0; x < d.width; ++x) {
        uint8_t b = 0, g = 0, r = 0, a = 255;
        switch (d.bpp) {
            case 1:
            case 4:
            case 8: {
                uint32_t bit = x * d.bpp;
                uint32_t idx = (s[bit / 8] >> (8 - d.bpp - bit % 8)) & ((1u << d.bpp) - 1);
                if (!ico) {
                    o[x] = static_cast<uint8_t>(idx);
                    continue;
                }
                WICColor c = idx < d.palette.size() ? d.palette[idx] : 0xFF000000u;
                r = static_cast<uint8_t>(c >> 16);
                g = static_cast<uint8_t>(c >> 8);
                b = static_cast<uint8_t>(c);
                break;
            }
            case 16: {
                uint32_t v = U16(s + 2 * x);
                r = Field(v, d.masks[0]);
                g = Field(v, d.masks[1]);
                b = Field(v, d.masks[2]);
                break;
            }
            case 24:
                b = s[3 * x];
                g = s[3 * x + 1];
                r = s[3 * x + 2];
                break;
            case 32:
                if (d.bitfields) {
                    uint32_t v = U32(s + 4 * x);
                    r = Field(v, d.masks[0]);
                    g = Field(v, d.masks[1]);
                    b = Field(v, d.masks[2]);
                    a = d.masks[3] ? Field(v, d.masks[3]) : 255;
                } else {
                    b = s[4 * x];
                    g = s[4 * x + 1];
                    r = s[4 * x + 2];
                    a = s[4 * x + 3];
                }
                break;
        }
        if (a != 0) anyAlpha = true;
        if (bpp == 3) {
            o[3 * x] = b;
            o[3 * x + 1] = g;
            o[3 * x + 2] = r;
        } else {
            o[4 * x] = b;
            o[4 * x + 1] = g;
            o[4 * x + 2] = r;
            o[4 * x + 3] = d.layout == Layout::BGRX32 ? 255 : a;
        }
    }
    return anyAlpha;
}

// Writes the picture in d.layout into px (packed rows, top first).
HRESULT ReadDibPixels(const uint8_t* p, size_t n, const Dib& d, bool ico, uint8_t* px) {
    if (d.rle) return ReadRle(p, n, d, px);
    uint32_t bpp = BytesPerPixel(Describe(d.layout));
    size_t outStride = size_t(d.width) * bpp;
    bool anyAlpha = false;
    for (uint32_t y = 0; y < d.height; ++y)
        anyAlpha = DibRow(p, d, ico, y, px + outStride * y) || anyAlpha;
    if (!ico) return S_OK;
    // Icons below 32 bits, and 32-bit icons whose alpha is all zero, take transparency from the
    // AND mask (a set bit is transparent); a mask cut off by the end of the file counts as clear.
    bool useMask = d.bpp < 32 || !anyAlpha;
    if (!useMask) return S_OK;
    uint64_t maskStride = ((uint64_t(d.width) + 31) / 32) * 4;
    uint64_t maskAt = d.bitsOffset + d.stride * d.height;
    for (uint32_t y = 0; y < d.height; ++y) {
        uint32_t fileRow = d.topDown ? y : d.height - 1 - y;
        uint64_t rowAt = maskAt + maskStride * fileRow;
        uint8_t* o = px + outStride * y;
        for (uint32_t x = 0; x < d.width; ++x) {
            bool clear = true;
            if (rowAt + x / 8 < n) clear = ((p[rowAt + x / 8] >> (7 - x % 8)) & 1) == 0;
            o[4 * x + 3] = clear ? 255 : 0;
        }
    }
    return S_OK;
}

class DibFrame final : public BufferedFrame {
public:
    DibFrame(FrameFacts facts, FileBytes file, size_t start, size_t size, Dib d, bool ico)
        : BufferedFrame(std::move(facts)),
          file_(std::move(file)),
          start_(start),
          size_(size),
          d_(std::move(d)),
          ico_(ico) {}

    // Plain bitmap rows are read straight from the file, one at a time; run-length pictures
    // (whose moves jump between rows) and icons (small, with a mask) are decoded whole.
    bool StreamsRows() const override { return !ico_ && !d_.rle; }
    HRESULT StreamRows(const RowSink& sink) override {
        if (!StreamsRows()) return E_NOTIMPL;
        std::vector<uint8_t> row(size_t(d_.width) * BytesPerPixel(Describe(d_.layout)));
        for (uint32_t y = 0; y < d_.height; ++y) {
            DibRow(file_->data() + start_, d_, false, y, row.data());
            sink(y, row.data());
        }
        return S_OK;
    }

protected:
    HRESULT DecodePixels(uint8_t* px, size_t) override {
        return ReadDibPixels(file_->data() + start_, size_, d_, ico_, px);
    }

private:
    FileBytes file_;
    size_t start_, size_;
    Dib d_;
    bool ico_;
};

HRESULT MakeDibFrame(FileBytes file, size_t start, size_t size, size_t headerAt, size_t bitsAt,
                     bool ico, const GUID& container, Ref<IWICBitmapFrameDecode>& frame) {
    Dib d;
    HRESULT hr = ParseDib(file->data() + start, size, headerAt, bitsAt, ico, d);
    if (Failed(hr)) return hr;
    FrameFacts f;
    f.width = d.width;
    f.height = d.height;
    f.layout = d.layout;
    f.container = container;
    if (d.layout == Layout::Indexed8) f.palette = d.palette;
    DibFrame* fr = New<DibFrame>(std::move(f), std::move(file), start, size, std::move(d), ico);
    if (!fr) return E_OUTOFMEMORY;
    frame.Reset(fr);
    return S_OK;
}

}  // namespace

HRESULT DecodeBmp(FileBytes file, Ref<IWICBitmapFrameDecode>& frame) {
    if (file->size() < 18) return WINCODEC_ERR_BADHEADER;
    size_t bitsAt = U32(file->data() + 10);
    size_t size = file->size();
    return MakeDibFrame(std::move(file), 0, size, 14, bitsAt, false, ids::GUID_ContainerFormatBmp,
                        frame);
}

HRESULT DecodeIco(FileBytes file, std::vector<Ref<IWICBitmapFrameDecode>>& frames) {
    const uint8_t* p = file->data();
    size_t n = file->size();
    if (n < 6) return WINCODEC_ERR_BADHEADER;
    uint32_t count = U16(p + 4);
    if (count == 0 || 6 + 16ull * count > n) return WINCODEC_ERR_BADHEADER;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = p + 6 + 16 * i;
        uint64_t bytes = U32(e + 8), offset = U32(e + 12);
        if (offset >= n || bytes == 0 || bytes > n - offset) return WINCODEC_ERR_BADIMAGE;
        Ref<IWICBitmapFrameDecode> frame;
        HRESULT hr;
        if (bytes >= 8 && std::memcmp(p + offset, "\x89PNG\r\n\x1a\n", 8) == 0)
            hr = DecodePng(file, static_cast<size_t>(offset), static_cast<size_t>(bytes), frame);
        else
            hr = MakeDibFrame(file, static_cast<size_t>(offset), static_cast<size_t>(bytes), 0, 0,
                              true, ids::GUID_ContainerFormatIco, frame);
        if (Failed(hr)) return hr;
        frames.push_back(std::move(frame));
    }
    return S_OK;
}

}  // namespace lumora::imaging
