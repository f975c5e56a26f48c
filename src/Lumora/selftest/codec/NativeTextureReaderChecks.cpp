// Texture-reader checks of the "native" suite that need no encoder: hand-built DDS files (legacy
// cube map, DX10 array, volume, premultiplied alpha). Every texture is closed when its step
// ends, also when a check throws.
#include <cstdlib>
#include <string>

#include "NativeCodecTests.h"
#include "codec/NativeTexture.h"
#include "selftest/SelfTest.h"

namespace lumora {

namespace {

// Colour words of the hand-built files: 0xAABBGGRR, so the bytes in memory are R, G, B, A.
uint32_t Face(int32_t item, int32_t) {
    return static_cast<uint32_t>(item * 40) + (static_cast<uint32_t>(255 - item * 40) << 8) +
           0xFF640000u;
}
uint32_t Slice(int32_t item, int32_t) {
    return static_cast<uint32_t>(item * 70 + 10) + 0xC81E1400u;
}
uint32_t Depth(int32_t, int32_t slice) {
    return static_cast<uint32_t>(slice * 60) + 0xFF000000u;
}
uint32_t Premultiplied(int32_t, int32_t) {
    return 0x80102040u;
}

}  // namespace

void NativeCodecTests::DdsHandBuilt() {
    {
        const auto bytes = BuildDds(16, 16, 1, 6, true, false, 0, Face);
        auto t = NativeTexture::Open(bytes, ".dds");
        SelfTest::Check(t->Info().IsCubemap && t->Info().ArraySize == 6, "dds legacy cubemap");
        bool all = true;
        for (int32_t i = 0; i < 6; ++i) {
            const auto px = t->DecodeRgba8(0, i).Pixels();
            all = all && px.size() >= 4 && px[0] == i * 40 && px[1] == 255 - i * 40 &&
                  px[2] == 100 && px[3] == 255;
        }
        SelfTest::Check(all, "dds cubemap faces");
    }
    {
        const auto bytes = BuildDds(8, 4, 1, 3, false, true, 0, Slice);
        auto t = NativeTexture::Open(bytes, ".dds");
        SelfTest::Check(!t->Info().IsCubemap && t->Info().ArraySize == 3, "dds 3-slice array");
        SelfTest::Check(t->DecodeRgba8(0, 2).Pixels().at(0) == 150 &&
                            t->DecodeRgba8(0, 1).Pixels().at(3) == 200,
                        "dds array slices");
    }
    {
        const auto bytes = BuildDds(4, 4, 4, 1, false, true, 0, Depth);
        auto t = NativeTexture::Open(bytes, ".dds");
        SelfTest::Check(t->Info().IsVolume && t->Info().Depth == 4, "dds volume");
        // The item argument of a volume selects the depth slice.
        SelfTest::Check(t->DecodeRgba8(0, 3).Pixels().at(0) == 180, "dds volume slice");
    }
    {
        const auto bytes = BuildDds(4, 4, 1, 1, false, true, 2, Premultiplied);
        auto t = NativeTexture::Open(bytes, ".dds");
        const auto p = t->DecodeRgba8(0, 0).Pixels();
        SelfTest::Check(t->Info().AlphaMode == 2 && std::abs(p.at(0) - 128) <= 1 &&
                            std::abs(p.at(1) - 64) <= 1 && p.at(3) == 128,
                        "dds premultiplied alpha is divided out (" + std::to_string(p.at(0)) + "," +
                            std::to_string(p.at(1)) + "," + std::to_string(p.at(2)) + "," +
                            std::to_string(p.at(3)) + ")");
    }
}

}  // namespace lumora
