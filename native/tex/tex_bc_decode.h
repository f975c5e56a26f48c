// BC1..BC7 block decoders: one 4x4 block in, its 16 texels out in row-major order (texel
// (x, y) of the block is index y * 4 + x).
//
// Blocks are 8 bytes (BC1, BC4) or 16 bytes (BC2, BC3, BC5, BC6H, BC7), little-endian as stored
// in a DDS file. Every bit pattern decodes to something: reserved BC6H modes and the BC7 mode
// byte 0 decode to zero (BC6H: black; BC7: transparent black), as graphics hardware does, so a
// damaged block never fails or reads outside its bytes.
//
// Interpolation follows the usual integer forms: BC1 colours expand 5/6-bit endpoints to 8 bits
// and mix them as (2a + b) / 3 rounded; BC4/BC5 mix as ((7 - i) a + i b) / 7 or the 5-value
// table, rounded to nearest; BC7 uses the 6-bit weight tables with (a (64 - w) + b w + 32) >> 6.
// Results may differ by one step from decoders that interpolate in float.
#pragma once

#include <cstdint>

namespace lm {

// BC1 (DXT1): 8 bytes -> RGBA8. When colour0 <= colour1 the block is in 3-colour mode and
// index 3 is transparent black.
void decode_bc1_block(const uint8_t* block, uint8_t rgba[64]);

// BC2 (DXT2/3): 16 bytes -> RGBA8. 4-bit explicit alpha (scaled by 17), colour always in
// 4-colour mode.
void decode_bc2_block(const uint8_t* block, uint8_t rgba[64]);

// BC3 (DXT4/5): 16 bytes -> RGBA8. Interpolated alpha (as BC4 unorm), colour in 4-colour mode.
void decode_bc3_block(const uint8_t* block, uint8_t rgba[64]);

// BC4: 8 bytes -> one channel. Unsigned gives 0..255; signed gives -127..127 (the stored -128
// reads as -127, so -1.0 has one code).
void decode_bc4_unorm_block(const uint8_t* block, uint8_t red[16]);
void decode_bc4_snorm_block(const uint8_t* block, int8_t red[16]);

// BC5: 16 bytes (a BC4 block for red, then one for green) -> interleaved R, G pairs.
void decode_bc5_unorm_block(const uint8_t* block, uint8_t rg[32]);
void decode_bc5_snorm_block(const uint8_t* block, int8_t rg[32]);

// BC6H: 16 bytes -> linear RGB floats (3 per texel, no alpha). isSigned selects BC6H_SF16
// (values may be negative) over BC6H_UF16 (never negative). The values are exactly the half
// floats the format defines, widened to float.
void decode_bc6h_block(const uint8_t* block, bool isSigned, float rgb[48]);

// BC7: 16 bytes -> RGBA8 (modes 0..7, partitions, rotation and index selection).
void decode_bc7_block(const uint8_t* block, uint8_t rgba[64]);

// Half float (IEEE binary16) to float, denormals, infinities and NaN included.
float half_to_float(uint16_t h);

}  // namespace lm
