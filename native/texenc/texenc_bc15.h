// BC1, BC3, BC4 and BC5 blocks through libsquish, one 4x4 block at a time.
//
// Supports: BC1 (colour, 1-bit alpha: alpha below 128 becomes a transparent texel), BC3 (colour
// plus interpolated alpha), BC4 (the red channel), BC5 (red and green). The sRGB twins are the
// same bytes under another label. Colour takes squish's fast range fit, and its cluster fit
// where the range fit leaves a block far off. Limits: none of its own; the caller gathers each
// block (edge blocks repeat the last row and column) and runs bands on the worker pool.
// squish's whole-image call is never used: it would start its own thread team inside every band.
#pragma once

#include <cstdint>

namespace lm::texenc {

// Bytes of one block of a BC1-BC5 target: 8 for BC1 and BC4, 16 for BC3 and BC5.
int32_t bc15_block_bytes(int32_t dxgiFormat);

// Encodes 16 RGBA8 texels (row-major) into one block of the target format.
void bc15_encode_block(const uint8_t rgba[64], int32_t dxgiFormat, uint8_t* block);

}  // namespace lm::texenc
