// The EXIF orientation reader (see ExifOrientation.h for the rule). Offsets are 64-bit, so a
// hostile IFD offset near 2^32 cannot wrap an addition.
#include "imaging/ExifOrientation.h"

#include <algorithm>

namespace lumora::imaging {

bool ExifOrientation(const uint8_t* p, size_t n, int& value, uint16_t& type) {
    if (!p || n < 8) return false;
    bool le;
    if (p[0] == 'I' && p[1] == 'I')
        le = true;
    else if (p[0] == 'M' && p[1] == 'M')
        le = false;
    else
        return false;
    auto u16 = [&](size_t at) -> uint32_t {
        return le ? p[at] | (p[at + 1] << 8) : (p[at] << 8) | p[at + 1];
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return le ? p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (uint32_t(p[at + 3]) << 24)
                  : (uint32_t(p[at]) << 24) | (p[at + 1] << 16) | (p[at + 2] << 8) | p[at + 3];
    };
    if (u16(2) != 42) return false;
    const uint64_t ifd = u32(4);
    if (ifd + 2 > n) return false;
    const uint32_t count = u16(static_cast<size_t>(ifd));
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t e = ifd + 2 + 12ull * i;
        if (e + 12 > n) return false;
        const size_t at = static_cast<size_t>(e);
        if (u16(at) != 274) continue;
        const uint16_t t = static_cast<uint16_t>(u16(at + 2));
        if (u32(at + 4) < 1) return false;
        switch (t) {
            case 1:
                value = p[at + 8];
                break;
            case 3:
                value = static_cast<int>(u16(at + 8));
                break;
            case 4:
                value = static_cast<int>(std::min<uint32_t>(u32(at + 8), 0x7FFFFFFF));
                break;
            default:
                return false;
        }
        type = t;
        return true;
    }
    return false;
}

int32_t UprightOrientation(const uint8_t* tiff, size_t size) {
    int value = 0;
    uint16_t type = 0;
    if (!ExifOrientation(tiff, size, value, type)) return 1;
    return value >= 1 && value <= 8 ? value : 1;
}

}  // namespace lumora::imaging
