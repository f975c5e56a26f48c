// Runs the JPEG XR decoder program (HelperProtocol.h) on one file and takes its output: the
// imaging layer's side of the contained decoder.
//
// The program is started by its fixed path beside this program, without a shell, with an empty
// environment and only the descriptors of the protocol, in a process group of its own and bound
// to the starting thread's end (it dies with the viewer, whatever it does itself). It is killed
// with its group when it writes to its standard output or outlives its deadline (10 s to read
// the header, then 10 s more plus one second for every 2 million pixels: four times jxrlib's pace
// on a slow core); the deadline covers the whole run, the wait for its end after it closed its
// pipes included. Its pixels are read where it wrote them, in its memory file mapped read-only
// after it has ended, once the file is sealed against writes, growing and shrinking (the program
// seals it; an unsealed output is refused) and its size checked; a run that leaves a process of
// its group behind is a damaged file. Each run has a memory file of its own: a sealed file cannot
// serve another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/WicTypes.h"
#include "imaging/jxr/HelperProtocol.h"

namespace lumora::imaging::jxr {

// One run's result; the mapping goes with it.
class Output {
public:
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();

    const Facts& facts() const { return facts_; }
    // BGRA rows of width x 4 bytes (null for a metadata run).
    const uint8_t* pixels() const { return facts_.pixelBytes ? map_ : nullptr; }
    const uint8_t* icc() const { return map_ + facts_.pixelBytes; }
    const uint8_t* exif() const { return map_ + facts_.pixelBytes + facts_.iccSize; }

private:
    friend HRESULT Run(int fd, bool metadataOnly, std::shared_ptr<const Output>& out);
    Facts facts_{};
    uint8_t* map_ = nullptr;
    size_t mapSize_ = 0;
};

// S_OK with the output; WINCODEC_ERR_COMPONENTNOTFOUND when the program is missing, cannot
// start or cannot lock itself down, or the file's pixel format has no 8-bit form;
// WINCODEC_ERR_IMAGESIZEOUTOFRANGE for a picture beyond kMaxSide; WINCODEC_ERR_BADIMAGE for
// everything a damaged file can make the program do. `fd` is a regular file; it stays the
// caller's and its offset is not used.
HRESULT Run(int fd, bool metadataOnly, std::shared_ptr<const Output>& out);

// Where the program is looked for: beside the running program, unless HelperPathOverride()
// names another (tests stand a misbehaving program in for it; set it while no decode runs).
std::string HelperPath();
std::string& HelperPathOverride();

}  // namespace lumora::imaging::jxr
