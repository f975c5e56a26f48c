// The clipboard's bitmap format: the version 5 layout we write, the DIBs we read (24 and 32 bit,
// BI_RGB and BI_BITFIELDS, either row order), alpha rules, masks, sizes and hostile headers, and
// the image/bmp file head around it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "files/DibFormat.h"

namespace lumora {
namespace {

using Bytes = std::vector<uint8_t>;

void Put(Bytes& b, size_t at, uint64_t v, int n) {
    if (b.size() < at + n) b.resize(at + n, 0);
    for (int i = 0; i < n; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A DIB header of headerSize bytes (40, 108 or 124) with the given fields; masks, when given,
// go where the header keeps them (at 40 inside a larger header, after a 40-byte one).
struct Header {
    uint32_t size = 40;
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bits = 32;
    uint32_t compression = 0;
    std::vector<uint32_t> masks;  // red, green, blue [, alpha]
};

Header H(uint32_t size, int32_t width, int32_t height, uint16_t bits, uint32_t compression,
         std::vector<uint32_t> masks = {}) {
    return Header{size, width, height, bits, compression, std::move(masks)};
}

Bytes Make(const Header& h, const Bytes& pixels) {
    Bytes b;
    Put(b, 0, h.size, 4);
    Put(b, 4, static_cast<uint32_t>(h.width), 4);
    Put(b, 8, static_cast<uint32_t>(h.height), 4);
    Put(b, 12, 1, 2);
    Put(b, 14, h.bits, 2);
    Put(b, 16, h.compression, 4);
    b.resize(h.size, 0);
    for (size_t i = 0; i < h.masks.size(); ++i)
        Put(b, 40 + 4 * i, h.masks[i], 4);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

TEST(DibFormat, OneRedPixelWithHalfAlpha) {
    const Bytes v = DibFormat::BuildV5(1, 1, Bytes{255, 0, 0, 128});
    ASSERT_EQ(v.size(), 128u);
    EXPECT_EQ(Bytes(v.end() - 4, v.end()), (Bytes{0x00, 0x00, 0xFF, 0x80}));
    // The fixed header fields: size, planes, bits, BI_BITFIELDS, image size, masks, sRGB, intent.
    const std::pair<size_t, uint32_t> fields[] = {
        {0, 124},         {16, 3},          {20, 4},          {40, 0x00FF0000}, {44, 0x0000FF00},
        {48, 0x000000FF}, {52, 0xFF000000}, {56, 0x73524742}, {108, 4},
    };
    for (const auto& [at, value] : fields) {
        const uint32_t got = v[at] | v[at + 1] << 8 | v[at + 2] << 16 | uint32_t(v[at + 3]) << 24;
        EXPECT_EQ(got, value) << "offset " << at;
    }
    EXPECT_EQ(v[12], 1);
    EXPECT_EQ(v[14], 32);
}

TEST(DibFormat, BuildIsBottomUpAndParsesBack) {
    const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 13, 14, 15, 255};
    const Bytes v = DibFormat::BuildV5(2, 2, rgba);
    // First stored row is the bottom row (pixels 2 and 3), blue and red swapped.
    EXPECT_EQ(Bytes(v.begin() + 124, v.begin() + 132), (Bytes{11, 10, 9, 0, 15, 14, 13, 255}));
    const auto back = DibFormat::Parse(v);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Pixels(), rgba);
    EXPECT_TRUE(back->Info().HasAlpha);
    EXPECT_EQ(back->Info().Format, "Clipboard");
    EXPECT_EQ(back->Info().FileBytes, static_cast<int64_t>(v.size()));
}

TEST(DibFormat, BmpFileHeadWrapsTheSameBitmap) {
    const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes bmp = DibFormat::BuildBmpV5(2, 1, rgba);
    const Bytes dib = DibFormat::BuildV5(2, 1, rgba);
    ASSERT_EQ(bmp.size(), dib.size() + 14);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(bmp[2] | bmp[3] << 8, static_cast<int>(bmp.size()));
    EXPECT_EQ(bmp[10], 14 + 124);
    EXPECT_EQ(Bytes(bmp.begin() + 14, bmp.end()), dib);
    const auto back = DibFormat::ParseBmp(bmp);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Pixels(), rgba);
}

TEST(DibFormat, BmpHeadIsChecked) {
    Bytes bmp = DibFormat::BuildBmpV5(1, 1, Bytes{1, 2, 3, 4});
    Bytes wrongMagic = bmp;
    wrongMagic[0] = 'X';
    EXPECT_FALSE(DibFormat::ParseBmp(wrongMagic));
    Bytes offsetInsideHeader = bmp;
    offsetInsideHeader[10] = 14 + 100;
    EXPECT_FALSE(DibFormat::ParseBmp(offsetInsideHeader));
    Bytes offsetPastEnd = bmp;
    offsetPastEnd[10] = 200;
    EXPECT_FALSE(DibFormat::ParseBmp(offsetPastEnd));
    EXPECT_FALSE(DibFormat::ParseBmp(Bytes(bmp.begin(), bmp.begin() + 13)));
    // A gap between header and pixels (a writer that pads) is honoured through the offset.
    Bytes gap(bmp.begin(), bmp.begin() + 14 + 124);
    gap.insert(gap.end(), {0xEE, 0xEE, 0xEE, 0xEE});
    gap.insert(gap.end(), bmp.begin() + 14 + 124, bmp.end());
    gap[10] = 14 + 128;
    const auto read = DibFormat::ParseBmp(gap);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Pixels(), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(DibFormat::BmpSize(bmp), (PictureSize{1, 1}));
}

TEST(DibFormat, BuildRefusesWrongSizes) {
    const Bytes four(4, 0);
    for (auto [w, h, n] : {std::tuple{1, 1, 3}, {0, 1, 4}, {1, 0, 4}, {-1, 1, 4}, {2, 2, 15}}) {
        try {
            DibFormat::BuildV5(w, h, Bytes(n, 0));
            ADD_FAILURE() << w << " x " << h << " with " << n << " bytes was built";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Pixel data does not match the size.");
        }
    }
}

// [SECTION] Reading

struct ReadCase {
    const char* name;
    Header header;
    Bytes pixels;
    Bytes expected;  // RGBA, empty: refused
    bool hasAlpha = false;
};

TEST(DibFormat, ParseTable) {
    const Bytes bgrx = {10, 20, 30, 0, 40, 50, 60, 0};
    const ReadCase cases[] = {
        {"24-bit rows of 9 bytes padded to 12, alpha 255, has-alpha set",
         H(40, 3, 1, 24, 0),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0},
         {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255},
         true},
        {"32-bit BI_RGB with all fourth bytes 0 is opaque",
         H(40, 2, 1, 32, 0),
         bgrx,
         {30, 20, 10, 255, 60, 50, 40, 255},
         false},
        {"32-bit BI_RGB keeps a non-zero fourth byte as alpha",
         H(40, 2, 1, 32, 0),
         {10, 20, 30, 0, 40, 50, 60, 7},
         {30, 20, 10, 0, 60, 50, 40, 7},
         true},
        {"40-byte BI_BITFIELDS: masks after the header, alpha 255",
         H(40, 2, 1, 32, 3, {0xFF0000, 0xFF00, 0xFF}),
         {10, 20, 30, 99, 40, 50, 60, 99},
         {30, 20, 10, 255, 60, 50, 40, 255},
         true},
        {"RGBA-ordered bitfields map by mask",
         H(124, 1, 1, 32, 3, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}),
         {10, 20, 30, 40},
         {10, 20, 30, 40},
         true},
        {"alpha mask of a V5 header in the first byte",
         H(124, 1, 1, 32, 3, {0xFF00, 0xFF0000, 0xFF000000, 0xFF}),
         {9, 1, 2, 3},
         {1, 2, 3, 9},
         true},
        {"V5 bitfields without alpha mask is opaque",
         H(124, 1, 1, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0}),
         {1, 2, 3, 4},
         {3, 2, 1, 255},
         true},
        {"negative height is top row first",
         H(40, 1, -2, 32, 0),
         {1, 2, 3, 255, 4, 5, 6, 255},
         {3, 2, 1, 255, 6, 5, 4, 255},
         true},
        {"positive height is bottom row first",
         H(40, 1, 2, 32, 0),
         {1, 2, 3, 255, 4, 5, 6, 255},
         {6, 5, 4, 255, 3, 2, 1, 255},
         true},
        {"5-6-5 masks are refused", H(40, 1, 1, 32, 3, {0xF800, 0x7E0, 0x1F}), {0, 0, 0, 0}, {}},
        {"two channels on one byte are refused",
         H(40, 1, 1, 32, 3, {0xFF, 0xFF, 0xFF00}),
         {0, 0, 0, 0},
         {}},
        {"24-bit bitfields are refused",
         H(40, 1, 1, 24, 3, {0xFF0000, 0xFF00, 0xFF}),
         {0, 0, 0, 0},
         {}},
        {"16-bit pixels are refused", H(40, 2, 1, 16, 0), {0, 0, 0, 0}, {}},
        {"RLE compression is refused", H(40, 1, 1, 32, 1), {0, 0, 0, 0}, {}},
        {"zero width is refused", H(40, 0, 1, 32, 0), {0, 0, 0, 0}, {}},
        {"zero height is refused", H(40, 1, 0, 32, 0), {0, 0, 0, 0}, {}},
        {"negative width is refused", H(40, -1, 1, 32, 0), {0, 0, 0, 0}, {}},
        {"truncated pixels are refused", H(40, 2, 2, 32, 0), Bytes(15, 1), {}},
        {"a 24-bit row without its padding is refused", H(40, 3, 1, 24, 0), Bytes(9, 1), {}},
        {"16385 wide is over the limit", H(40, 16385, 1, 32, 0), Bytes(16385 * 4, 1), {}},
        {"height -2147483648 has no magnitude",
         H(40, 1, std::numeric_limits<int32_t>::min(), 32, 0),
         Bytes(4, 1),
         {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes dib = Make(c.header, c.pixels);
        const auto image = DibFormat::Parse(dib);
        if (c.expected.empty()) {
            EXPECT_FALSE(image);
            continue;
        }
        ASSERT_TRUE(image);
        EXPECT_EQ(image->Pixels(), c.expected);
        EXPECT_EQ(image->Info().HasAlpha, c.hasAlpha);
    }
}

TEST(DibFormat, SizeReadsTheHeaderOnly) {
    EXPECT_EQ(DibFormat::Size(Make(H(40, 20000, 100, 32, 0), {})), (PictureSize{20000, 100}));
    EXPECT_EQ(DibFormat::Size(Make(H(40, 20000, -12000, 32, 0), {})), (PictureSize{20000, 12000}));
    EXPECT_FALSE(DibFormat::Size(Bytes(39, 0)));
    EXPECT_FALSE(DibFormat::Size(Make(H(39, 1, 1, 32, 0), Bytes(8, 0))));
    // A header that says it is longer than the data.
    Bytes lying = Make(H(40, 1, 1, 32, 0), {});
    lying[0] = 124;
    EXPECT_FALSE(DibFormat::Size(lying));
    EXPECT_FALSE(DibFormat::Size(Make(H(40, 1, std::numeric_limits<int32_t>::min(), 32, 0), {})));
}

}  // namespace
}  // namespace lumora
