// BC7 block encoder (our own; no Debian package encodes BC7).
#pragma once

#include <cstdint>

namespace lm::texenc {

// Encodes 16 RGBA8 texels (row-major) into one 16-byte BC7 block. `quality` 0-100 picks the
// search: below 60 modes 6, 5 and 4; 60-89 adds the two-subset modes 1, 3 and 7; 90 and above
// adds the three-subset modes 0 and 2.
void bc7_encode_block(const uint8_t rgba[64], int32_t quality, uint8_t block[16]);

// Encodes with one mode only (0-7), searching that mode as the quality band would, and returns
// the squared error over R, G, B and A of the reconstruction the decoder will produce. The
// tests use it to hold every mode to bit-exact agreement with the decoder.
int bc7_encode_block_mode(const uint8_t rgba[64], int mode, int32_t quality, uint8_t block[16]);

namespace bc7 {
// The two-subset shapes (one bit a pixel: its subset) and the anchor pixel of their second
// subset, shared with BC6H, whose two-region modes use the first 32 of them.
extern const uint16_t kShapes2[64];
extern const uint8_t kAnchor2[64];
}  // namespace bc7

}  // namespace lm::texenc
