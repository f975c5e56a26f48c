// Pixel unpacking: rows of stored texture formats to RGBA8 or RGBA32F.
//
// Float output keeps each channel's value as the format defines it: float formats (half,
// packed R11G11B10, shared-exponent R9G9B9E5, BC6H) as linear values, unorm 0..1, snorm -1..1
// (the most negative code also -1), unsigned and signed integers as their integer values.
// Channels a format lacks read as 0, and alpha as 1 (A8_UNORM: colour 0). Depth-stencil
// formats give depth in red and the stencil value in green.
//
// RGBA8 output exists only for unorm formats (the direct path); wider channels are rounded to
// the nearest byte.
//
// Not unpacked: typeless, palette and YUV video formats (packed or planar); the callers answer
// those with "unsupported".
#pragma once

#include <cstddef>
#include <cstdint>

namespace lm {

// True when tex_unpack_row_f32 (and, for unorm formats, tex_unpack_row_rgba8) knows `format`.
bool tex_can_unpack(int32_t format);

// One row of `width` pixels of an uncompressed format.
void tex_unpack_row_f32(int32_t format, const uint8_t* src, int32_t width, float* dst);
void tex_unpack_row_rgba8(int32_t format, const uint8_t* src, int32_t width, uint8_t* dst);

// One row of 4x4 blocks of a BC format, written as `rows` (1..4) pixel rows of `width` pixels
// starting at dst, rows `stride` elements apart (bytes for RGBA8, floats for RGBA32F).
// RGBA8 output serves the unorm BC formats (BC1-BC5 unsigned, BC7); float output every BC
// format.
void tex_decode_block_row_rgba8(int32_t format, const uint8_t* blocks, int32_t width, int32_t rows,
                                uint8_t* dst, size_t stride);
void tex_decode_block_row_f32(int32_t format, const uint8_t* blocks, int32_t width, int32_t rows,
                              float* dst, size_t stride);

}  // namespace lm
