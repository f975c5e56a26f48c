// The own PNG writer: exact bytes of a tiny file, the stride rule, size validation, and a
// read-back through zlib of what the writer compressed; the compact export form read back by
// libpng at awkward sizes and in every stored layout (palette, grey, RGB, with and without
// alpha), its bytes for one thread against many, and its size on screenshots and line art
// against libpng's at its defaults.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "common/Parallel.h"
#include "export/PngWriter.h"
#include "support/ArtworkPictures.h"
#include "support/LibpngReference.h"

using namespace lumora;

namespace {

uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
    bool crcOk;
};

// Splits a PNG into its chunks, checking each CRC independently of the writer (zlib crc32).
std::vector<Chunk> Chunks(const std::vector<uint8_t>& png) {
    std::vector<Chunk> out;
    size_t at = 8;
    while (at + 12 <= png.size()) {
        uint32_t len = Be32(png, at);
        if (at + 12 + len > png.size()) break;
        Chunk c{std::string(png.begin() + at + 4, png.begin() + at + 8),
                std::vector<uint8_t>(png.begin() + at + 8, png.begin() + at + 8 + len), false};
        uLong crc = crc32(0, png.data() + at + 4, len + 4);
        c.crcOk = crc == Be32(png, at + 8 + len);
        out.push_back(std::move(c));
        at += 12 + len;
    }
    return out;
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& z, size_t expected) {
    std::vector<uint8_t> out(expected + 16);
    uLongf n = out.size();
    EXPECT_EQ(Z_OK, uncompress(out.data(), &n, z.data(), z.size()));
    out.resize(n);
    return out;
}

}  // namespace

TEST(PngWriter, OnePixelBytesAreExact) {
    const uint8_t red[4] = {255, 0, 0, 255};
    std::vector<uint8_t> png = PngWriter::Encode(1, 1, red, 4);
    const std::vector<uint8_t> head = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00,
                                       0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
                                       0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00,
                                       0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89};
    const std::vector<uint8_t> tail = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    ASSERT_GT(png.size(), head.size() + tail.size());
    EXPECT_EQ(head, std::vector<uint8_t>(png.begin(), png.begin() + head.size()));
    EXPECT_EQ(tail, std::vector<uint8_t>(png.end() - tail.size(), png.end()));

    auto chunks = Chunks(png);
    ASSERT_EQ(3u, chunks.size());
    EXPECT_EQ("IDAT", chunks[1].type);
    for (auto& c : chunks)
        EXPECT_TRUE(c.crcOk) << c.type;
    // zlib header of level 1 with a 32 KiB window.
    EXPECT_EQ(0x78, chunks[1].data[0]);
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 0, 255}), Inflate(chunks[1].data, 5));
}

TEST(PngWriter, StrideSkipsPaddingAndRowsGetFilterNone) {
    // 3 x 2 picture in rows of 16 bytes: 12 bytes of pixels, then 4 bytes that must not appear.
    std::vector<uint8_t> src(32, 0xEE);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 12; ++i)
            src[static_cast<size_t>(y * 16 + i)] = static_cast<uint8_t>(y * 50 + i);
    auto chunks = Chunks(PngWriter::Encode(3, 2, src, 16));
    ASSERT_EQ(3u, chunks.size());
    std::vector<uint8_t> raw = Inflate(chunks[1].data, 26);
    ASSERT_EQ(26u, raw.size());
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(0, raw[static_cast<size_t>(y * 13)]);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(y * 50 + i, raw[static_cast<size_t>(y * 13 + 1 + i)]);
    }
}

TEST(PngWriter, LargerPictureRoundTripsThroughZlib) {
    // Big enough for several compressor calls and output growth steps.
    const int w = 700, h = 500;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    uint32_t seed = 1;
    for (auto& b : px)
        b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
    auto chunks = Chunks(PngWriter::Encode(w, h, px, w * 4));
    ASSERT_EQ(3u, chunks.size());
    EXPECT_TRUE(chunks[1].crcOk);
    std::vector<uint8_t> raw = Inflate(chunks[1].data, static_cast<size_t>(w * 4 + 1) * h);
    ASSERT_EQ(static_cast<size_t>(w * 4 + 1) * h, raw.size());
    for (int y = 0; y < h; ++y) {
        ASSERT_EQ(0, raw[static_cast<size_t>(y) * (w * 4 + 1)]);
        ASSERT_EQ(0, std::memcmp(&raw[static_cast<size_t>(y) * (w * 4 + 1) + 1],
                                 &px[static_cast<size_t>(y) * w * 4], static_cast<size_t>(w) * 4));
    }
}

TEST(PngWriter, BadSizesAreRefusedBeforeAnythingIsWritten) {
    std::vector<uint8_t> px(64);
    struct Case {
        int32_t w, h;
        int64_t stride;
        size_t length;
        bool outOfRange;  // else invalid_argument
    } cases[] = {
        {0, 4, 16, 64, false},
        {4, -1, 16, 64, false},
        {4, 4, 15, 64, false},            // stride shorter than a row
        {4, 4, 16, 63, true},             // last row one byte short
        {4, 4, 20, 64, true},             // a wider stride runs the last row past the end
        {2, 3, INT64_MAX / 2, 64, true},  // (h - 1) * stride overflows 64 bits
        {INT32_MAX, 1, int64_t{INT32_MAX} * 4, 64, true},  // width * 4 computed without overflow
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        std::span<const uint8_t> data(px.data(), c.length);
        if (c.outOfRange) {
            EXPECT_THROW(PngWriter::Write(out, c.w, c.h, data, c.stride), std::out_of_range)
                << c.w << "x" << c.h << " stride " << c.stride;
            EXPECT_THROW(PngWriter::EncodeCompact(c.w, c.h, data, c.stride), std::out_of_range)
                << c.w << "x" << c.h << " stride " << c.stride;
        } else {
            EXPECT_THROW(PngWriter::Write(out, c.w, c.h, data, c.stride), std::invalid_argument)
                << c.w << "x" << c.h << " stride " << c.stride;
            EXPECT_THROW(PngWriter::EncodeCompact(c.w, c.h, data, c.stride), std::invalid_argument)
                << c.w << "x" << c.h << " stride " << c.stride;
        }
        EXPECT_TRUE(out.str().empty());
    }
}

TEST(PngWriter, ChunkAndCrc) {
    std::ostringstream out;
    PngWriter::Chunk(out, "IEND", {});
    const std::string expected("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
    EXPECT_EQ(expected, out.str());
    const uint8_t bytes[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(0xCBF43926u, ~PngWriter::Crc(0xFFFFFFFFu, bytes));  // the standard check value
    // Running updates compose.
    EXPECT_EQ(
        PngWriter::Crc(0xFFFFFFFFu, bytes),
        PngWriter::Crc(PngWriter::Crc(0xFFFFFFFFu, std::span(bytes, 4)), std::span(bytes + 4, 5)));
}

namespace {

// RGBA rows of `stride` bytes (padding 0xEE). The top half is photo-like (smooth light plus
// grain: noisy residuals, coded run-length), the bottom half flat artwork with a sharp
// pattern (mostly zero residuals, coded with LZ matches primed from the rows before), so both
// codings and the seams between their bands are crossed. With `alpha`, a soft edge of
// transparency runs down the right side.
std::vector<uint8_t> Picture(int32_t w, int32_t h, int64_t stride, bool alpha) {
    std::vector<uint8_t> px(static_cast<size_t>(stride) * static_cast<size_t>(h), 0xEE);
    uint32_t s = 7;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            uint8_t* p = &px[static_cast<size_t>(y) * static_cast<size_t>(stride) +
                             static_cast<size_t>(x) * 4];
            if (y < h / 2 || h == 1) {
                p[0] = static_cast<uint8_t>(x * 3 + y + (s & 7));
                p[1] = static_cast<uint8_t>(y * 2 + ((s >> 3) & 7));
                p[2] = static_cast<uint8_t>(x + y * 5 + ((s >> 6) & 3));
            } else {
                const bool ink = ((x / 16) ^ (y / 8)) % 7 == 0;
                p[0] = ink ? 20 : 240;
                p[1] = ink ? 30 : 240;
                p[2] = ink ? 90 : 235;
            }
            p[3] = alpha ? static_cast<uint8_t>(std::max(0, 255 - (x * 997 + y * 31 + 100) % 300))
                         : 255;
        }
    return px;
}

struct LibpngRead {
    uint32_t format = 0;  // the file's own layout, as libpng reports it
    std::vector<uint8_t> rgba;
};

// The bytes of the filtered picture data, from the file's IHDR.
size_t FilteredBytes(const std::vector<uint8_t>& png) {
    const uint64_t w = Be32(png, 16), h = Be32(png, 20);
    const int depth = png[24], type = png[25];
    const int samples = type == 0 ? 1 : type == 2 ? 3 : type == 3 ? 1 : type == 4 ? 2 : 4;
    return static_cast<size_t>(((w * samples * depth + 7) / 8 + 1) * h);
}

// libpng's simplified reader, with the picture as RGBA whatever the file stores.
LibpngRead ReadWithLibpng(const std::vector<uint8_t>& png, int32_t w, int32_t h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    LibpngRead r;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        ADD_FAILURE() << image.message;
        return r;
    }
    r.format = image.format;
    // Anything libpng finds odd in a file it still reads is a warning: the writer has none.
    EXPECT_EQ(0u, image.warning_or_error) << image.message;
    EXPECT_EQ(static_cast<uint32_t>(w), image.width);
    EXPECT_EQ(static_cast<uint32_t>(h), image.height);
    image.format = PNG_FORMAT_RGBA;
    r.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, r.rgba.data(), 0, nullptr)) {
        ADD_FAILURE() << image.message;
        r.rgba.clear();
    }
    EXPECT_EQ(0u, image.warning_or_error) << image.message;
    png_image_free(&image);
    return r;
}

}  // namespace

TEST(PngWriterCompact, LibpngReadsBackEveryPixel) {
    struct Case {
        int32_t w, h;
        int64_t padding;  // bytes after each source row
    } cases[] = {
        {1, 1, 0},       {1, 3000, 0},    // one column: a single band of many short rows
        {3000, 1, 0},    {16384, 40, 0},  // one row; the widest export, a few rows a band
        {1000, 700, 12}, {97, 6000, 4},   // many bands of both codings, with padded rows
    };
    for (const Case& c : cases)
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) +
                         (alpha ? " with alpha" : " opaque"));
            const int64_t stride = int64_t{c.w} * 4 + c.padding;
            const std::vector<uint8_t> px = Picture(c.w, c.h, stride, alpha);
            const std::vector<uint8_t> png = PngWriter::EncodeCompact(c.w, c.h, px, stride);

            // Every chunk's CRC holds, and the IDAT data is one zlib stream whose Adler-32
            // (checked by zlib at its end) covers every filtered row.
            std::vector<uint8_t> z;
            for (const Chunk& k : Chunks(png)) {
                EXPECT_TRUE(k.crcOk) << k.type;
                if (k.type == "IDAT") z.insert(z.end(), k.data.begin(), k.data.end());
            }
            const size_t lines = FilteredBytes(png);
            EXPECT_EQ(lines, Inflate(z, lines).size());

            const LibpngRead r = ReadWithLibpng(png, c.w, c.h);
            // An opaque picture is stored as RGB: the alpha channel would say nothing. (A single
            // pixel is one colour, which a palette stores.)
            if (c.w * c.h > 256) {
                EXPECT_EQ(alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB, r.format);
            }
            ASSERT_EQ(static_cast<size_t>(c.w) * c.h * 4, r.rgba.size());
            for (int32_t y = 0; y < c.h; ++y)
                ASSERT_EQ(0, std::memcmp(&r.rgba[static_cast<size_t>(y) * c.w * 4],
                                         &px[static_cast<size_t>(y * stride)],
                                         static_cast<size_t>(c.w) * 4))
                    << "row " << y;
        }
}

namespace {

// A picture of `w` x `h` whose pixel i is colours[f(i) % colours.size()].
std::vector<uint8_t> FromColours(int32_t w, int32_t h, const std::vector<uint32_t>& colours) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (size_t i = 0; i < px.size() / 4; ++i) {
        // Runs of a few pixels, so that the cache of the last colour is crossed often; see
        // StoresTheSmallestLayoutThatKeepsEveryPixel for why every colour appears.
        const uint32_t c = colours[(i / 3 * 7 + i % 3) % colours.size()];
        px[i * 4] = static_cast<uint8_t>(c >> 24);
        px[i * 4 + 1] = static_cast<uint8_t>(c >> 16);
        px[i * 4 + 2] = static_cast<uint8_t>(c >> 8);
        px[i * 4 + 3] = static_cast<uint8_t>(c);
    }
    return px;
}

// n distinct RGBA colours (0xRRGGBBAA): opaque ones, or every third one see-through; with
// `grey`, R = G = B.
std::vector<uint32_t> Colours(uint32_t n, bool seeThrough, bool grey) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t a = seeThrough && i % 3 == 0 ? (i * 37) % 255 : 255;
        const uint32_t r = grey ? (i * 255 / std::max<uint32_t>(n - 1, 1)) : (i * 53) % 256;
        const uint32_t g = grey ? r : i / 2, b = grey ? r : (i * 11) % 256;
        v.push_back(r << 24 | g << 16 | b << 8 | a);
    }
    if (grey && seeThrough)  // the see-through greys above differ in alpha only when n is small
        for (uint32_t i = 0; i < n; ++i)
            v[i] = (v[i] & 0xFFFFFF00u) | (i % 2 ? 255u : 100u);
    return v;
}

}  // namespace

TEST(PngWriterCompact, StoresTheSmallestLayoutThatKeepsEveryPixel) {
    struct Case {
        const char* name;
        uint32_t colours;
        bool seeThrough, grey;
        int colourType, bitDepth;
    } cases[] = {
        {"one colour", 1, false, false, 3, 1},
        {"two colours", 2, false, false, 3, 1},
        {"three colours, see-through", 3, true, false, 3, 2},
        {"sixteen colours", 16, false, false, 3, 4},
        {"sixteen greys", 16, false, true, 3, 4},
        {"seventeen colours", 17, true, false, 3, 8},
        {"256 colours, see-through", 256, true, false, 3, 8},
        {"257 colours", 257, false, false, 2, 8},
        {"257 colours, see-through", 257, true, false, 6, 8},
        {"seventeen greys", 17, false, true, 0, 8},
        {"256 greys", 256, false, true, 0, 8},
        {"200 greys, see-through", 200, true, true, 4, 8},
    };
    // Widths that leave part of the last byte of a packed row unused.
    for (const Case& c : cases)
        for (int32_t w : {13, 301}) {
            SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(w));
            const int32_t h = 97;
            const std::vector<uint32_t> colours = Colours(c.colours, c.seeThrough, c.grey);
            // Pixel 3k + j takes colour 7k + j: 7 is prime to every count here, so every colour
            // appears once 3n pixels are placed.
            ASSERT_LE(colours.size() * 3, static_cast<size_t>(w) * h);
            const std::vector<uint8_t> px = FromColours(w, h, colours);
            const std::vector<uint8_t> png = PngWriter::EncodeCompact(w, h, px, int64_t{w} * 4);
            EXPECT_EQ(c.bitDepth, png[24]);
            EXPECT_EQ(c.colourType, png[25]);

            const std::vector<Chunk> chunks = Chunks(png);
            size_t plte = 0, trns = 0;
            for (const Chunk& k : chunks) {
                EXPECT_TRUE(k.crcOk) << k.type;
                if (k.type == "PLTE") plte = k.data.size();
                if (k.type == "tRNS") trns = k.data.size();
            }
            if (c.colourType == 3) {
                EXPECT_EQ(3 * c.colours, plte);
                size_t clear = 0;
                for (uint32_t k : colours)
                    clear += (k & 0xFF) != 255 ? 1 : 0;
                EXPECT_EQ(clear, trns);  // the see-through entries come first
            } else {
                EXPECT_EQ(0u, plte + trns);
            }

            const LibpngRead r = ReadWithLibpng(png, w, h);
            ASSERT_EQ(px.size(), r.rgba.size());
            EXPECT_TRUE(px == r.rgba) << "the pixels read back differ";
        }
}

TEST(PngWriterCompact, SameBytesForAnyThreadCount) {
    const int32_t w = 1200, h = 900;
    struct Case {
        const char* name;
        std::vector<uint8_t> px;
    } cases[] = {
        {"photo and artwork", Picture(w, h, int64_t{w} * 4, false)},
        {"photo and artwork with alpha", Picture(w, h, int64_t{w} * 4, true)},
        // The palette's order must not follow the order in which the threads found its colours.
        {"200 colours", FromColours(w, h, Colours(200, true, false))},
        {"grey", FromColours(w, h, Colours(100, false, true))},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> one;
        {
            ParallelThreadLimit limit(1);
            one = PngWriter::EncodeCompact(w, h, c.px, int64_t{w} * 4);
        }
        ASSERT_GT(Chunks(one).size(), 4u) << "the picture must span several bands";
        for (int32_t threads : {2, 3, 8, 32}) {
            ParallelThreadLimit limit(threads);
            EXPECT_EQ(one, PngWriter::EncodeCompact(w, h, c.px, int64_t{w} * 4))
                << threads << " threads, " << c.name;
        }
    }
}

// The export must never lose to libpng at its defaults (zlib level 6, its adaptive filter
// choice) writing the same pixels, on the pictures where the fast codings were weakest: 4K
// screenshots and line art. Each file also reads back exactly.
TEST(PngWriterCompact, ScreenshotsAndLineArtNoLargerThanLibpngAtLevel6) {
    const int32_t w = 3840, h = 2160;
    struct Case {
        const char* name;
        std::vector<uint8_t> px;
        int colourType;  // the layout it is stored in, so that each layout's coding is measured
    } cases[] = {
        {"screenshot", testpics::Screenshot(w, h, false), 3},
        {"screenshot with gradients and a photo", testpics::Screenshot(w, h, true), 2},
        {"line art", testpics::LineArt(w, h, false), 3},
        {"smoothed line art", testpics::LineArt(w, h, true), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> ours = PngWriter::EncodeCompact(w, h, c.px, int64_t{w} * 4);
        const size_t theirs = libpngref::Writer(c.px, w, h, false).Encode();
        ASSERT_GT(theirs, 0u);
        EXPECT_EQ(c.colourType, ours[25]);
        EXPECT_LE(ours.size(), theirs) << "ours " << ours.size() << ", libpng " << theirs;
        const LibpngRead r = ReadWithLibpng(ours, w, h);
        EXPECT_TRUE(c.px == r.rgba) << "the pixels read back differ";
    }
}
