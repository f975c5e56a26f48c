// libFuzzer target of the colour layer: a profile's description and the conversion of a small
// picture from the profile to sRGB. The first byte sets the description buffer's length
// (1 to 64 bytes), which exercises the cut at a UTF-8 character boundary; the rest is the profile.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_common.h"

using namespace lumora::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int32_t bufLen = data[0] % 64 + 1;
    const uint8_t* icc = size > 1 ? data + 1 : nullptr;
    const size_t n = size - 1;

    char text[64];
    std::memset(text, 'x', sizeof text);
    const int32_t ds = lm_icc_describe(icc, n, text, bufLen);
    LM_FUZZ_EXPECT(ds >= LM_ERR_INTERNAL, "lm_icc_describe", ds);
    if (ds >= 0) {
        LM_FUZZ_EXPECT(ds < bufLen && text[ds] == '\0', "description cut and terminated", ds);
        LM_FUZZ_EXPECT(std::strlen(text) == static_cast<size_t>(ds), "description length", ds);
    }

    // Every alpha value must come through the conversion unchanged.
    uint8_t px[16 * 4];
    for (int i = 0; i < 64; ++i)
        px[i] = static_cast<uint8_t>(i * 37 + 11);
    const int32_t cs = Known(lm_icc_to_srgb(px, 4, 4, icc, n), "lm_icc_to_srgb");
    for (int i = 3; i < 64 && cs == LM_OK; i += 4)
        LM_FUZZ_EXPECT(px[i] == static_cast<uint8_t>(i * 37 + 11), "alpha unchanged", cs);
    return 0;
}
