// The program's one walk over the segments of a JPEG stream, from SOI up to the picture data.
// The EXIF finder, the router's size probe and the completeness check all stand on it, over a
// buffer or over a file. (The codec library keeps its own walk: it is a separate deliverable.)
//
// Rules: the stream starts with FF D8; fill bytes (FF FF ...) are skipped; RSTn, TEM and a
// repeated SOI stand alone; EOI ends the walk; every other marker has a 16-bit length that
// counts itself, and the walk steps over it. A segment is visited before any check of its end
// against the size, so a visitor that needs its payload checks `End() <= size` itself; the walk
// stops before stepping past the size. All offsets are 64-bit: a length cannot wrap.
#pragma once

#include <cstdint>

namespace lumora {

struct JpegSegment {
    uint8_t Marker = 0;
    uint64_t At = 0;       // offset of the marker's FF
    uint64_t Payload = 0;  // offset of the bytes after the length field
    uint64_t Length = 0;   // payload bytes (the length field minus 2)
    uint64_t End() const { return Payload + Length; }
};

enum class JpegWalkEnd {
    NotJpeg,    // no FF D8 at the start
    BadByte,    // something other than a marker where one must be, or a length under 2
    Truncated,  // the stream ends inside a marker or a segment
    Stopped,    // the visitor said so
    Eoi,        // an EOI marker
    Sos,        // the first SOS header (visited); Position is where its entropy data starts
};

struct JpegWalk {
    JpegWalkEnd End = JpegWalkEnd::NotJpeg;
    uint64_t Position = 0;
};

// read(offset, uint8_t out[4]) fills up to 4 bytes at offset and returns how many it filled.
// visit(const JpegSegment&) returns false to stop. Standalone markers are not visited.
template <class Read, class Visit>
JpegWalk WalkJpegSegments(Read&& read, uint64_t size, Visit&& visit) {
    uint8_t h[4] = {};
    if (size < 2 || read(uint64_t{0}, h) < 2 || h[0] != 0xFF || h[1] != 0xD8)
        return {JpegWalkEnd::NotJpeg, 0};
    uint64_t pos = 2;
    for (;;) {
        const auto n = read(pos, h);
        if (n < 2) return {JpegWalkEnd::Truncated, pos};
        if (h[0] != 0xFF) return {JpegWalkEnd::BadByte, pos};
        const uint8_t m = h[1];
        if (m == 0xFF) {
            pos += 1;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            pos += 2;
            continue;
        }
        if (m == 0xD9) return {JpegWalkEnd::Eoi, pos};
        if (n < 4) return {JpegWalkEnd::Truncated, pos};
        const uint64_t len = (uint64_t{h[2]} << 8) | h[3];
        if (len < 2) return {JpegWalkEnd::BadByte, pos};
        const JpegSegment seg{m, pos, pos + 4, len - 2};
        if (!visit(seg)) return {JpegWalkEnd::Stopped, pos};
        if (seg.End() > size) return {JpegWalkEnd::Truncated, pos};
        pos = seg.End();
        if (m == 0xDA) return {JpegWalkEnd::Sos, pos};
    }
}

// The same walk over bytes in memory.
template <class Visit>
JpegWalk WalkJpegSegments(const uint8_t* data, uint64_t size, Visit&& visit) {
    auto read = [&](uint64_t at, uint8_t* out) -> int {
        int n = 0;
        for (; n < 4 && at + n < size; ++n)
            out[n] = data[at + n];
        return n;
    };
    return WalkJpegSegments(read, data ? size : 0, visit);
}

}  // namespace lumora
