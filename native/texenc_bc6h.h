// BC6H block encoder (our own; no Debian package encodes BC6H).
#pragma once

#include <cstdint>

namespace lm::texenc {

// Encodes 16 RGBA32F texels (row-major, finite; alpha ignored) into one 16-byte BC6H block,
// unsigned (UF16: negatives clamp to 0) or signed (SF16).
void bc6h_encode_block(const float rgba[64], bool isSigned, int32_t quality, uint8_t block[16]);

}  // namespace lm::texenc
