// What every fuzz target holds the codec library to, beyond not crashing: each status is one the
// library defines, and a call that reports success hands out what it promised (a buffer and a
// size) while a failed call leaves its out-values cleared. A broken promise aborts, so libFuzzer
// and the replay tests both report the input that broke it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lumora_core.h"

namespace lumora::fuzz {

[[noreturn]] inline void Fail(const char* what, int32_t status, int line) {
    std::fprintf(stderr, "fuzz invariant broken (line %d): %s, status %d\n", line, what, status);
    std::abort();
}

#define LM_FUZZ_EXPECT(cond, what, status) \
    ((cond) ? (void)0 : ::lumora::fuzz::Fail(what, status, __LINE__))

// A status the library defines: 0 or one of its nine negative codes.
inline int32_t Known(int32_t status, const char* call) {
    LM_FUZZ_EXPECT(status <= 0 && status >= LM_ERR_INTERNAL, call, status);
    return status;
}

// An image result: a buffer and both sides on success, no buffer on failure (one handed out
// then would leak in every caller). Frees the buffer.
template <class T>
inline void Image(int32_t status, T* out, int32_t w, int32_t h, const char* call) {
    Known(status, call);
    if (status == LM_OK)
        LM_FUZZ_EXPECT(out != nullptr && w > 0 && h > 0, call, status);
    else
        LM_FUZZ_EXPECT(out == nullptr, call, status);
    lm_free(out);
}

// A byte-block result (extracts, transforms): on failure nothing is handed out; a success may
// hand out nothing only when the block is absent (the extracts), and then its size is 0.
inline void Block(int32_t status, uint8_t* out, size_t size, const char* call) {
    Known(status, call);
    if (status != LM_OK) LM_FUZZ_EXPECT(out == nullptr && size == 0, call, status);
    LM_FUZZ_EXPECT((out == nullptr) == (size == 0), call, status);
    lm_free(out);
}

// One subresource of an open texture, decoded as RGBA8 and as float RGBA.
inline void TexLevel(const lm_tex* tex, int32_t mip, int32_t item) {
    uint8_t* px = nullptr;
    int32_t w = 0, h = 0;
    const int32_t s8 = lm_tex_get_rgba8(tex, mip, item, &px, &w, &h);
    Image(s8, px, w, h, "lm_tex_get_rgba8");
    float* fx = nullptr;
    w = h = 0;
    const int32_t sf = lm_tex_get_rgbaf32(tex, mip, item, &fx, &w, &h);
    Image(sf, fx, w, h, "lm_tex_get_rgbaf32");
}

}  // namespace lumora::fuzz
