// Decoder variants that the layer's own encoders never write: PNG bit depths, palettes with
// tRNS and eXIf; BMP header kinds and bit depths; CMYK JPEG; WebP with ICCP and EXIF chunks.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <csetjmp>

#include "ImagingTestSupport.h"

using namespace lumora::imaging;
using namespace lumora::imaging::test;

namespace {

// [SECTION] Writers for the fixtures (C style: libpng's error jump stays inside) -------------

struct RawPng {
    uint32_t w, h;
    int depth, colorType;
    const uint8_t* rows;
    size_t stride;
    const png_color* palette;
    int paletteSize;
    const uint8_t* trans;
    int transSize;
    const png_color_16* key;
    const uint8_t* exif;
    uint32_t exifSize;
};

int WriteRawPng(const char* path, const RawPng* a) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return 1;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        std::fclose(f);
        return 1;
    }
    png_init_io(p, f);
    png_set_IHDR(p, info, a->w, a->h, a->depth, a->colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (a->palette) png_set_PLTE(p, info, a->palette, a->paletteSize);
    if (a->trans || a->key) png_set_tRNS(p, info, a->trans, a->transSize, a->key);
    if (a->exif) png_set_eXIf_1(p, info, a->exifSize, const_cast<png_bytep>(a->exif));
    png_write_info(p, info);
    for (uint32_t y = 0; y < a->h; ++y)
        png_write_row(p, a->rows + a->stride * y);
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    std::fclose(f);
    return 0;
}

// A CMYK JPEG whose stored samples are Adobe's inverted ink amounts (what Photoshop writes).
void WriteCmykJpeg(const char* path, uint32_t w, uint32_t h, const uint8_t inverted[4]) {
    FILE* f = std::fopen(path, "wb");
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(w * 4);
    for (uint32_t x = 0; x < w; ++x)
        std::memcpy(&row[x * 4], inverted, 4);
    while (c.next_scanline < h) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

PROPVARIANT PhotoOrientation(const std::string& path) {
    HRESULT hr;
    Ref<IWICBitmapDecoder> dec = OpenDecoder(path, hr);
    PROPVARIANT v;
    Ref<IWICBitmapFrameDecode> frame;
    Ref<IWICMetadataQueryReader> reader;
    if (dec && Succeeded(dec->GetFrame(0, frame.put())) &&
        Succeeded(frame->GetMetadataQueryReader(reader.put())))
        reader->GetMetadataByName("System.Photo.Orientation", &v);
    return v;
}

}  // namespace

// [SECTION] PNG ------------------------------------------------------------------------------

TEST(ImagingFormats, PngClaimBeyondItsBytesIsDamaged) {
    // An 8 x 8 grey picture whose header is made to claim 30000 x 30000: 900 MB of rows from a
    // few hundred bytes, more than deflate can make of them. Refused before a frame is made.
    TempPath file("claim.png");
    std::vector<uint8_t> rows(64, 7);
    RawPng a{};
    a.w = a.h = 8;
    a.depth = 8;
    a.colorType = PNG_COLOR_TYPE_GRAY;
    a.rows = rows.data();
    a.stride = 8;
    ASSERT_EQ(WriteRawPng(file.path.c_str(), &a), 0);
    std::vector<uint8_t> b = ReadBytes(file.path);
    ASSERT_GT(b.size(), 33u);
    for (size_t at : {16u, 20u}) {  // IHDR width and height, big-endian
        b[at] = 0;
        b[at + 1] = 0;
        b[at + 2] = 30000 >> 8;
        b[at + 3] = 30000 & 0xFF;
    }
    uint32_t crc = 0xFFFFFFFFu;  // over "IHDR" and its 13 bytes
    for (size_t i = 12; i < 29; ++i) {
        crc ^= b[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        b[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    WriteBytes(file.path, b);
    HRESULT hr;
    OpenDecoder(file.path, hr);
    EXPECT_EQ(hr, WINCODEC_ERR_BADIMAGE);
}

TEST(ImagingFormats, PngDepthsPalettesAndKeys) {
    // 16-bit RGBA, stored big-endian: 0x1234 0xFFFF 0x0000 0x8080.
    const uint8_t rgba16[8] = {0x12, 0x34, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x80};
    // 2-bit palette: pixels 0, 1, 2 packed in one byte; entry 1 half transparent.
    const png_color pal[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    const uint8_t palTrans[2] = {255, 0x80};
    const uint8_t palRow[1] = {0x18};  // 00 01 10 00
    // 1-bit grey with black as the transparent key.
    const png_color_16 key{0, 0, 0, 0, 0};
    const uint8_t greyRow[1] = {0x40};  // 0 1 0 ...
    // 16-bit grey 0x8080.
    const uint8_t grey16[2] = {0x80, 0x80};
    struct Case {
        const char* name;
        RawPng png;
        const GUID* format;
        std::vector<uint8_t> firstPixelsBgra;
    } cases[] = {
        {"rgba16",
         {1, 1, 16, PNG_COLOR_TYPE_RGBA, rgba16, 8},
         &ids::GUID_WICPixelFormat64bppRGBA,
         {0, 255, 18, 128}},
        {"palette2+trns",
         {3, 1, 2, PNG_COLOR_TYPE_PALETTE, palRow, 1, pal, 3, palTrans, 2},
         &ids::GUID_WICPixelFormat8bppIndexed,
         {0, 0, 255, 255, 0, 255, 0, 0x80, 255, 0, 0, 255}},
        {"grey1+key",
         {3, 1, 1, PNG_COLOR_TYPE_GRAY, greyRow, 1, nullptr, 0, nullptr, 0, &key},
         &ids::GUID_WICPixelFormat32bppBGRA,
         {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0}},
        {"grey16",
         {1, 1, 16, PNG_COLOR_TYPE_GRAY, grey16, 2},
         &ids::GUID_WICPixelFormat16bppGray,
         {128, 128, 128, 255}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempPath file(std::string(c.name) + ".png");
        ASSERT_EQ(WriteRawPng(file.path.c_str(), &c.png), 0);
        Decoded d = Decode(file.path);
        ASSERT_EQ(d.hr, S_OK);
        EXPECT_TRUE(d.format == *c.format);
        d.bgra.resize(c.firstPixelsBgra.size());
        EXPECT_EQ(d.bgra, c.firstPixelsBgra);
    }
}

TEST(ImagingFormats, PngPaletteAlphaAndExifOrientation) {
    const png_color pal[2] = {{1, 2, 3}, {4, 5, 6}};
    const uint8_t trans[1] = {0};
    const uint8_t row[2] = {0, 1};
    std::vector<uint8_t> exif = ExifBlock(6);
    RawPng png{2,
               1,
               8,
               PNG_COLOR_TYPE_PALETTE,
               row,
               2,
               pal,
               2,
               trans,
               1,
               nullptr,
               exif.data(),
               static_cast<uint32_t>(exif.size())};
    TempPath file("exif.png");
    ASSERT_EQ(WriteRawPng(file.path.c_str(), &png), 0);
    PROPVARIANT v = PhotoOrientation(file.path);
    EXPECT_EQ(v.vt, VT_UI2);
    EXPECT_EQ(v.uiVal, 6);

    HRESULT hr;
    Ref<IWICBitmapDecoder> dec = OpenDecoder(file.path, hr);
    Ref<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(dec->GetFrame(0, frame.put()), S_OK);
    Ref<IWICPalette> p;
    TestFactory()->CreatePalette(p.put());
    ASSERT_EQ(frame->CopyPalette(p.get()), S_OK);
    bool alpha = false;
    p->HasAlpha(&alpha);
    EXPECT_TRUE(alpha);
}

// [SECTION] BMP ------------------------------------------------------------------------------

namespace {

std::vector<uint8_t> Bmp(uint32_t headerSize, int32_t w, int32_t h, uint16_t bpp,
                         uint32_t compression, const std::vector<uint8_t>& extra,
                         const std::vector<uint8_t>& rows) {
    std::vector<uint8_t> b(14 + headerSize, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(14, headerSize);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = uint8_t(bpp);
    put32(30, compression);
    if (headerSize >= 56 && extra.size() == 16) {  // masks inside the header
        std::copy(extra.begin(), extra.end(), b.begin() + 54);
    } else {
        b.insert(b.end(), extra.begin(), extra.end());
    }
    put32(10, uint32_t(b.size()));
    b.insert(b.end(), rows.begin(), rows.end());
    put32(2, uint32_t(b.size()));
    return b;
}

// The 12-byte core header keeps 16-bit sides: a 1 x 1 24-bit picture.
std::vector<uint8_t> CoreBmp(std::initializer_list<uint8_t> pixel) {
    std::vector<uint8_t> b(26, 0);
    b[0] = 'B';
    b[1] = 'M';
    b[10] = 26;
    b[14] = 12;
    b[18] = 1;
    b[20] = 1;
    b[22] = 1;
    b[24] = 24;
    b.insert(b.end(), pixel);
    b.push_back(0);
    return b;
}

std::vector<uint8_t> Pack3(const std::vector<uint8_t>& bgra) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < bgra.size(); i += 4)
        out.insert(out.end(), {bgra[i], bgra[i + 1], bgra[i + 2]});
    return out;
}

std::vector<uint8_t> Le32(std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> out;
    for (uint32_t x : v)
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(x >> (8 * i)));
    return out;
}

}  // namespace

TEST(ImagingFormats, BmpHeaderKindsAndDepths) {
    const std::vector<uint8_t> pal2 = {0, 0, 0, 0, 255, 255, 255, 0};
    std::vector<uint8_t> pal16(64, 0);
    pal16[4 * 3] = 10;  // entry 3: blue 10
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const GUID* format;
        std::vector<uint8_t> firstPixelBgra;
    } cases[] = {
        {"1-bit",
         Bmp(40, 3, 1, 1, 0, pal2, {0x40, 0, 0, 0}),
         &ids::GUID_WICPixelFormat8bppIndexed,
         {0, 0, 0, 255, 255, 255, 255, 255}},
        {"4-bit",
         Bmp(40, 3, 1, 4, 0, pal16, {0x30, 0, 0, 0}),
         &ids::GUID_WICPixelFormat8bppIndexed,
         {10, 0, 0, 255, 0, 0, 0, 255}},
        {"8-bit top-down",
         Bmp(40, 1, -2, 8, 0, pal2, {1, 0, 0, 0, 0, 0, 0, 0}),
         &ids::GUID_WICPixelFormat8bppIndexed,
         {255, 255, 255, 255, 0, 0, 0, 255}},
        {"8-bit bottom-up",
         Bmp(40, 1, 2, 8, 0, pal2, {1, 0, 0, 0, 0, 0, 0, 0}),
         &ids::GUID_WICPixelFormat8bppIndexed,
         {0, 0, 0, 255, 255, 255, 255, 255}},
        {"16-bit 555",
         Bmp(40, 1, 1, 16, 0, {}, {0x00, 0x7C, 0, 0}),
         &ids::GUID_WICPixelFormat32bppBGR,
         {0, 0, 255, 255}},
        {"16-bit 565 fields",
         Bmp(40, 1, 1, 16, 3, Le32({0xF800, 0x07E0, 0x001F}), {0xE0, 0x07, 0, 0}),
         &ids::GUID_WICPixelFormat32bppBGR,
         {0, 255, 0, 255}},
        {"32-bit ignores alpha",
         Bmp(40, 1, 1, 32, 0, {}, {1, 2, 3, 0}),
         &ids::GUID_WICPixelFormat32bppBGR,
         {1, 2, 3, 255}},
        {"32-bit fields with alpha",
         Bmp(56, 1, 1, 32, 3, Le32({0xFF0000, 0xFF00, 0xFF, 0xFF000000}), {1, 2, 3, 4}),
         &ids::GUID_WICPixelFormat32bppBGRA,
         {1, 2, 3, 4}},
        {"core header 24-bit",
         CoreBmp({7, 8, 9}),
         &ids::GUID_WICPixelFormat24bppBGR,
         {7, 8, 9, 255}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempPath file("v.bmp");
        WriteBytes(file.path, c.file);
        Decoded d = Decode(file.path);
        ASSERT_EQ(d.hr, S_OK);
        EXPECT_TRUE(d.format == *c.format);
        d.bgra.resize(c.firstPixelBgra.size());
        EXPECT_EQ(d.bgra, c.firstPixelBgra);
    }
    TempPath jpegInBmp("jb.bmp");
    WriteBytes(jpegInBmp.path, Bmp(40, 2, 1, 24, 4, {}, {0xFF, 0xD8}));
    EXPECT_EQ(Decode(jpegInBmp.path).hr, WINCODEC_ERR_UNSUPPORTEDOPERATION);
}

TEST(ImagingFormats, BmpRunLengthIndexes) {
    const std::vector<uint8_t> pal = {0,   0, 0, 0, 255, 255,
                                      255, 0, 0, 0, 255, 0};  // black, white, red
    struct Case {
        const char* name;
        uint16_t bpp;
        uint32_t compression;
        std::vector<uint8_t> stream;
        std::vector<uint8_t> indexesTopFirst;  // 4 x 2
    } cases[] = {
        // bottom row: run of 3 x 1 then literal (2); top row: end of line reached via delta, run.
        {"rle8", 8, 1, {3, 1, 0, 3, 2, 2, 2, 0, 0, 0, 2, 2, 0, 0, 0, 1}, {2, 2, 0, 0, 1, 1, 1, 2}},
        {"rle4",
         4,
         2,
         {4, 0x12, 0, 0, 0, 2, 1, 0, 0, 3, 0x21, 0x20, 0, 1},
         {0, 2, 1, 2, 1, 2, 1, 2}},
        {"runs past the picture stop", 8, 1, {200, 1, 0, 0, 200, 2}, {2, 2, 2, 2, 1, 1, 1, 1}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempPath file("rle.bmp");
        WriteBytes(file.path, Bmp(40, 4, 2, c.bpp, c.compression, pal, c.stream));
        HRESULT hr;
        Ref<IWICBitmapDecoder> dec = OpenDecoder(file.path, hr);
        ASSERT_EQ(hr, S_OK);
        Ref<IWICBitmapFrameDecode> frame;
        ASSERT_EQ(dec->GetFrame(0, frame.put()), S_OK);
        std::vector<uint8_t> idx(8);
        ASSERT_EQ(frame->CopyPixels(nullptr, 4, 8, idx.data()), S_OK);
        EXPECT_EQ(idx, c.indexesTopFirst);
    }
}

TEST(ImagingFormats, BmpRunLengthDamageIsRefused) {
    const std::vector<uint8_t> pal = {0, 0, 0, 0, 255, 255, 255, 0};
    struct Case {
        const char* name;
        int32_t w, h;
        std::vector<uint8_t> stream;
        HRESULT open, copy;  // at decoder creation, at the first copy
    } cases[] = {
        // The format defines run-length rows bottom-up only; a negative height used to be read
        // and drawn upside down.
        {"top-down", 4, -2, {4, 1, 0, 0, 4, 1, 0, 1}, WINCODEC_ERR_UNSUPPORTEDOPERATION, S_OK},
        // A lone end-of-picture code cannot hold 32768 x 32768 pixels: refused before the frame
        // is made, not after a gigabyte is zeroed.
        {"huge claim", 32768, 32768, {0, 1}, WINCODEC_ERR_BADIMAGE, S_OK},
        // The stream stops in the first of three rows: a cut file, not a picture.
        {"cut", 4, 3, {4, 1}, S_OK, WINCODEC_ERR_BADIMAGE},
        // A move that runs out of bytes.
        {"cut move", 4, 3, {0, 2, 1}, S_OK, WINCODEC_ERR_BADIMAGE},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempPath file("rle-damage.bmp");
        WriteBytes(file.path, Bmp(40, c.w, c.h, 8, 1, pal, c.stream));
        HRESULT hr;
        Ref<IWICBitmapDecoder> dec = OpenDecoder(file.path, hr);
        EXPECT_EQ(hr, c.open);
        if (Failed(hr)) continue;
        Ref<IWICBitmapFrameDecode> frame;
        ASSERT_EQ(dec->GetFrame(0, frame.put()), S_OK);
        std::vector<uint8_t> idx(size_t(c.w) * std::abs(c.h));
        EXPECT_EQ(frame->CopyPixels(nullptr, c.w, static_cast<uint32_t>(idx.size()), idx.data()),
                  c.copy);
    }
}

namespace {

// A little-endian TIFF of one grey strip, min-is-black; the strip follows the directory unless
// `stripBytes` says more than is there.
std::vector<uint8_t> GreyTiff(uint32_t w, uint32_t h, uint16_t bps, uint16_t compression,
                              const std::vector<uint8_t>& strip, uint32_t stripBytes) {
    const uint16_t tags[][2] = {{256, 4}, {257, 4}, {258, 3}, {259, 3}, {262, 3},
                                {273, 4}, {277, 3}, {278, 4}, {279, 4}};
    const uint32_t values[] = {w, h, bps, compression, 1, 8 + 2 + 12 * 9 + 4, 1, h, stripBytes};
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0};
    for (int i = 0; i < 9; ++i) {
        const uint32_t v = values[i];
        const uint8_t entry[12] = {uint8_t(tags[i][0]),
                                   uint8_t(tags[i][0] >> 8),
                                   uint8_t(tags[i][1]),
                                   0,
                                   1,
                                   0,
                                   0,
                                   0,
                                   uint8_t(v),
                                   uint8_t(v >> 8),
                                   uint8_t(v >> 16),
                                   uint8_t(v >> 24)};
        b.insert(b.end(), entry, entry + 12);
    }
    b.insert(b.end(), 4, 0);
    b.insert(b.end(), strip.begin(), strip.end());
    return b;
}

}  // namespace

TEST(ImagingFormats, DamagedTiffIsNeverAPicture) {
    // PackBits runs of 128 zero bytes: each 2-byte run makes one 1-bit row of 1024 pixels.
    std::vector<uint8_t> runs;
    for (int i = 0; i < 64; ++i)
        runs.insert(runs.end(), {0x81, 0});
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        HRESULT open, copy;
    } cases[] = {
        {"whole", GreyTiff(1024, 64, 1, 32773, runs, 128), S_OK, S_OK},
        // The strip is said to run past the end of the file: libtiff's reader stops at its error
        // instead of handing back a picture with nothing where the strip should be.
        {"strip past the end", GreyTiff(1024, 64, 1, 32773, runs, 100000), S_OK,
         WINCODEC_ERR_BADIMAGE},
        // 138 bytes claiming 32768 x 32768: more picture than PackBits can make of the file.
        {"claim beyond the bytes", GreyTiff(32768, 32768, 1, 32773, {0x81, 0}, 2),
         WINCODEC_ERR_BADIMAGE, S_OK},
        // Uncompressed 8-bit: the rows must be in the file.
        {"uncompressed claim", GreyTiff(4096, 4096, 8, 1, {1, 2, 3}, 3), WINCODEC_ERR_BADIMAGE,
         S_OK},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempPath file("damaged.tif");
        WriteBytes(file.path, c.file);
        HRESULT hr;
        Ref<IWICBitmapDecoder> dec = OpenDecoder(file.path, hr);
        EXPECT_EQ(hr, c.open);
        if (Failed(hr)) continue;
        Decoded d = Decode(file.path);
        EXPECT_EQ(d.hr, c.copy);
    }
}

// [SECTION] CMYK JPEG and WebP metadata ------------------------------------------------------

TEST(ImagingFormats, AdobeCmykJpegReadsAsInk) {
    TempPath file("cmyk.jpg");
    const uint8_t red[4] = {255, 0, 0,
                            255};  // inverted: no cyan, full magenta and yellow, no black
    WriteCmykJpeg(file.path.c_str(), 16, 8, red);
    Decoded d = Decode(file.path);
    ASSERT_EQ(d.hr, S_OK);
    EXPECT_TRUE(d.format == ids::GUID_WICPixelFormat32bppCMYK);
    EXPECT_NEAR(d.bgra[2], 255, 3);
    EXPECT_NEAR(d.bgra[1], 0, 3);
    EXPECT_NEAR(d.bgra[0], 0, 3);
}

TEST(ImagingFormats, WebpCarriesProfileAndOrientation) {
    std::vector<uint8_t> bgra = Pattern(20, 10, false);
    uint8_t* simple = nullptr;
    std::vector<uint8_t> bgr = Pack3(bgra);
    size_t n = WebPEncodeBGR(bgr.data(), 20, 10, 60, 80, &simple);
    ASSERT_GT(n, 0u);
    std::vector<uint8_t> icc(300, 0x5A);
    std::vector<uint8_t> exif = ExifBlock(8);
    WebPMux* mux = WebPMuxNew();
    WebPData image{simple, n}, iccData{icc.data(), icc.size()}, exifData{exif.data(), exif.size()},
        out{};
    ASSERT_EQ(WebPMuxSetImage(mux, &image, 1), WEBP_MUX_OK);
    ASSERT_EQ(WebPMuxSetChunk(mux, "ICCP", &iccData, 1), WEBP_MUX_OK);
    ASSERT_EQ(WebPMuxSetChunk(mux, "EXIF", &exifData, 1), WEBP_MUX_OK);
    ASSERT_EQ(WebPMuxAssemble(mux, &out), WEBP_MUX_OK);
    TempPath file("meta.webp");
    WriteBytes(file.path, std::vector<uint8_t>(out.bytes, out.bytes + out.size));
    WebPDataClear(&out);
    WebPMuxDelete(mux);
    WebPFree(simple);
    Decoded d = Decode(file.path);
    ASSERT_EQ(d.hr, S_OK);
    EXPECT_EQ(d.width, 20u);
    EXPECT_EQ(d.icc, icc);
    EXPECT_EQ(PhotoOrientation(file.path).uiVal, 8);
}
