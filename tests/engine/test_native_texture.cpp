// The program's texture wrapper: the extension hint, the description record, decoded pictures
// with their ImageInfo, the library's failures as sentences, and the handle closed once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec/NativeCore.h"
#include "codec/NativeTexture.h"
#include "codec/NativeWebP.h"
#include "engine/EngineTestSupport.h"

using namespace lumora;
using lumora::testing::Failure;

namespace {

// A DX10 DDS of R8G8B8A8 pixels, one level, `items` array items.
std::vector<uint8_t> Dds(int w, int h, int items, int format, const std::vector<uint8_t>& px) {
    std::vector<uint8_t> o;
    auto put = [&o](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            o.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(0x20534444);
    put(124);
    put(0x100F);
    put(static_cast<uint32_t>(h));
    put(static_cast<uint32_t>(w));
    put(0);
    put(1);
    put(1);
    for (int i = 0; i < 11; ++i)
        put(0);
    put(32);
    put(4);
    put(0x30315844);
    for (int i = 0; i < 5; ++i)
        put(0);
    put(0x1000);
    for (int i = 0; i < 4; ++i)
        put(0);
    put(static_cast<uint32_t>(format));
    put(3);
    put(0);
    put(static_cast<uint32_t>(items));
    put(0);
    o.insert(o.end(), px.begin(), px.end());
    return o;
}

}  // namespace

TEST(NativeTexture, ExtensionHint) {
    const struct {
        std::string ext, hint;
    } cases[] = {{".dds", ".dds"},       {".TGA", ".TGA"},           {"", ""},
                 {".abcdef", ".abcdef"}, {".abcdefg", ""},           {".toolong1", ""},
                 {".t\xC3\xA4", ".t?"},  {std::string("\0x", 2), ""}};
    for (const auto& c : cases)
        EXPECT_EQ(NativeTexture::ExtensionHint(c.ext), c.hint) << c.ext;
}

TEST(NativeTexture, OpensDescribesAndDecodes) {
    ASSERT_TRUE(NativeCore::IsAvailable()) << NativeCore::LoadError().value_or("");
    std::vector<uint8_t> px;
    for (int item = 0; item < 2; ++item)
        for (int i = 0; i < 6; ++i)
            px.insert(px.end(), {static_cast<uint8_t>(item * 100 + i), 20, 30, 40});
    const auto bytes = Dds(3, 2, 2, 28, px);
    auto t = NativeTexture::Open(bytes, ".dds");
    const TextureInfo& info = t->Info();
    EXPECT_EQ(info.Container, "DDS");
    EXPECT_EQ(info.FormatName, "R8G8B8A8_UNORM");
    EXPECT_EQ(info.DxgiFormat, 28);
    EXPECT_EQ(info.Width, 3);
    EXPECT_EQ(info.Height, 2);
    EXPECT_EQ(info.ArraySize, 2);
    EXPECT_EQ(info.BitsPerPixel, 32);
    EXPECT_EQ(info.BitsPerChannel, 8);
    EXPECT_TRUE(info.HasAlpha);
    EXPECT_FALSE(info.IsFloatHdr);
    EXPECT_EQ(t->FileBytes(), static_cast<int64_t>(bytes.size()));

    const DecodedImage d = t->DecodeRgba8(0, 1);
    EXPECT_EQ(d.Width(), 3);
    EXPECT_EQ(d.SourceWidth(), 3);
    EXPECT_EQ(d.Pixels()[0], 100);
    EXPECT_EQ(d.Pixels()[20], 105);
    EXPECT_EQ(d.Info().Format, "DDS");
    EXPECT_EQ(d.Info().BitsPerChannel, 8);
    EXPECT_TRUE(d.Info().HasAlpha);
    EXPECT_EQ(d.Info().FileBytes, static_cast<int64_t>(bytes.size()));

    const FloatImage f = t->DecodeRgbaF32(0, 0);
    ASSERT_EQ(f.Pixels().size(), 24u);
    EXPECT_FLOAT_EQ(f.Pixels()[4], 1 / 255.0f);
    EXPECT_FLOAT_EQ(f.Pixels()[7], 40 / 255.0f);
    EXPECT_EQ(f, f);
    EXPECT_FALSE(f == t->DecodeRgbaF32(0, 0));  // another buffer

    // No hint: the magic decides.
    EXPECT_EQ(NativeTexture::Open(bytes)->Info().Container, "DDS");
    EXPECT_EQ(NativeTexture::Open(bytes, static_cast<const char*>(nullptr))->Info().Container,
              "DDS");
}

TEST(NativeTexture, FailuresAreSentencesWithTheStatus) {
    ASSERT_TRUE(NativeCore::IsAvailable());
    const auto bytes = Dds(2, 2, 1, 28, std::vector<uint8_t>(16, 9));
    auto t = NativeTexture::Open(bytes, ".dds");
    auto [msg, code] = Failure([&] { t->DecodeRgba8(1, 0); });
    EXPECT_EQ(msg, "Cannot decode the texture: Index out of range.");
    EXPECT_EQ(code, -6);
    EXPECT_EQ(Failure([&] { t->DecodeRgbaF32(0, 1); }).second, -6);

    const std::vector<uint8_t> junk(40, 0x55);
    std::tie(msg, code) = Failure([&] { NativeTexture::Open(junk, ".dds"); });
    EXPECT_EQ(msg, "Cannot open the texture: The file is damaged or not in the expected format.");
    EXPECT_EQ(code, -4);
    EXPECT_EQ(Failure([&] { NativeTexture::Open({}, ".dds"); }).second, -1);
    std::tie(msg, code) = Failure([&] { NativeTexture::OpenExrFile("/nonexistent/x.exr"); });
    EXPECT_EQ(msg.rfind("Cannot open the EXR file: ", 0), 0u);
    EXPECT_EQ(code, -4);
}

TEST(NativeTexture, ReleaseWaitsForADecodeOnAnotherThread) {
    // Release while another thread decodes: the decode either finishes on the live handle or
    // finds it closed; the handle is never closed under it (a use after free before).
    ASSERT_TRUE(NativeCore::IsAvailable());
    const std::vector<uint8_t> px(size_t(512) * 512 * 4, 90);
    const auto bytes = Dds(512, 512, 1, 28, px);
    for (int round = 0; round < 20; ++round) {
        auto t = NativeTexture::Open(bytes, ".dds");
        std::atomic<int> outcome{0};  // 1 decoded, 2 closed
        std::thread decoder([&] {
            try {
                outcome = t->DecodeRgbaF32(0, 0).Width() == 512 ? 1 : 3;
            } catch (const ObjectClosedException&) {
                outcome = 2;
            }
        });
        std::this_thread::yield();
        t->Release();
        decoder.join();
        EXPECT_TRUE(outcome == 1 || outcome == 2) << outcome;
    }
}

TEST(NativeTexture, ReleasedOnceAndThenClosed) {
    ASSERT_TRUE(NativeCore::IsAvailable());
    auto t = NativeTexture::Open(Dds(1, 1, 1, 28, {1, 2, 3, 4}), ".dds");
    t->Release();
    t->Release();
    EXPECT_TRUE(t->IsReleased());
    EXPECT_EQ(t->Info().Width, 1);  // the description outlives the handle
    EXPECT_THROW(t->DecodeRgba8(0, 0), ObjectClosedException);
    EXPECT_THROW(t->DecodeRgbaF32(0, 0), ObjectClosedException);
    EXPECT_EQ(TextureInfo::ContainerName(9), "Texture");
}
