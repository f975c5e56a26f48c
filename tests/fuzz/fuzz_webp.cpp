// libFuzzer target of the WebP layer: header facts, the still decode, and the animation reader
// over one input. The first byte chooses the options:
//   bit 0 decode at full size instead of into 48 x 48,
//   bit 1 fetch the frames backwards (each earlier frame replays from the first).
#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"

using namespace lumora::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t opt = data[0];
    const uint8_t* file = size > 1 ? data + 1 : nullptr;
    const size_t n = size - 1;

    lm_webp_info_t info{};
    const int32_t is = Known(lm_webp_info(file, n, &info), "lm_webp_info");

    uint8_t* px = nullptr;
    int32_t w = 0, h = 0, sw = 0, sh = 0;
    const int32_t box = (opt & 1) ? 0 : 48;
    const int32_t st = lm_webp_decode(file, n, box, box, &px, &w, &h, &sw, &sh);
    if (st == LM_OK && box) LM_FUZZ_EXPECT(w <= box && h <= box, "decode fits the box", st);
    Image(st, px, w, h, "lm_webp_decode");

    // Every frame is a whole canvas: only canvases a real picture could have are played, so the
    // run measures the reader and not the allocator.
    if (is != LM_OK || static_cast<int64_t>(info.width) * info.height > 4000000) return 0;
    lm_webp_anim* anim = nullptr;
    const int32_t as = Known(lm_webp_anim_open(file, n, &anim), "lm_webp_anim_open");
    LM_FUZZ_EXPECT((as == LM_OK) == (anim != nullptr), "animation handle", as);
    if (as != LM_OK) return 0;
    const int32_t count = lm_webp_anim_frame_count(anim);
    LM_FUZZ_EXPECT(count >= LM_ERR_INTERNAL, "lm_webp_anim_frame_count", count);
    int32_t cw = 0, ch = 0, loops = 0;
    const int32_t zs = Known(lm_webp_anim_size(anim, &cw, &ch, &loops), "lm_webp_anim_size");
    const int32_t frames = count < 0 ? 0 : (count < 3 ? count : 3);
    for (int32_t k = 0; k <= frames; ++k) {
        // One index past the last one played must be refused when it is past the end.
        const int32_t index = (opt & 2) ? frames - k : k;
        uint8_t* frame = nullptr;
        int32_t duration = 0;
        const int32_t fs =
            Known(lm_webp_anim_frame(anim, index, &frame, &duration), "lm_webp_anim_frame");
        if (index >= count) LM_FUZZ_EXPECT(fs == LM_ERR_RANGE, "frame past the end", fs);
        if (fs == LM_OK)
            LM_FUZZ_EXPECT(frame != nullptr && zs == LM_OK, "frame buffer", fs);
        else
            LM_FUZZ_EXPECT(frame == nullptr, "no frame on failure", fs);
        lm_free(frame);
    }
    lm_webp_anim_close(anim);
    return 0;
}
