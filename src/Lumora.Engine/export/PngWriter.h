// The program's own minimal PNG writer: 8-bit RGBA, IHDR + one IDAT + IEND, filter type None on
// every row and zlib level 1. It exists for speed (clipboard, window shots, test files) where
// file size does not matter; user exports to PNG go through the imaging layer instead.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

namespace lumora {

class PngWriter {
public:
    // Writes the whole PNG to `output` from its current position. `stride` is the byte
    // distance between source rows (at least width * 4; extra bytes are skipped). Sizes are
    // checked before anything is written: a width or height of 0 or less, or a stride shorter
    // than a row, is std::invalid_argument; a buffer that ends before the last row does is
    // std::out_of_range.
    static void Write(std::ostream& output, int32_t width, int32_t height,
                      std::span<const uint8_t> rgba, int64_t stride);
    // The same bytes, collected in memory.
    static std::vector<uint8_t> Encode(int32_t width, int32_t height, std::span<const uint8_t> rgba,
                                       int64_t stride);
    // One chunk: length, type (the low 8 bits of its first 4 characters), data, CRC.
    static void Chunk(std::ostream& output, std::string_view type, std::span<const uint8_t> data);
    // Running CRC-32 update (no pre- or post-complement): start with 0xFFFFFFFF and complement
    // the end result, as PNG chunks do.
    static uint32_t Crc(uint32_t crc, std::span<const uint8_t> bytes);
};

}  // namespace lumora
