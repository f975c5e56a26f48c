// The decode-memory estimate the thumbnail workers plan with: picture sizes read from hand-built
// headers of each format, JPEG's scaled decode, arithmetic at the largest sides, and files that
// tell nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "decode/DecodeMemory.h"
#include "export/PngWriter.h"

namespace lumora {
namespace {

using Bytes = std::vector<uint8_t>;
using Facts = DecodeMemory::HeaderFacts;

Bytes Of(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values)
        b.push_back(static_cast<uint8_t>(v));
    return b;
}
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes Be32(uint32_t v) {
    return Of({int(v >> 24), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)});
}
Bytes Le32(uint32_t v) {
    return Of({int(v & 255), int(v >> 8 & 255), int(v >> 16 & 255), int(v >> 24)});
}

Bytes PngHead(uint32_t w, uint32_t h, int depth) {
    return Of({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}) + Text("IHDR") + Be32(w) +
           Be32(h) + Of({depth, 6, 0, 0, 0});
}

TEST(DecodeMemory, ReadsThePictureSizeFromEachHeader) {
    const Bytes app1 = Of({0xFF, 0xE1, 0x01, 0x02}) + Bytes(0x0100, 0);     // 258-byte segment
    const Bytes sof0 = Of({0xFF, 0xC0, 0, 17, 8, 0x0B, 0xB8, 0x0F, 0xA0});  // 4000 x 3000
    const Bytes sof2 = Of({0xFF, 0xC2, 0, 17, 8, 0, 100, 0, 200});          // 200 x 100
    struct Case {
        const char* what;
        Bytes head;
        std::string ext;
        std::optional<Facts> facts;
    } cases[] = {
        {"PNG, 8 bits", PngHead(16384, 16384, 8), ".png", Facts{16384, 16384, 4, false}},
        {"PNG, 16 bits", PngHead(300, 200, 16), ".png", Facts{300, 200, 8, false}},
        {"PNG, no width", PngHead(0, 200, 8), ".png", std::nullopt},
        {"PNG, side over 2^31", PngHead(0x80000000u, 2, 8), ".png", std::nullopt},
        {"JPEG after a metadata segment", Of({0xFF, 0xD8}) + app1 + sof0, ".jpg",
         Facts{4000, 3000, 4, true}},
        {"progressive JPEG, fill bytes", Of({0xFF, 0xD8, 0xFF}) + sof2, ".jpg",
         Facts{200, 100, 4, true}},
        {"JPEG cut before its frame", Of({0xFF, 0xD8}) + Bytes(app1.begin(), app1.begin() + 40),
         ".jpg", std::nullopt},
        {"JPEG whose scan comes first", Of({0xFF, 0xD8, 0xFF, 0xDA, 0, 2}), ".jpg", std::nullopt},
        {"WebP VP8X",
         Text("RIFF") + Le32(0) + Text("WEBPVP8X") + Le32(10) + Le32(0) +
             Of({0x3F, 0x1F, 0, 0x9F, 0x0F, 0}),
         ".webp", Facts{8000, 4000, 4, false}},
        {"WebP VP8L",
         Text("RIFF") + Le32(0) + Text("WEBPVP8L") + Le32(5) +
             Of({0x2F, 99, (49 << 6) & 255, 49 >> 2, 0, 0, 0, 0, 0, 0}),
         ".webp", Facts{100, 50, 4, false}},
        {"WebP VP8",
         Text("RIFF") + Le32(0) + Text("WEBPVP8 ") + Le32(10) +
             Of({0, 0, 0, 0x9D, 0x01, 0x2A, 0x80, 0x02, 0xE0, 0x01}),
         ".webp", Facts{640, 480, 4, false}},
        {"PSD, 8 bits",
         Text("8BPS") + Of({0, 1, 0, 0, 0, 0, 0, 0, 0, 3}) + Be32(600) + Be32(800) +
             Of({0, 8, 0, 3}),
         ".psd", Facts{800, 600, 4, false}},
        {"PSB, 32 bits",
         Text("8BPS") + Of({0, 2, 0, 0, 0, 0, 0, 0, 0, 3}) + Be32(20) + Be32(30) +
             Of({0, 32, 0, 3}),
         ".psb", Facts{30, 20, 16, false}},
        {"DDS", Text("DDS ") + Le32(124) + Le32(0) + Le32(512) + Le32(1024), ".dds",
         Facts{1024, 512, 16, false}},
        {"Radiance HDR", Text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 480 +X 640\n"), ".hdr",
         Facts{640, 480, 16, false}},
        {"TGA, by its extension", Bytes(12, 0) + Of({0x20, 0x03, 0x58, 0x02, 32, 0}), ".TGA",
         Facts{800, 600, 4, false}},
        {"the same bytes named otherwise", Bytes(12, 0) + Of({0x20, 0x03, 0x58, 0x02, 32, 0}),
         ".bmp", std::nullopt},
        {"nothing known", Text("GIF89a, or anything else"), ".gif", std::nullopt},
        {"empty", Bytes{}, ".png", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeMemory::ReadHeader(c.head, c.ext), c.facts) << c.what;
}

TEST(DecodeMemory, EstimatesTheFileAndThePictureAsItIsDecoded) {
    const DecodeRequest box{256, 256};
    struct Case {
        const char* what;
        Facts facts;
        int64_t file;
        int64_t expected;
    } cases[] = {
        {"PNG at full size", {16384, 16384, 4, false}, 1000, (int64_t{1} << 30) + 1000},
        {"16-bit PNG", {100, 100, 8, false}, 10, 80010},
        {"JPEG at 1/8 into the box", {4000, 3000, 4, true}, 5, 500 * 375 * 4 + 5},
        {"JPEG at 1/2: an eighth would not cover the box", {600, 600, 4, true}, 0, 300 * 300 * 4},
        {"JPEG inside the box: whole", {200, 100, 4, true}, 0, 200 * 100 * 4},
        {"the largest sides, 16 bytes a pixel",
         {INT32_MAX, INT32_MAX, 16, false},
         INT64_MAX / 4,
         (int64_t{1} << 62) + INT64_MAX / 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeMemory::EstimateFor(c.facts, c.file, box), c.expected) << c.what;
}

TEST(DecodeMemory, EstimatesAFileOnDisk) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("lumora-decode-memory-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const Bytes png = PngWriter::Encode(40, 30, Bytes(40 * 30 * 4, 7), 160);
    std::ofstream(dir / "a.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    std::ofstream(dir / "notes.png") << "not a picture";
    const DecodeRequest box{256, 256};
    EXPECT_EQ(DecodeMemory::Estimate((dir / "a.png").string(), box),
              40 * 30 * 4 + static_cast<int64_t>(png.size()));
    EXPECT_EQ(DecodeMemory::Estimate((dir / "notes.png").string(), box), 13);  // its length
    EXPECT_EQ(DecodeMemory::Estimate((dir / "missing.png").string(), box), 0);
    EXPECT_EQ(DecodeMemory::Estimate(dir.string(), box), 0);  // a folder
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumora
