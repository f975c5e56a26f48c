// Seeds of the dib target: bitmaps as the clipboard carries them (our version 5 bitmap and its
// image/bmp file, 24-bit rows with padding, 40-byte headers with masks, top-down rows), a PNG
// head, and file lists of both kinds.
#include <string>

#include "files/DibFormat.h"
#include "seeds.h"

namespace lumora::fuzz {

namespace {

std::vector<uint8_t> Text(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

void Put(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> InfoDib(int32_t w, int32_t h, uint16_t bits, uint32_t compression,
                             size_t pixelBytes) {
    std::vector<uint8_t> b(40 + (compression == 3 ? 12 : 0) + pixelBytes, 0x5A);
    Put(b, 0, 40);
    Put(b, 4, static_cast<uint32_t>(w));
    Put(b, 8, static_cast<uint32_t>(h));
    b[12] = 1;
    b[13] = 0;
    b[14] = static_cast<uint8_t>(bits);
    b[15] = 0;
    Put(b, 16, compression);
    for (size_t i = 20; i < 40; ++i)
        b[i] = 0;
    if (compression == 3) {
        Put(b, 40, 0xFF);
        Put(b, 44, 0xFF00);
        Put(b, 48, 0xFF0000);
    }
    return b;
}

}  // namespace

std::vector<Seed> DibSeeds() {
    std::vector<uint8_t> rgba(5 * 3 * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<uint8_t>(i * 37);
    std::vector<Seed> s;
    s.push_back({"v5", DibFormat::BuildV5(5, 3, rgba)});
    s.push_back({"v5_bmp", DibFormat::BuildBmpV5(5, 3, rgba)});
    s.push_back({"info24_padded", InfoDib(3, 2, 24, 0, 24)});
    s.push_back({"info32_topdown", InfoDib(2, -2, 32, 0, 16)});
    s.push_back({"info32_bitfields", InfoDib(2, 2, 32, 3, 16)});
    s.push_back(
        {"png_head", {0x89, 'P', 'N', 'G',  0x0D, 0x0A, 0x1A, 0x0A, 0,   0, 0, 13, 'I', 'H', 'D',
                      'R',  0,   0,   0x4E, 0x20, 0,    0,    0,    100, 8, 6, 0,  0,   0}});
    s.push_back({"uri_list", Text("# comment\r\nfile:///home/a/caf%C3%A9.png\r\n"
                                  "file://localhost/tmp/b%20c.jpg\r\nhttp://x/y\r\n")});
    s.push_back({"gnome_files", Text("copy\nfile:///home/a/one.png\nfile:///home/a/two.png")});
    return s;
}

}  // namespace lumora::fuzz
