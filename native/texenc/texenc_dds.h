// DDS writer: lm_encode_dds and lm_encode_dds_f32.
//
// Supports these targets (DXGI numbers): from RGBA8 28/29 R8G8B8A8 (UNORM, sRGB), 71/72 BC1,
// 77/78 BC3, 98/99 BC7 (each UNORM and sRGB), 80 BC4, 83 BC5; from RGBA32F 2 R32G32B32A32_FLOAT,
// 10 R16G16B16A16_FLOAT, 95 BC6H_UF16, 96 BC6H_SF16. Every other target is -5.
// Output: one 2-D texture, array size 1, one level or the full chain down to 1x1, always with
// the DX10 header extension (148 header bytes) so the format number is stored as it is.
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

constexpr size_t kDdsHeaderBytes = 148;  // magic, 124-byte header, 20-byte DX10 extension
constexpr int32_t kMaxTextureSide = 16384;

bool is_block_compressed(int32_t dxgiFormat);

// Bytes of one level of the target: blocks of 4x4 for the BC formats, else rows of pixels.
uint64_t level_bytes(int32_t dxgiFormat, int32_t w, int32_t h);

// Writes the 148 header bytes of a 2-D texture with `levels` levels.
void write_dds_header(uint8_t* p, int32_t dxgiFormat, int32_t w, int32_t h, int32_t levels);

}  // namespace lm::texenc
