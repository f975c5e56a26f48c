// The test-file writer must produce exactly the bytes Photoshop files have, or every decoder
// check built on it proves nothing: section layouts, PackBits, the predictor and the payloads.
#include <gtest/gtest.h>

#include <vector>

#include "selftest/psd/PsdFileBuilder.h"

using namespace lumora::psdtest;

namespace {

std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t from, size_t n) {
    return std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(from),
                                b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

}  // namespace

TEST(PsdBuilder, DefaultFilesHaveTheirExactSize) {
    PsdFile psd;
    EXPECT_EQ(psd.Build().size(), 76u);
    PsdFile psb;
    psb.Version = 2;
    const auto b = psb.Build();
    ASSERT_EQ(b.size(), 80u);
    EXPECT_EQ(Slice(b, 0, 6), (std::vector<uint8_t>{'8', 'B', 'P', 'S', 0, 2}));
    EXPECT_EQ(Slice(b, 34, 8), std::vector<uint8_t>(8, 0));  // layer and mask length, 8 bytes
}

TEST(PsdBuilder, LayerSections) {
    const struct {
        int version, depth;
        int32_t count;
        bool inBlock;
        std::vector<uint8_t> section;
    } cases[] = {
        {1, 8, -2, false, {0, 0, 0, 12, 0, 0, 0, 4, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0}},
        {2, 16, -1, true, {0, 0, 0, 0, 0, 0, 0,   32,  0,    0,    0,   0,   0,   0,
                           0, 0, 0, 0, 0, 0, '8', 'B', 'I',  'M',  'L', 'r', '1', '6',
                           0, 0, 0, 0, 0, 0, 0,   4,   0xFF, 0xFF, 0,   0}},
        {1, 32, 3, true, {0,   0,   0,   24,  0,   0,   0, 0, 0, 0, 0, 0, '8', 'B',
                          'I', 'M', 'L', 'r', '3', '2', 0, 0, 0, 4, 0, 3, 0,   0}},
    };
    for (const auto& c : cases) {
        PsdFile f;
        f.Version = c.version;
        f.Depth = c.depth;
        f.LayerCount = c.count;
        f.LayerCountInBlock = c.inBlock;
        const auto b = f.Build();
        EXPECT_EQ(Slice(b, 34, c.section.size()), c.section) << "count " << c.count;
    }
}

TEST(PsdBuilder, OddResourceIsPaddedAndCounted) {
    PsdFile f;
    f.Resources.push_back({1057, VersionInfo(true)});
    const auto b = f.Build();
    EXPECT_EQ(ReadBe32(b, 30), 12u + 17u + 1u);
    EXPECT_EQ(Slice(b, 34, 12),
              (std::vector<uint8_t>{'8', 'B', 'I', 'M', 0x04, 0x21, 0, 0, 0, 0, 0, 17}));
    EXPECT_EQ(b[46 + 17], 0);
    EXPECT_EQ(b.size(), 76u + 30u);
}

TEST(PsdBuilder, RleTableWidthFollowsTheVersion) {
    for (int version : {1, 2}) {
        PsdFile f;
        f.Version = version;
        f.Compression = 1;
        f.Pixel = [](int c, int x, int y) { return 7; };
        const auto b = f.Build();
        const size_t table = (version == 2 ? 44u : 40u);  // after the compression field
        const size_t entry = version == 2 ? 4 : 2;
        // 9 rows of 4 equal bytes, each packed to 2 bytes (FD 07).
        EXPECT_EQ(b.size(), table + 9 * entry + 9 * 2);
        EXPECT_EQ(b[table + entry - 1], 2);
        EXPECT_EQ(Slice(b, table + 9 * entry, 2), (std::vector<uint8_t>{0xFD, 7}));
    }
}

TEST(PsdBuilder, RowPacking) {
    PsdFile bits;
    bits.Width = 10;
    bits.Depth = 1;
    bits.Pixel = [](int, int x, int) { return x == 9 ? 1 : 0; };
    EXPECT_EQ(bits.Row(0, 0), (std::vector<uint8_t>{0x00, 0x40}));

    PsdFile wide;
    wide.Width = 2;
    wide.Depth = 16;
    wide.Pixel = [](int, int x, int) { return x == 0 ? 0x1234 : -1; };
    EXPECT_EQ(wide.Row(0, 0), (std::vector<uint8_t>{0x12, 0x34, 0xFF, 0xFF}));

    PsdFile flt;
    flt.Width = 1;
    flt.Depth = 32;
    flt.Pixel = [](int, int, int) { return 0x3F000000; };  // 0.5f
    EXPECT_EQ(flt.Row(0, 0), (std::vector<uint8_t>{0x3F, 0, 0, 0}));
}

TEST(PsdBuilder, Predict) {
    PsdFile p8;
    p8.Width = 3;
    const std::vector<uint8_t> row8{10, 20, 25};
    EXPECT_EQ(p8.Predict(row8), (std::vector<uint8_t>{10, 10, 5}));
    EXPECT_EQ(row8, (std::vector<uint8_t>{10, 20, 25}));  // argument untouched

    PsdFile p16;
    p16.Width = 2;
    p16.Depth = 16;
    EXPECT_EQ(p16.Predict({0x01, 0x00, 0x01, 0x80}), (std::vector<uint8_t>{1, 0, 0, 0x80}));

    PsdFile p32;
    p32.Width = 2;
    p32.Depth = 32;
    // Samples 01 02 03 04 and 05 06 07 08 regroup to 01 05 02 06 03 07 04 08, then deltas.
    EXPECT_EQ(p32.Predict({1, 2, 3, 4, 5, 6, 7, 8}),
              (std::vector<uint8_t>{1, 4, 0xFD, 4, 0xFD, 4, 0xFD, 4}));
}

TEST(PsdBuilder, PackBits) {
    const struct {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {{5, 5, 5, 5}, {0xFD, 5}},
        {{1, 2, 3}, {2, 1, 2, 3}},
        {{7, 7}, {1, 7, 7}},
        {{1, 2, 2, 2}, {0, 1, 0xFE, 2}},
        {std::vector<uint8_t>(130, 9), {0x81, 9, 1, 9, 9}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PackBits(c.in), c.out);

    std::vector<uint8_t> literal(200);
    for (size_t i = 0; i < literal.size(); ++i)
        literal[i] = static_cast<uint8_t>(i);
    const auto packed = PackBits(literal);
    ASSERT_EQ(packed.size(), 202u);
    EXPECT_EQ(packed[0], 0x7F);
    EXPECT_EQ(packed[129], 71);
}

TEST(PsdBuilder, PayloadsAndExpectedValues) {
    EXPECT_EQ(VersionInfo(false),
              (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    const auto t = Thumbnail({0xFF, 0xD8}, 3, 2);
    ASSERT_EQ(t.size(), 30u);
    EXPECT_EQ(ReadBe32(t, 12), 12u);  // bytes per row: 3 x 24 bits padded to 4 bytes
    EXPECT_EQ(ReadBe32(t, 16), 24u);
    EXPECT_EQ(ReadBe32(t, 20), 2u);
    EXPECT_THROW(ReadBe32(t, 27), std::out_of_range);

    for (auto [v, e] : {std::pair{77, 0}, {13077, 51}, {26077, 101}, {40000, 156}, {65535, 255}})
        EXPECT_EQ(Exp16(v), e);
    EXPECT_EQ(Srgb(0.5), 188);
    EXPECT_EQ(Srgb(-1), 0);
    EXPECT_EQ(Srgb(2), 255);
    const int stored[4][4] = {
        {200, 100, 35, 255}, {255, 255, 255, 0}, {244, 224, 211, 51}, {233, 193, 167, 102}};
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(AlphaSample(c, x, 0), stored[x][c]);
    EXPECT_THROW(AlphaSample(4, 0, 0), std::out_of_range);
}
