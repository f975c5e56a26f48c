// IStream implementations over a file (for hosts such as the desktop thumbnailer) and over
// memory (for tests and in-memory hosts). Both are reference counted and die on the last
// Release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/Com.h"

namespace lumora::com {

// Opens a file read-only as a stream; null (and errno set) when it cannot be opened. Only a
// regular file is a stream: a folder gives EISDIR, and a pipe, device or socket ESPIPE at once
// (opening does not block, so a FIFO with no writer cannot hold the caller).
IStream* CreateFileStream(const std::string& path);

// A stream over a copy of the given bytes.
IStream* CreateMemoryStream(std::vector<uint8_t> bytes);

}  // namespace lumora::com
