// Completeness of JPEG and PNG files: a cut-off download or copy is refused with one clear
// sentence instead of being shown half grey or failing deep inside a decoder. One 4 KiB read at
// the end settles every PNG and almost every JPEG; only files without an end marker there are
// walked segment by segment.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumora {

class FileIntegrity {
public:
    // The sentence both decode paths raise when a check answers false.
    static constexpr const char* kIncomplete =
        "The file is incomplete: it ends before the image does (a cut-off download or copy?).";

    // `fd` is an open read handle used with positioned reads only; `length` is the file's size.
    // False means the file ends too early. Read errors propagate as std::system_error.
    static bool JpegComplete(int fd, int64_t length);
    static bool PngComplete(int fd, int64_t length);
    // Picks the check by the first bytes (a JPEG or PNG signature, whatever the name says);
    // any other content counts as complete here and is left to its decoder.
    static bool Complete(int fd, int64_t length);
    // The last 4 KiB contain the pattern.
    static bool TailContains(int fd, int64_t length, std::string_view pattern);
    // [from, to) contains the pattern (read in 1 MiB pieces that overlap by pattern - 1 bytes).
    static bool Contains(int fd, int64_t from, int64_t to, std::string_view pattern);
};

}  // namespace lumora
