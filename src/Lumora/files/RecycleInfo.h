// The index record ("$I" file) that the Windows Recycle Bin keeps for each recycled file, read
// for files brought over from a Windows drive. All numbers little-endian:
//
//   offset  size  field
//   0       8     format version: 1 or 2
//   8       8     the file's size in bytes, signed
//   16      8     deletion time, FILETIME (100 ns since 1601-01-01 UTC)
//   24      rest  version 1: the former path, UTF-16LE, ended by the first NUL
//   24      4     version 2: path length in UTF-16 units, NUL included, 1..32767
//   28      2*n   version 2: the former path, UTF-16LE, ended by the first NUL
//
// Parse is pure and takes any bytes: every length is checked in 64 bits before it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/UtcTime.h"

namespace lumora {

struct RecycleInfo {
    std::string OriginalPath;  // UTF-8; unpaired surrogates became U+FFFD
    int64_t Size = 0;
    UtcTime DeletedUtc;

    // Nothing for fewer than 28 bytes, another version, a version 2 length outside 1..32767 or
    // past the data, an empty path, or a FILETIME of 0 or less or past the year 9999.
    static std::optional<RecycleInfo> Parse(std::span<const uint8_t> data);
};

}  // namespace lumora
