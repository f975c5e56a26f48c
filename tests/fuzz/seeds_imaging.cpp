// Seeds of the imaging layer's fuzz targets (bmp, tiff, gif): files from the layer's own
// encoders, and hand-built bitmaps for the variants no encoder writes (palettes, run-length
// coding, bit fields, icons).
#include <cstring>
#include <stdexcept>

#include "imaging/Internal.h"
#include "seeds.h"

namespace lumora::fuzz {

namespace {

using imaging::EncodeJob;
using imaging::Layout;

std::vector<uint8_t> Gradient(uint32_t w, uint32_t h, uint32_t bpp) {
    std::vector<uint8_t> px(size_t(w) * h * bpp);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(i * 7 + i / (size_t(w) * bpp) * 13);
    return px;
}

std::vector<uint8_t> Encoded(imaging::HRESULT (*encode)(const EncodeJob&, std::vector<uint8_t>&),
                             Layout layout, uint32_t w, uint32_t h, uint32_t bpp,
                             std::vector<imaging::WICColor> palette = {}) {
    const std::vector<uint8_t> px = Gradient(w, h, bpp);
    EncodeJob job;
    job.width = w;
    job.height = h;
    job.layout = layout;
    job.stride = size_t(w) * bpp;
    job.pixels = px.data();
    job.palette = std::move(palette);
    std::vector<uint8_t> out;
    if (imaging::Failed(encode(job, out))) throw std::runtime_error("an imaging encoder failed");
    return out;
}

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A bitmap with a 40-byte header, `colours` palette entries and the given pixel data.
std::vector<uint8_t> Bmp(int32_t w, int32_t h, uint16_t bpp, uint32_t compression, uint32_t colours,
                         const std::vector<uint8_t>& bits) {
    const uint32_t bitsAt = 14 + 40 + 4 * colours;
    std::vector<uint8_t> b(bitsAt, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(bitsAt + bits.size()));
    Put32(b, 10, bitsAt);
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<uint32_t>(w));
    Put32(b, 22, static_cast<uint32_t>(h));
    Put16(b, 26, 1);
    Put16(b, 28, bpp);
    Put32(b, 30, compression);
    Put32(b, 46, colours);
    for (uint32_t i = 0; i < colours; ++i)
        Put32(b, 54 + 4 * i, i * 0x010203u);
    b.insert(b.end(), bits.begin(), bits.end());
    return b;
}

std::vector<Seed> BmpSeeds() {
    std::vector<Seed> s;
    s.push_back({"bgr24.bmp", Encoded(imaging::EncodeBmp, Layout::BGR24, 13, 9, 3)});
    // 8-bit run-length: a run, a literal, a move, line ends and the end of the picture.
    s.push_back({"rle8.bmp",
                 Bmp(8, 4, 8, 1, 4, {4, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 1, 8, 2, 0, 0, 0, 1})});
    s.push_back({"rle4.bmp", Bmp(8, 2, 4, 2, 16, {8, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 1})});
    s.push_back({"pal1.bmp", Bmp(9, 2, 1, 0, 2, {0xA5, 0x80, 0, 0, 0x5A, 0x00, 0, 0})});
    std::vector<uint8_t> bits32(4 * 4 * 2, 0x7F);
    s.push_back({"bgrx32.bmp", Bmp(4, -2, 32, 0, 0, bits32)});
    // An icon: one 2 x 2 entry of 32 bits with its AND mask.
    std::vector<uint8_t> ico(6 + 16, 0);
    Put16(ico, 2, 1);
    Put16(ico, 4, 1);
    ico[6] = 2;
    ico[7] = 2;
    Put16(ico, 6 + 4, 1);
    Put16(ico, 6 + 6, 32);
    std::vector<uint8_t> dib(40, 0);
    Put32(dib, 0, 40);
    Put32(dib, 4, 2);
    Put32(dib, 8, 4);
    Put16(dib, 12, 1);
    Put16(dib, 14, 32);
    for (int i = 0; i < 16; ++i)
        dib.push_back(static_cast<uint8_t>(i * 16));
    dib.insert(dib.end(), 8, 0);  // AND mask, 4 bytes a row
    Put32(ico, 6 + 8, static_cast<uint32_t>(dib.size()));
    Put32(ico, 6 + 12, 22);
    ico.insert(ico.end(), dib.begin(), dib.end());
    s.push_back({"bgra32.ico", ico});
    return s;
}

// An uncompressed little-endian float TIFF in one strip, with unassociated alpha: 32-bit or
// half samples, grey + alpha (the per-sample arrays inside their entries) or RGBA (after the
// directory). The float row reader takes these.
std::vector<uint8_t> FloatTiff(uint32_t w, uint32_t h, uint16_t spp, uint16_t bits) {
    constexpr uint16_t kEntries = 12;
    const uint32_t arraysAt = 8 + 2 + 12 * kEntries + 4;
    const bool inside = spp <= 2;
    const uint32_t pixelsAt = inside ? arraysAt : arraysAt + 4u * spp;
    const uint32_t bytes = w * h * spp * (bits / 8u);
    std::vector<uint8_t> b(pixelsAt + bytes, 0);
    b[0] = b[1] = 'I';
    Put16(b, 2, 42);
    Put32(b, 4, 8);
    Put16(b, 8, kEntries);
    size_t at = 10;
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        Put16(b, at, tag);
        Put16(b, at + 2, type);
        Put32(b, at + 4, count);
        if (type == 3 && count <= 2) {
            Put16(b, at + 8, value & 0xFFFF);
            Put16(b, at + 10, value >> 16);
        } else {
            Put32(b, at + 8, value);
        }
        at += 12;
    };
    entry(256, 4, 1, w);
    entry(257, 4, 1, h);
    entry(258, 3, spp, inside ? bits | uint32_t(bits) << 16 : arraysAt);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, spp >= 3 ? 2 : 1);
    entry(273, 4, 1, pixelsAt);
    entry(277, 3, 1, spp);
    entry(278, 4, 1, h);
    entry(279, 4, 1, bytes);
    entry(284, 3, 1, 1);
    entry(338, 3, 1, 2);
    entry(339, 3, spp, inside ? 3 | 3u << 16 : arraysAt + 2u * spp);
    if (!inside)
        for (uint16_t i = 0; i < spp; ++i) {
            Put16(b, arraysAt + 2u * i, bits);
            Put16(b, arraysAt + 2u * (spp + i), 3);
        }
    for (uint32_t i = 0; i < bytes / (bits / 8u); ++i) {
        const size_t p = pixelsAt + size_t(i) * (bits / 8u);
        if (bits == 16) {
            Put16(b, p, (i * 977u) & 0x7BFFu);  // finite halves, subnormals included
        } else {
            const float v = static_cast<float>(i % 11) * 0.2f - 0.3f;
            uint32_t u;
            std::memcpy(&u, &v, 4);
            Put32(b, p, u);
        }
    }
    return b;
}

std::vector<Seed> TiffSeeds() {
    std::vector<Seed> s;
    s.push_back({"rgba-float32.tif", FloatTiff(13, 7, 4, 32)});
    s.push_back({"grey-alpha-half.tif", FloatTiff(9, 6, 2, 16)});
    s.push_back({"bgr24.tif", Encoded(imaging::EncodeTiff, Layout::BGR24, 17, 11, 3)});
    s.push_back({"bgra32.tif", Encoded(imaging::EncodeTiff, Layout::BGRA32, 9, 5, 4)});
    s.push_back({"gray8.tif", Encoded(imaging::EncodeTiff, Layout::Gray8, 31, 3, 1)});
    return s;
}

std::vector<Seed> GifSeeds() {
    std::vector<imaging::WICColor> palette;
    for (uint32_t i = 0; i < 16; ++i)
        palette.push_back((i == 3 ? 0u : 0xFF000000u) | i * 0x0F0F0Fu);
    std::vector<Seed> s;
    s.push_back({"pal16.gif", Encoded(imaging::EncodeGif, Layout::Indexed8, 19, 7, 1, palette)});
    palette.resize(2);
    s.push_back({"pal2.gif", Encoded(imaging::EncodeGif, Layout::Indexed8, 5, 5, 1, palette)});
    return s;
}

}  // namespace

std::vector<Seed> ImagingSeeds(std::string_view target) {
    if (target == "bmp") return BmpSeeds();
    if (target == "tiff") return TiffSeeds();
    if (target == "gif") return GifSeeds();
    throw std::invalid_argument("no imaging fuzz target named " + std::string(target));
}

}  // namespace lumora::fuzz
