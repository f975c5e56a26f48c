// Internal shape of a loaded texture, shared by the format readers (DDS, TGA, HDR, EXR) and the
// texture exports: the metadata record, every subresource in one owned block, the size check
// every reader runs before it allocates, and each reader's two entry points (metadata only,
// then the full load).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/common.h"

namespace lm {

enum TexKind : int32_t { kTexDds = 1, kTexTga = 2, kTexHdr = 3, kTexExr = 4 };
enum TexDimension : int32_t { kTexDim1D = 2, kTexDim2D = 3, kTexDim3D = 4 };
constexpr uint32_t kTexMiscCube = 0x4;  // misc flag: the array items are cube faces
enum TexAlphaMode : uint32_t {
    kAlphaUnknown = 0,
    kAlphaStraight = 1,
    kAlphaPremultiplied = 2,
    kAlphaOpaque = 3,
    kAlphaCustom = 4
};

// Sides of a whole texture. array_size counts cube faces (6 per cube).
struct TexMetadata {
    int64_t width = 0, height = 0, depth = 1, arraySize = 1, mipLevels = 1;
    uint32_t miscFlags = 0;
    uint32_t miscFlags2 = 0;  // low 3 bits: TexAlphaMode
    int32_t format = 0;
    int32_t dimension = kTexDim2D;

    uint32_t AlphaMode() const { return miscFlags2 & 7u; }
    void SetAlphaMode(uint32_t mode) { miscFlags2 = (miscFlags2 & ~7u) | (mode & 7u); }
    bool IsCube() const { return (miscFlags & kTexMiscCube) != 0; }
};

// One subresource: a 2-D slice of one mip level of one item.
struct TexImage {
    int32_t width = 0, height = 0, format = 0;
    size_t rowPitch = 0, slicePitch = 0;
    uint8_t* pixels = nullptr;  // points into TexData::storage
};

// Every subresource of a texture in one malloc'd block. Items (array index) are the outer
// loop and mips the inner one; a volume has one item and depth(mip) slices per mip, mip-major.
// This is also the order in which DDS files store them.
struct TexData {
    TexMetadata meta;
    MallocBuffer storage;
    size_t storageBytes = 0;
    std::vector<TexImage> images;

    // Lays out every subresource of `meta` and allocates the block (contents undefined).
    // -3 when a pitch cannot be computed or the total passes 2^30; -2 when allocation fails.
    int32_t Allocate();
    // The subresource, or null when out of range.
    const TexImage* Image(int64_t mip, int64_t item, int64_t slice) const;
};

// Limits every reader's metadata must meet: sides, depth and array size 1..16,384 (0 is -4,
// more is -3), at most 32 mip levels, all subresources together at most 2^30 bytes (-3).
// When ratio is not 0 the input must hold at least total / ratio bytes, else -4: the header
// promises more than the file can carry.
int32_t tex_check_metadata(const TexMetadata& meta, uint64_t inputSize, uint64_t ratio);

// Highest mip count the sides allow (a full chain down to 1 x 1 (x 1)).
int64_t tex_full_mip_count(const TexMetadata& meta);

// The header facts of a texture in memory, without decoding a pixel: its kind (by the extension
// hint, else by its first bytes; TGA when nothing else fits) and its metadata, checked by
// tex_check_metadata. Thumbnailers ask it before they let a small run-length file expand.
int32_t tex_read_header(const uint8_t* data, size_t size, const char* extHint, int32_t* kind,
                        TexMetadata* meta);

// Readers. *_metadata only parses headers; *_load fills a TexData. Both return a status.
int32_t dds_read_metadata(const uint8_t* data, size_t size, TexMetadata* meta);
int32_t dds_load(const uint8_t* data, size_t size, TexData* out);
int32_t tga_read_metadata(const uint8_t* data, size_t size, TexMetadata* meta);
int32_t tga_load(const uint8_t* data, size_t size, TexData* out);
int32_t hdr_read_metadata(const uint8_t* data, size_t size, TexMetadata* meta);
int32_t hdr_load(const uint8_t* data, size_t size, TexData* out);

}  // namespace lm

// The texture handle of the C interface. Read-only once opened.
struct lm_tex {
    lm::TexData tex;
    int32_t kind = 0;
};
