// libFuzzer target of the PNG layer: header facts, the fast decoder with its fallback, the
// general decoder alone, and the ICC extract over one input. The first byte chooses the box:
//   bit 0 decode at full size instead of into 64 x 64, bit 1 a 1 x 1 box (the deepest reduction).
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "fuzz_common.h"

using namespace lumora::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t opt = data[0];
    const uint8_t* file = size > 1 ? data + 1 : nullptr;
    const size_t n = size - 1;
    const int32_t box = (opt & 1) ? 0 : (opt & 2) ? 1 : 64;

    lm_png_info_t info;
    Known(lm_png_info(file, n, &info), "lm_png_info");

    for (int32_t flags : {0, 1}) {
        uint8_t* px = nullptr;
        int32_t w = 0, h = 0;
        const int32_t st = lm_png_decode_ex(file, n, box, box, flags, &px, &w, &h);
        if (st == LM_OK && box) LM_FUZZ_EXPECT(w <= box && h <= box, "decode fits the box", st);
        Image(st, px, w, h, flags ? "lm_png_decode_ex (general)" : "lm_png_decode_ex");
    }

    uint8_t* out = nullptr;
    size_t outSize = 0;
    const int32_t is = lm_png_extract_icc(file, n, &out, &outSize);
    Block(is, out, outSize, "lm_png_extract_icc");
    return 0;
}
