// Shared helpers of the Photoshop codec tests: call the exports and keep what they returned.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumora_core.h"
#include "selftest/psd/PsdFileBuilder.h"
#include "support/ScopedEnv.h"

namespace psdt {

using lumora::psdtest::PsdFile;

struct Result {
    int32_t status = 0;
    int32_t w = 0, h = 0;
    int32_t usedPreview = -1;
    int32_t reason = -1;
    std::string msg;
    std::vector<uint8_t> px;

    // R, G, B, A of pixel (x, y) as ints, for readable expectations.
    std::vector<int> At(int x, int y) const {
        const size_t i =
            (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
        return {px.at(i), px.at(i + 1), px.at(i + 2), px.at(i + 3)};
    }
};

inline Result Decode(const std::vector<uint8_t>& file, int32_t maxW = 0, int32_t maxH = 0,
                     int32_t allowPreview = 0) {
    Result r;
    uint8_t* out = nullptr;
    char msg[512];
    std::memset(msg, 'x', sizeof msg);
    r.status = lm_psd_decode(file.data(), file.size(), maxW, maxH, allowPreview, &out, &r.w, &r.h,
                             &r.usedPreview, msg, sizeof msg);
    r.msg = msg;
    if (out) r.px.assign(out, out + static_cast<size_t>(r.w) * static_cast<size_t>(r.h) * 4);
    lm_free(out);
    return r;
}

inline Result Thumb(const std::vector<uint8_t>& file, int32_t maxSide, int32_t partial = 0) {
    Result r;
    uint8_t* out = nullptr;
    r.status =
        lm_psd_thumbnail(file.data(), file.size(), maxSide, partial, &out, &r.w, &r.h, &r.reason);
    if (out) r.px.assign(out, out + static_cast<size_t>(r.w) * static_cast<size_t>(r.h) * 4);
    lm_free(out);
    return r;
}

inline void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b.at(at) = static_cast<uint8_t>(v >> 24);
    b.at(at + 1) = static_cast<uint8_t>(v >> 16);
    b.at(at + 2) = static_cast<uint8_t>(v >> 8);
    b.at(at + 3) = static_cast<uint8_t>(v);
}

inline std::vector<uint8_t> Cut(std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
}

inline int FloatBits(float f) {
    int32_t i;
    std::memcpy(&i, &f, 4);
    return i;
}

// Runs f with LUMORA_THREADS set to n, restoring the environment afterwards.
template <class F>
void WithThreads(int n, F f) {
    const lumora::test::ScopedEnv threads("LUMORA_THREADS", std::to_string(n));
    f();
}

}  // namespace psdt
