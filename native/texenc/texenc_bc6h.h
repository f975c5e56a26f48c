// BC6H block encoder (our own; no Debian package encodes BC6H).
#pragma once

#include <cstdint>

namespace lm::texenc {

// Encodes 16 RGBA32F texels (row-major, finite; alpha ignored) into one 16-byte BC6H block,
// unsigned (UF16: negatives clamp to 0) or signed (SF16).
void bc6h_encode_block(const float rgba[64], bool isSigned, int32_t quality, uint8_t block[16]);

// Encodes with one mode only: 11 (one region), or 1, 7, 8 or 9 (two regions, the best of the
// 32 shapes). Returns the squared difference between the decoder's half-float bits and the
// source's (as signed magnitudes), or -1 when the mode cannot hold the block. The tests use it to
// hold every emitted mode to bit-exact agreement with the decoder.
int64_t bc6h_encode_block_mode(const float rgba[64], bool isSigned, int mode, uint8_t block[16]);

}  // namespace lm::texenc
