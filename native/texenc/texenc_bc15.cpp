// BC1-BC5 block encoding through libsquish.
#include "texenc/texenc_bc15.h"

#include <squish.h>

#include "tex/tex_bc_decode.h"

namespace lm::texenc {

namespace {

// Squared RGB error of a BC1 block, or of the colour half of a BC3 block, as decoded.
int colour_error(const uint8_t rgba[64], const uint8_t* block, bool bc3) {
    uint8_t out[64];
    if (bc3)
        decode_bc3_block(block, out);
    else
        decode_bc1_block(block, out);
    int e = 0;
    for (int i = 0; i < 64; ++i) {
        if ((i & 3) == 3) continue;
        const int d = out[i] - rgba[i];
        e += d * d;
    }
    return e;
}

// Above about 6 steps RMS per channel after the fast range fit, the cluster fit is tried too.
// Squish's cluster fit costs some 30 times the range fit on noisy blocks and gains little on
// blocks the range fit already follows; it earns its time on the hard ones.
constexpr int kClusterFitAbove = 16 * 3 * 36;

}  // namespace

int32_t bc15_block_bytes(int32_t dxgiFormat) {
    return (dxgiFormat == 71 || dxgiFormat == 72 || dxgiFormat == 80) ? 8 : 16;
}

void bc15_encode_block(const uint8_t rgba[64], int32_t dxgiFormat, uint8_t* block) {
    switch (dxgiFormat) {
        case 80:
            squish::Compress(rgba, block, squish::kBc4);
            return;
        case 83:
            squish::Compress(rgba, block, squish::kBc5);
            return;
        default:
            break;
    }
    const bool bc3 = dxgiFormat == 77 || dxgiFormat == 78;
    const int kind = bc3 ? squish::kDxt5 : squish::kDxt1;
    squish::Compress(rgba, block, kind | squish::kColourRangeFit);
    const int fast = colour_error(rgba, block, bc3);
    if (fast <= kClusterFitAbove) return;
    uint8_t better[16];
    squish::Compress(rgba, better, kind | squish::kColourClusterFit);
    if (colour_error(rgba, better, bc3) < fast) {
        for (int i = 0; i < (bc3 ? 16 : 8); ++i)
            block[i] = better[i];
    }
}

}  // namespace lm::texenc
