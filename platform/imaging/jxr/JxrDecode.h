// The JPEG XR decode of lumora-jxr-decode (JxrDecode.cpp), apart from the process around it:
// where its facts and output go is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/jxr/HelperProtocol.h"

namespace lumora::imaging::jxr {

class DecodeSink {
public:
    // The facts, once the header is read and before any pixel is decoded; false stops.
    virtual bool Facts(const Facts& facts) = 0;
    // Room for `bytes` of output (the pixels, then the profile, then the EXIF block); null stops.
    virtual uint8_t* Output(uint64_t bytes) = 0;

protected:
    ~DecodeSink() = default;
};

// Decodes `size` bytes of a JPEG XR file (which jxrlib may read far beyond on damage: run it
// where that cannot hurt) and returns an Exit value.
int Decode(uint8_t* file, size_t size, bool metadataOnly, DecodeSink& sink);

}  // namespace lumora::imaging::jxr
