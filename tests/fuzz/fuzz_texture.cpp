// libFuzzer target of the texture reader (DDS, TGA and Radiance HDR from memory). The first byte
// chooses the options, the rest is the file:
//   bits 0-1 the extension hint (none, ".dds", ".tga", ".hdr"),
//   bit 2 also decode the last mip level and the last item.
// Every texture that opens is described and decoded as RGBA8 and as float RGBA; indexes just
// past the ends must be refused as out of range.
#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"

using namespace lumora::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const kHints[] = {nullptr, ".dds", ".tga", ".hdr"};
    const uint8_t opt = data[0];
    const uint8_t* file = size > 1 ? data + 1 : nullptr;
    const size_t n = size - 1;

    lm_tex* tex = nullptr;
    const int32_t os = Known(lm_tex_open(file, n, kHints[opt & 3], &tex), "lm_tex_open");
    LM_FUZZ_EXPECT((os == LM_OK) == (tex != nullptr), "texture handle", os);
    if (os != LM_OK) return 0;
    lm_tex_info_t info{};
    const int32_t is = Known(lm_tex_info(tex, &info), "lm_tex_info");
    if (is == LM_OK) {
        LM_FUZZ_EXPECT(info.width > 0 && info.height > 0 && info.mip_levels > 0, "info sizes", is);
        const int32_t items = info.is_volume ? info.depth : info.array_size;
        TexLevel(tex, 0, 0);
        if (opt & 4) TexLevel(tex, info.mip_levels - 1, items > 0 ? items - 1 : 0);
        uint8_t* px = nullptr;
        int32_t w = 0, h = 0;
        const int32_t rs = lm_tex_get_rgba8(tex, info.mip_levels, 0, &px, &w, &h);
        LM_FUZZ_EXPECT(rs == LM_ERR_RANGE, "mip past the end", rs);
        Image(rs, px, w, h, "lm_tex_get_rgba8");
        px = nullptr;
        const int32_t ns = lm_tex_get_rgba8(tex, 0, -1, &px, &w, &h);
        LM_FUZZ_EXPECT(ns == LM_ERR_RANGE, "negative item", ns);
        Image(ns, px, w, h, "lm_tex_get_rgba8");
    }
    lm_tex_close(tex);
    return 0;
}
