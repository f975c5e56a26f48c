// What the JPEG XR decoder program (lumora-jxr-decode, beside the program) and the imaging layer
// that starts it agree on. jxrlib reads out of bounds and asserts on damaged files, so it never
// runs in the viewer's process: the program decodes one file per run, locked down before it
// reads a byte of it, and its death is only a sentence for the user.
//
// Descriptors of a run (nothing else is open, and the environment is empty):
//   0  the file, read-only; the program maps it and reads nothing else
//   1  standard output: a pipe that must stay empty (jxrlib prints there on some damaged files)
//   2  standard error: /dev/null (jxrlib notes unknown tags there, on good files too)
//   3  a new, empty memory file that the program grows to fit and fills from its start: the
//      pixels (32-bit BGRA, stride width x 4, the stored orientation), then the colour profile,
//      then the EXIF block; once written, the program unmaps it and seals it against writes,
//      growing and shrinking (kOutputSeals), so that nothing can change it after the run. An
//      output without those seals is a damaged file
//   4  a pipe for one Facts record, sent once the header is read and before any pixel is decoded
//      (so the imaging layer can give a large picture more time)
// Arguments: "decode", or "metadata" for the facts, profile and EXIF block without pixels.
// Exit status: an Exit value; a signal, any other status, output on 1, or a run past its deadline
// means a damaged file.
#pragma once

#include <cstdint>

namespace lumora::imaging::jxr {

inline constexpr char kHelperName[] = "lumora-jxr-decode";

inline constexpr int kFileFd = 0;
inline constexpr int kStrayFd = 1;
inline constexpr int kOutFd = 3;
inline constexpr int kFactsFd = 4;

// The program's largest side for pictures it saves and edits holds for JPEG XR from the start:
// the helper's address-space limit is sized from it, so that one limit keeps every damaged
// header's claim within a known amount of memory.
inline constexpr uint32_t kMaxSide = 16384;
// Profiles and EXIF blocks above this are left out.
inline constexpr uint32_t kMaxBlockBytes = 16u << 20;
// The memory file never grows past the largest picture and both blocks.
inline constexpr uint64_t kMaxOutputBytes =
    uint64_t(kMaxSide) * kMaxSide * 4 + 2 * uint64_t(kMaxBlockBytes);

// The seals (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW) an output must carry when the program
// ends.
inline constexpr int kOutputSeals = 0x0008 | 0x0002 | 0x0004;

inline constexpr uint32_t kFactsMagic = 0x52584A4C;  // "LJXR"

struct Facts {
    uint32_t magic;
    uint32_t width, height;  // stored; the orientation below is not applied
    int32_t orientation;     // EXIF orientation 1..8 from the container's transformation tag
    int32_t alpha;           // 1: the pixels carry straight alpha
    int32_t bits;            // bits per channel as stored
    uint32_t iccSize;
    uint32_t exifSize;
    uint64_t pixelBytes;  // width x height x 4, or 0 for a metadata run
};

enum Exit : int {
    kExitOk = 0,
    kExitDamaged = 2,
    kExitTooLarge = 3,
    kExitUnsupported = 4,  // a pixel format with no way to 8-bit colour
    kExitUsage = 5,
};

}  // namespace lumora::imaging::jxr
