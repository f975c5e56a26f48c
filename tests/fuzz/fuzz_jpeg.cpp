// libFuzzer target of the JPEG layer: header facts, scaled decode, lossless transform and the
// ICC/EXIF extracts over one input. The first byte chooses the options, the rest is the file:
//   bits 0-2 transform operation, bits 3-5 transform flags (perfect, trim, reset orientation),
//   bit 6 crop the top-left 16 x 16 corner, bit 7 decode into 2048 x 2048 instead of 64 x 48.
// A truncated stream still decodes at its claimed size (libjpeg fills what is missing), so a
// few hundred bytes may legitimately cost a gigabyte and seconds at full size: the large box
// keeps unscaled decodes of modest pictures without letting such inputs stall the run.
#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"

using namespace lumora::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t opt = data[0];
    const uint8_t* file = size > 1 ? data + 1 : nullptr;
    const size_t n = size - 1;

    lm_jpeg_info_t info;
    Known(lm_jpeg_info(file, n, &info), "lm_jpeg_info");

    uint8_t* px = nullptr;
    int32_t w = 0, h = 0;
    const int32_t boxW = (opt & 0x80) ? 2048 : 64, boxH = (opt & 0x80) ? 2048 : 48;
    const int32_t st = lm_jpeg_decode(file, n, boxW, boxH, &px, &w, &h);
    if (st == LM_OK) LM_FUZZ_EXPECT(w <= boxW && h <= boxH, "decode fits the box", st);
    Image(st, px, w, h, "lm_jpeg_decode");

    uint8_t* out = nullptr;
    size_t outSize = 0;
    const int32_t crop = (opt & 0x40) ? 16 : 0;
    const int32_t ts =
        lm_jpeg_transform(file, n, opt & 7, 0, 0, crop, crop, (opt >> 3) & 7, &out, &outSize);
    LM_FUZZ_EXPECT(ts != LM_OK || out != nullptr, "transform output", ts);
    Block(ts, out, outSize, "lm_jpeg_transform");

    out = nullptr;
    outSize = 0;
    const int32_t is = lm_jpeg_extract_icc(file, n, &out, &outSize);
    Block(is, out, outSize, "lm_jpeg_extract_icc");
    out = nullptr;
    outSize = 0;
    const int32_t es = lm_jpeg_extract_exif(file, n, &out, &outSize);
    Block(es, out, outSize, "lm_jpeg_extract_exif");
    return 0;
}
