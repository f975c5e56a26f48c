// libFuzzer target of the Photoshop decoder (PSD and PSB): header facts, the merged picture and
// the thumbnail path over one input. The first byte chooses the options:
//   bit 0 allow the stored preview, bit 1 decode into 2048 x 2048 instead of 40 x 30 (a stored
//     JPEG preview may claim a gigabyte from a few bytes; the large box keeps that affordable),
//   bit 2 the thumbnail reads the data as the first part of a larger file,
//   bits 3-4 thumbnail side 1, 16, 64 or 256.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_common.h"

using namespace lumora::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t opt = data[0];
    const uint8_t* file = size > 1 ? data + 1 : nullptr;
    const size_t n = size - 1;

    lm_psd_info_t info;
    Known(lm_psd_info(file, n, &info), "lm_psd_info");

    uint8_t* px = nullptr;
    int32_t w = 0, h = 0, usedPreview = 0;
    char msg[256];
    std::memset(msg, 'x', sizeof msg);
    const int32_t boxW = (opt & 2) ? 2048 : 40, boxH = (opt & 2) ? 2048 : 30;
    const int32_t ds =
        lm_psd_decode(file, n, boxW, boxH, opt & 1, &px, &w, &h, &usedPreview, msg, sizeof msg);
    LM_FUZZ_EXPECT(ds == LM_OK || std::memchr(msg, 0, sizeof msg), "message terminated", ds);
    if (ds == LM_OK) LM_FUZZ_EXPECT(w <= boxW && h <= boxH, "decode fits the box", ds);
    Image(ds, px, w, h, "lm_psd_decode");

    static const int32_t kSides[] = {1, 16, 64, 256};
    px = nullptr;
    w = h = 0;
    int32_t reason = -1;
    const int32_t side = kSides[(opt >> 3) & 3];
    const int32_t ts = lm_psd_thumbnail(file, n, side, (opt >> 2) & 1, &px, &w, &h, &reason);
    if (ts == LM_OK) LM_FUZZ_EXPECT(reason >= 0 && reason <= 5, "thumbnail reason", ts);
    Image(ts, px, w, h, "lm_psd_thumbnail");
    return 0;
}
