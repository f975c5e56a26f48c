// BC1-BC5 block encoding through libsquish.
#include "texenc_bc15.h"

#include <squish.h>

namespace lm::texenc {

namespace {

// The colour fit: cluster fit is squish's default and the best trade of quality and time for
// pictures; the iterative variant costs about 8x for a small gain.
constexpr int kColourFit = squish::kColourClusterFit;

int squish_flags(int32_t dxgiFormat) {
    switch (dxgiFormat) {
        case 71:
        case 72: return squish::kDxt1 | kColourFit;
        case 77:
        case 78: return squish::kDxt5 | kColourFit;
        case 80: return squish::kBc4;
        case 83: return squish::kBc5;
        default: return 0;
    }
}

}  // namespace

int32_t bc15_block_bytes(int32_t dxgiFormat) {
    return (dxgiFormat == 71 || dxgiFormat == 72 || dxgiFormat == 80) ? 8 : 16;
}

void bc15_encode_block(const uint8_t rgba[64], int32_t dxgiFormat, uint8_t* block) {
    squish::Compress(rgba, block, squish_flags(dxgiFormat));
}

}  // namespace lm::texenc
