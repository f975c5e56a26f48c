// The one reader of the EXIF orientation on the program's side: the imaging layer's JPEG, PNG
// and WebP frames report it through their metadata, and the engine's codec wrappers and
// container readers turn pictures by it, so a file turns the same on every route and at every
// size. The codec library keeps its own copy of the rule (it is a separate deliverable); the
// tests hold the two against one table.
//
// The rule: the first IFD0 entry with tag 274 counts when it is stored as BYTE, SHORT or LONG
// with a count of at least 1; its value is the orientation when it is 1 to 8, else 1. Any
// other type, a damaged block or no entry at all also give 1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora::imaging {

// The stored entry of a TIFF-structured EXIF block (without "Exif\0\0"): its value (LONG
// values clamped to 2^31 - 1) and field type; false when absent, of another type or damaged.
bool ExifOrientation(const uint8_t* tiff, size_t size, int& value, uint16_t& type);

// The orientation to apply: 1 to 8, and 1 for anything the rule does not accept.
int32_t UprightOrientation(const uint8_t* tiff, size_t size);

}  // namespace lumora::imaging
