// Marker scanners of the JPEG layer: one walk over the segments before the picture data, and
// the finders built on it (EXIF, ICC chunks, Adobe, frame header), the ICC join, the EXIF
// orientation read and reset, and the scan counter.
// Limits: nothing is read past `size`; all offsets are 64-bit, so a hostile TIFF offset near
// 2^32 cannot wrap an addition.
#include "jpeg/jpeg_markers.h"

#include <algorithm>
#include <cstring>

namespace lm {

namespace {

inline uint32_t be16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}

// Calls visit(marker, payload, payloadSize) for each segment with a length, in file order,
// until visit returns false or the walk ends (SOS, EOI, bad byte, segment past the end).
template <class Visit>
void walk_markers(const uint8_t* data, size_t size, Visit visit) {
    if (!data || size < 6 || data[0] != 0xFF || data[1] != 0xD8) return;
    size_t pos = 2;
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF) return;
        while (pos < size && data[pos] == 0xFF)
            ++pos;
        if (pos >= size) return;
        const uint8_t m = data[pos++];
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
        if (m == 0xD9 || m == 0xDA) return;
        if (pos + 2 > size) return;
        const size_t len = be16(data + pos);
        if (len < 2 || pos + len > size) return;
        if (!visit(m, data + pos + 2, len - 2)) return;
        pos += len;
    }
}

bool starts_with(const uint8_t* p, size_t n, const char* tag, size_t tagLen) {
    return n >= tagLen && std::memcmp(p, tag, tagLen) == 0;
}

const char kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
const char kIcc[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

struct Tiff {
    const uint8_t* p;
    size_t n;
    bool le;
    uint32_t u16(size_t o) const { return le ? (p[o] | (uint32_t{p[o + 1]} << 8)) : be16(p + o); }
    uint32_t u32(size_t o) const {
        return le ? (p[o] | (uint32_t{p[o + 1]} << 8) | (uint32_t{p[o + 2]} << 16) |
                     (uint32_t{p[o + 3]} << 24))
                  : ((uint32_t{p[o]} << 24) | (uint32_t{p[o + 1]} << 16) |
                     (uint32_t{p[o + 2]} << 8) | p[o + 3]);
    }
};

// The first IFD0 entry with tag 274 when it is stored as BYTE (1), SHORT (3) or LONG (4) with a
// count of at least 1: its offset, with the byte order and type. 0 when there is none, or when
// the first such entry has another type (the same rule as the program's own EXIF reader, so a
// picture turns alike in a box and at full size).
size_t find_orientation_entry(const uint8_t* tiff, size_t size, bool* littleEndian,
                              uint32_t* type) {
    if (!tiff || size < 8) return 0;
    bool le;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        le = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        le = false;
    else
        return 0;
    Tiff t{tiff, size, le};
    if (t.u16(2) != 42) return 0;
    const uint64_t ifd = t.u32(4);
    if (ifd + 2 > size) return 0;
    const uint32_t count = t.u16(static_cast<size_t>(ifd));
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t e = ifd + 2 + 12 * i;
        if (e + 12 > size) return 0;
        const size_t o = static_cast<size_t>(e);
        if (t.u16(o) != 274) continue;
        const uint32_t ty = t.u16(o + 2);
        if ((ty != 1 && ty != 3 && ty != 4) || t.u32(o + 4) < 1) return 0;
        *littleEndian = le;
        *type = ty;
        return o;
    }
    return 0;
}

}  // namespace

JpegSpan jpeg_find_exif(const uint8_t* data, size_t size) {
    JpegSpan found;
    walk_markers(data, size, [&](uint8_t m, const uint8_t* p, size_t n) {
        if (m == 0xE1 && n >= 14 && starts_with(p, n, kExif, 6)) {
            found = {p + 6, n - 6};
            return false;
        }
        return true;
    });
    return found;
}

bool jpeg_has_icc(const uint8_t* data, size_t size) {
    bool found = false;
    walk_markers(data, size, [&](uint8_t m, const uint8_t* p, size_t n) {
        found = m == 0xE2 && n >= 15 && starts_with(p, n, kIcc, 12);
        return !found;
    });
    return found;
}

bool jpeg_has_adobe(const uint8_t* data, size_t size) {
    bool found = false;
    walk_markers(data, size, [&](uint8_t m, const uint8_t* p, size_t n) {
        found = m == 0xEE && n >= 12 && starts_with(p, n, "Adobe", 5);
        return !found;
    });
    return found;
}

std::vector<JpegIccChunk> jpeg_icc_chunks(const uint8_t* data, size_t size) {
    std::vector<JpegIccChunk> chunks;
    walk_markers(data, size, [&](uint8_t m, const uint8_t* p, size_t n) {
        if (m == 0xE2 && n >= 15 && starts_with(p, n, kIcc, 12))
            chunks.push_back({p[12], p[13], {p + 14, n - 14}});
        return true;
    });
    return chunks;
}

std::vector<uint8_t> jpeg_join_icc(const std::vector<JpegIccChunk>& chunks) {
    std::vector<uint8_t> out;
    if (chunks.empty()) return out;
    const int32_t count = chunks[0].count;
    bool ordered = static_cast<int32_t>(chunks.size()) == count;
    std::vector<const JpegIccChunk*> bySeq(static_cast<size_t>(std::max(count, 0)) + 1, nullptr);
    for (const JpegIccChunk& c : chunks) {
        if (!ordered) break;
        if (c.count != count || c.seq < 1 || c.seq > count || bySeq[c.seq]) {
            ordered = false;
            break;
        }
        bySeq[c.seq] = &c;
    }
    size_t total = 0;
    for (const JpegIccChunk& c : chunks)
        total += c.span.size;
    out.reserve(total);
    if (ordered) {
        for (int32_t s = 1; s <= count; ++s)
            out.insert(out.end(), bySeq[s]->span.data, bySeq[s]->span.data + bySeq[s]->span.size);
    } else {
        for (const JpegIccChunk& c : chunks)
            out.insert(out.end(), c.span.data, c.span.data + c.span.size);
    }
    return out;
}

int32_t exif_orientation(const uint8_t* tiff, size_t size) {
    bool le = true;
    uint32_t type = 0;
    const size_t e = find_orientation_entry(tiff, size, &le, &type);
    if (e == 0) return 1;
    const Tiff t{tiff, size, le};
    const uint32_t v = type == 1 ? tiff[e + 8] : type == 3 ? t.u16(e + 8) : t.u32(e + 8);
    return v >= 1 && v <= 8 ? static_cast<int32_t>(v) : 1;
}

bool exif_reset_orientation(uint8_t* tiff, size_t size) {
    bool le = true;
    uint32_t type = 0;
    const size_t e = find_orientation_entry(tiff, size, &le, &type);
    if (e == 0) return false;
    // The value 1 in the entry's own width and byte order.
    const size_t width = type == 1 ? 1 : type == 3 ? 2 : 4;
    for (size_t k = 0; k < width; ++k)
        tiff[e + 8 + k] = 0;
    tiff[le || width == 1 ? e + 8 : e + 8 + width - 1] = 1;
    return true;
}

bool JpegFrame::progressive() const {
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}
bool JpegFrame::lossless() const {
    return marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF;
}

JpegFrame jpeg_scan_frame(const uint8_t* data, size_t size) {
    JpegFrame f;
    walk_markers(data, size, [&](uint8_t m, const uint8_t* p, size_t n) {
        // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
        if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) return true;
        if (n < 6) return false;
        f.marker = m;
        f.precision = p[0];
        f.height = static_cast<int32_t>(be16(p + 1));
        f.width = static_cast<int32_t>(be16(p + 3));
        f.components = p[5];
        for (int32_t i = 0; i < std::min(f.components, 4); ++i) {
            const size_t o = 6 + 3 * static_cast<size_t>(i);
            if (o + 3 > n) return false;
            f.id[i] = p[o];
            f.h[i] = p[o + 1] >> 4;
            f.v[i] = p[o + 1] & 15;
        }
        f.found = true;
        return false;
    });
    return f;
}

int32_t jpeg_classify_subsampling(int32_t components, const int32_t* h, const int32_t* v) {
    if (components == 1) return 3;
    if (components != 3 && components != 4) return -1;
    // Chroma (components 1 and 2) must share one factor that divides the luma factor; a fourth
    // (K) component samples like the first.
    const int32_t ch = h[1], cv = v[1];
    if (ch < 1 || cv < 1 || h[2] != ch || v[2] != cv) return -1;
    if (components == 4 && (h[3] != h[0] || v[3] != v[0])) return -1;
    if (h[0] % ch != 0 || v[0] % cv != 0) return -1;
    const int32_t rh = h[0] / ch, rv = v[0] / cv;
    static const int32_t table[][3] = {{1, 1, 0}, {2, 1, 1}, {2, 2, 2}, {1, 2, 4},
                                       {4, 1, 5}, {1, 4, 6}, {4, 2, 7}, {2, 4, 8}};
    for (const auto& t : table)
        if (t[0] == rh && t[1] == rv) return t[2];
    return -1;
}

void jpeg_mcu_size(int32_t subsampling, int32_t* w, int32_t* h) {
    static const int32_t mw[] = {8, 16, 16, 8, 8, 32, 8, 32, 16};
    static const int32_t mh[] = {8, 8, 16, 8, 16, 8, 32, 16, 32};
    if (subsampling < 0 || subsampling > 8) {
        *w = *h = 8;
        return;
    }
    *w = mw[subsampling];
    *h = mh[subsampling];
}

int32_t jpeg_count_scans(const uint8_t* data, size_t size, int32_t limit) {
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return 0;
    int32_t scans = 0;
    size_t pos = 2;
    while (pos + 1 < size) {
        if (data[pos] != 0xFF) {
            ++pos;  // entropy-coded data
            continue;
        }
        const uint8_t m = data[pos + 1];
        if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
            pos += (m == 0xFF) ? 1 : 2;
            continue;
        }
        if (m == 0xD9) break;
        if (pos + 4 > size) break;
        const size_t len = be16(data + pos + 2);
        if (m == 0xDA && ++scans > limit) break;
        pos += 2 + std::max<size_t>(len, 2);
    }
    return scans;
}

}  // namespace lm
