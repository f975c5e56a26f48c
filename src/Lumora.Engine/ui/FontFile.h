// Reading TrueType font files for the interface: the em correction of a face, and the check a
// file passes before Dear ImGui may build it.
//
// Font files are read with bounded reads only: a damaged or truncated file never makes these
// functions read outside it. Dear ImGui's atlas builder (stb_truetype underneath) trusts the
// file completely and asserts on a file it cannot open, so every font goes through
// LoadCheckedFont first and reaches the atlas from memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

// The font height Dear ImGui expects (ascent minus descent) for an em size: em times
// (hhea ascender - hhea descender) / head unitsPerEm when that ratio lies strictly between 0.8
// and 2.5; em itself when the ratio is outside, when head or hhea is missing or lies past the
// end, and on any read error.
float FontHeightForEm(const std::string& file, float em);

// The bytes of a font file that Dear ImGui can build from, or nothing: not a regular file,
// empty or over 64 MiB, not a TrueType/OpenType file, a table that lies past the end, a
// character map, glyph location or metrics table that points outside its data, or a file that
// stb_truetype's own InitFont refuses.
std::optional<std::vector<uint8_t>> LoadCheckedFont(const std::string& file);
// The same check on bytes already in memory.
bool IsUsableFont(const std::vector<uint8_t>& bytes);

}  // namespace lumora
