// The texture-writer wrapper: the shared pixel-count check, files handed back as bytes, and the
// library's refusals as sentences that carry its status.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "codec/TextureEncoder.h"
#include "engine/EngineTestSupport.h"
#include "image/ImageDecodeException.h"

using namespace lumora;
using lumora::testing::Failure;

namespace {}  // namespace

TEST(TextureEncoder, CheckPixels) {
    const struct {
        size_t length;
        int32_t w, h, channels;
        bool throws;
    } cases[] = {
        {64, 4, 4, 4, false},  {63, 4, 4, 4, true},
        {100, 4, 4, 4, false}, {64, 0, 4, 4, true},
        {64, 4, -1, 4, true},  {1u << 20, 65536, 65536, 4, true},  // 64-bit product, no wrap
    };
    for (const auto& c : cases) {
        if (c.throws) {
            try {
                TextureEncoder::CheckPixels(c.length, c.w, c.h, c.channels);
                ADD_FAILURE() << c.w << "x" << c.h << " from " << c.length;
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "pixel buffer does not match the size");
            }
        } else {
            EXPECT_NO_THROW(TextureEncoder::CheckPixels(c.length, c.w, c.h, c.channels));
        }
    }
}

TEST(TextureEncoder, ShortBuffersAreRefusedBeforeTheLibrary) {
    const std::vector<float> sixty(60, 0.5f);
    EXPECT_THROW(TextureEncoder::EncodeHdr(sixty, 4, 4), std::invalid_argument);
    const std::vector<uint8_t> small(15);
    EXPECT_THROW(TextureEncoder::EncodeTga(small, 2, 2, true), std::invalid_argument);
    EXPECT_THROW(TextureEncoder::EncodeDds(small, 2, 2, DdsFormat::BC7, false, 50),
                 std::invalid_argument);
    EXPECT_THROW(TextureEncoder::EncodeDdsFloat(sixty, 4, 4, DdsFormat::Rgba16Float, false, 50),
                 std::invalid_argument);
}

TEST(TextureEncoder, WritesFiles) {
    const std::vector<uint8_t> px(16 * 16 * 4, 200);
    const std::vector<float> fpx(16 * 16 * 4, 0.25f);
    const auto dds = TextureEncoder::EncodeDds(px, 16, 16, DdsFormat::BC7Srgb, true, 30);
    ASSERT_GE(dds.size(), 148u);
    EXPECT_EQ(std::string(dds.begin(), dds.begin() + 4), "DDS ");
    EXPECT_EQ(dds[128], 99);
    EXPECT_EQ(dds.size(), 148u + 16 * (16 + 4 + 1 + 1 + 1));

    const auto half =
        TextureEncoder::EncodeDdsFloat(fpx, 16, 16, DdsFormat::Rgba16Float, false, 50);
    EXPECT_EQ(half.size(), 128u + 16 * 16 * 8) << "legacy header (D3DFMT 113), no DX10 part";

    EXPECT_EQ(TextureEncoder::EncodeTga(std::vector<uint8_t>(16, 9), 2, 2, false).size(), 60u);
    const auto hdr = TextureEncoder::EncodeHdr(fpx, 16, 16);
    EXPECT_EQ(std::string(hdr.begin(), hdr.begin() + 2), "#?");
}

TEST(TextureEncoder, LibraryRefusalsCarryTheStatus) {
    const std::vector<uint8_t> px(8 * 8 * 4, 1);
    const std::vector<float> fpx(8 * 8 * 4, 1.0f);
    const struct {
        const char* what;
        std::pair<std::string, int32_t> got;
        const char* message;
        int32_t code;
    } cases[] = {
        {"float target from bytes",
         Failure([&] { TextureEncoder::EncodeDds(px, 8, 8, DdsFormat::Rgba32Float, false, 50); }),
         "Cannot write the DDS: This kind of image is not supported.", -5},
        {"byte target from floats",
         Failure([&] { TextureEncoder::EncodeDdsFloat(fpx, 8, 8, DdsFormat::BC7, false, 50); }),
         "Cannot write the DDS: This kind of image is not supported.", -5},
        {"oversized tga", Failure([&] {
             std::vector<uint8_t> big(static_cast<size_t>(16385) * 4);
             TextureEncoder::EncodeTga(big, 16385, 1, true);
         }),
         "Cannot write the TGA: The image is too large.", -3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.first, c.message) << c.what;
        EXPECT_EQ(c.got.second, c.code) << c.what;
    }
}
