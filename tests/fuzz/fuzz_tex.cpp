// libFuzzer target of the texture reader (DDS, TGA, Radiance HDR from memory). The first byte
// picks the extension hint (none, ".dds", ".tga", ".hdr"), the rest is the file. Every file that
// opens is described and decoded at its first and last mip, as RGBA8 and RGBA32F.
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Inative \
//       tests/fuzz/fuzz_tex.cpp $(ls native/tex_*.cpp | grep -v tex_exr) native/common.cpp \
//       $(pkg-config --libs libjpeg libwebp lcms2) -o fuzz_tex
//   ./fuzz_tex -max_len=4096 corpus/
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "lumora_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const char* const kHints[] = {nullptr, ".dds", ".tga", ".hdr"};
    const char* hint = kHints[data[0] & 3];
    lm_tex* tex = nullptr;
    if (lm_tex_open(data + 1, size - 1, hint, &tex) != LM_OK) return 0;
    lm_tex_info_t info;
    if (lm_tex_info(tex, &info) == LM_OK) {
        for (int32_t mip : {0, info.mip_levels - 1}) {
            uint8_t* px = nullptr;
            float* fx = nullptr;
            int32_t w = 0, h = 0;
            lm_tex_get_rgba8(tex, mip, 0, &px, &w, &h);
            lm_free(px);
            lm_tex_get_rgbaf32(tex, mip, 0, &fx, &w, &h);
            lm_free(fx);
        }
    }
    lm_tex_close(tex);
    return 0;
}
