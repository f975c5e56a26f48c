// DDS writer: lm_encode_dds and lm_encode_dds_f32.
//
// Supports these targets (DXGI numbers): from RGBA8 28/29 R8G8B8A8 (UNORM, sRGB), 71/72 BC1,
// 77/78 BC3, 98/99 BC7 (each UNORM and sRGB), 80 BC4, 83 BC5; from RGBA32F 2 R32G32B32A32_FLOAT,
// 10 R16G16B16A16_FLOAT, 95 BC6H_UF16, 96 BC6H_SF16. Every other target is -5.
// Output: one 2-D texture, array size 1, one level or the full chain down to 1x1. The header is
// the legacy one (128 bytes) wherever the target has a legacy pixel format (28, 71, 77, 80, 83,
// 10, 2), so that tools which predate the DX10 extension open the file; the sRGB variants,
// BC6H and BC7 carry the DX10 extension (148 bytes) with the format number.
// Limits: sides 1 to 16,384; float input at most 2^30 bytes. The file is built in its final
// buffer: the level sizes are known before anything is encoded.
//
// Mip levels of 8-bit pictures are filtered in linear light for every colour target (the bytes
// are taken as sRGB-encoded) and as plain values for BC4 and BC5, whose channels are data.
// The bytes are never converted: an sRGB target only labels them. Block compression runs per
// level in bands of block rows on the per-call worker pool (2 block rows for BC6H and BC7, the
// slow codecs; 16 for the others), each band writing only its own blocks of the output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lm::texenc {

enum DxgiTarget : int32_t {
    kRgba32Float = 2,
    kRgba16Float = 10,
    kRgba8 = 28,
    kRgba8Srgb = 29,
    kBc1 = 71,
    kBc1Srgb = 72,
    kBc3 = 77,
    kBc3Srgb = 78,
    kBc4 = 80,
    kBc5 = 83,
    kBc6hUf16 = 95,
    kBc6hSf16 = 96,
    kBc7 = 98,
    kBc7Srgb = 99,
};

constexpr size_t kDdsLegacyHeaderBytes = 128;  // magic and the 124-byte header
constexpr size_t kDdsDx10HeaderBytes = 148;    // then the 20-byte DX10 extension
constexpr int32_t kMaxTextureSide = 16384;

bool is_block_compressed(int32_t dxgiFormat);

// Bytes of one level of the target: blocks of 4x4 for the BC formats, else rows of pixels.
uint64_t level_bytes(int32_t dxgiFormat, int32_t w, int32_t h);

// Header bytes before the first level of a file of the target: 128 or 148.
size_t dds_header_bytes(int32_t dxgiFormat);

// Writes the header of a 2-D texture with `levels` levels (dds_header_bytes(dxgiFormat) bytes).
void write_dds_header(uint8_t* p, int32_t dxgiFormat, int32_t w, int32_t h, int32_t levels);

}  // namespace lm::texenc
