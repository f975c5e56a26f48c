// Hand-built ISO base media boxes (HEIF, AVIF, JPEG 2000 and JPEG XL containers) for fixtures
// that encoders never write: a box is its big-endian size, its four-letter type, for a full box
// a version byte and three flag bytes, then its payload.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace lumora::test::iso {

using Bytes = std::vector<uint8_t>;

// Appends v as n big-endian bytes.
inline void PutBe(Bytes& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// A box of the given type around payload; a full box (version and zero flags) when fullVersion
// is 0 or more.
inline Bytes Box(const char* type, const Bytes& payload, int fullVersion = -1) {
    Bytes b;
    PutBe(b, 8 + payload.size() + (fullVersion >= 0 ? 4 : 0), 4);
    b.insert(b.end(), type, type + 4);
    if (fullVersion >= 0) PutBe(b, uint32_t(fullVersion) << 24, 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// The parts one after another.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

}  // namespace lumora::test::iso
