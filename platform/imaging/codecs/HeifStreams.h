// The size a coded HEIF or AVIF picture decodes to, read from the headers of its stream before
// anything is decoded: what the decoder will allocate and hand to libheif, whatever the item's
// spatial extent says. Used by Heif.cpp (one reader, header only) and reached by its fuzz target.
//
// HEVC: the luma size of the sequence parameter set less its conformance window, as libde265
// crops its output. Every parameter set among the decoder configuration's arrays and the item's
// own NAL units (each behind a 4-byte length, as libheif hands them to the decoder) must say the
// same; otherwise the size is unknown. Only the sets of the base layer count (libde265 decodes
// no other).
// AV1: the size of the first frame, from the frame header and the sequence header in effect
// before it (the decoder configuration's OBUs come first, then the item's, as libheif hands them
// to the decoder). A frame that keeps the sequence's size has the sequence header's maximum; a
// key or intra-only frame that overrides it is read as far as its own size. Anything else (a
// frame shown from an earlier one, layers, a header cut short) leaves the size unknown.
//
// Unknown is not damaged: the caller decodes such a picture alone to learn its size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora::imaging::heif {

struct PictureSize {
    uint64_t width = 0, height = 0;
    bool operator==(const PictureSize&) const = default;
};

// [SECTION] Bits -------------------------------------------------------------------------------

// Reads bits, most significant first, never past the end of its bytes: a read beyond it gives 0
// and marks the reader cut, which every caller asks before trusting a value.
class BitReader {
public:
    BitReader(const uint8_t* p, size_t n) : p_(p), bits_(uint64_t(n) * 8) {}

    uint64_t Bits(uint32_t n) {
        uint64_t v = 0;
        if (n > 64 || n > bits_ - at_) {
            cut_ = true;
            at_ = bits_;
            return 0;
        }
        for (uint32_t i = 0; i < n; ++i, ++at_)
            v = (v << 1) | ((p_[at_ / 8] >> (7 - at_ % 8)) & 1);
        return v;
    }
    bool Flag() { return Bits(1) != 0; }
    void Skip(uint64_t n) {
        if (n > bits_ - at_) {
            cut_ = true;
            at_ = bits_;
            return;
        }
        at_ += n;
    }
    // An unsigned Exp-Golomb code (HEVC ue(v)); more than 31 leading zeros is no value any field
    // here takes, and cuts the reader.
    uint64_t Golomb() {
        uint32_t zeros = 0;
        while (!cut_ && !Flag())
            if (++zeros > 31) cut_ = true;
        return cut_ ? 0 : (uint64_t(1) << zeros) - 1 + Bits(zeros);
    }
    // AV1's uvlc(): 32 leading zeros or more stand for 2^32 - 1.
    uint64_t Uvlc() {
        uint32_t zeros = 0;
        while (!cut_ && !Flag())
            ++zeros;
        if (cut_) return 0;
        if (zeros >= 32) return (uint64_t(1) << 32) - 1;
        return (uint64_t(1) << zeros) - 1 + Bits(zeros);
    }
    bool Cut() const { return cut_; }

private:
    const uint8_t* p_;
    uint64_t bits_;
    uint64_t at_ = 0;
    bool cut_ = false;
};

inline uint64_t BigEndian(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// [SECTION] HEVC -------------------------------------------------------------------------------

// A NAL unit's payload after its two-byte header, without the emulation prevention bytes (the
// 03 of each 00 00 03), at most cap bytes of it.
inline std::vector<uint8_t> Rbsp(const uint8_t* nal, size_t size, size_t cap) {
    std::vector<uint8_t> out;
    out.reserve(std::min(size, cap));
    uint32_t zeros = 0;
    for (size_t i = 2; i < size && out.size() < cap; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        out.push_back(nal[i]);
    }
    return out;
}

inline bool IsBaseLayerSps(const uint8_t* nal, size_t size) {
    return size >= 3 && ((nal[0] >> 1) & 63) == 33 && (((nal[0] & 1) << 5) | (nal[1] >> 3)) == 0;
}

// A sequence parameter set (NAL unit, header included): the coded picture's size, as the
// decoder allocates it, and the size it shows, less the conformance window (0 x 0 when the
// window leaves nothing). False when the set is cut short.
inline bool HevcSpsSizes(const uint8_t* nal, size_t size, PictureSize& coded, PictureSize& shown) {
    // Everything up to the conformance window lies in the first hundred bytes or so.
    const std::vector<uint8_t> rbsp = Rbsp(nal, size, 256);
    BitReader r(rbsp.data(), rbsp.size());
    r.Skip(4);  // the video parameter set's id
    const uint32_t subLayers = uint32_t(r.Bits(3));
    r.Skip(1);
    r.Skip(88 + 8);  // general profile, tier and level
    bool profile[8] = {}, level[8] = {};
    for (uint32_t i = 0; i < subLayers; ++i) {
        profile[i] = r.Flag();
        level[i] = r.Flag();
    }
    if (subLayers > 0) r.Skip(2 * (8 - subLayers));
    for (uint32_t i = 0; i < subLayers; ++i)
        r.Skip((profile[i] ? 88 : 0) + (level[i] ? 8 : 0));
    r.Golomb();  // the parameter set's id
    const uint64_t chroma = r.Golomb();
    const bool separatePlanes = chroma == 3 && r.Flag();
    coded.width = r.Golomb();
    coded.height = r.Golomb();
    uint64_t left = 0, right = 0, top = 0, bottom = 0;
    if (r.Flag()) {
        left = r.Golomb();
        right = r.Golomb();
        top = r.Golomb();
        bottom = r.Golomb();
    }
    if (r.Cut()) return false;
    // The window counts in chroma samples: two luma samples across for 4:2:0 and 4:2:2, two down
    // for 4:2:0; one for monochrome, 4:4:4 and separately coded planes.
    const uint64_t unitX = (chroma == 1 || chroma == 2) && !separatePlanes ? 2 : 1;
    const uint64_t unitY = chroma == 1 && !separatePlanes ? 2 : 1;
    const uint64_t cropX = unitX * (left + right), cropY = unitY * (top + bottom);
    shown = {};
    if (chroma <= 3 && cropX < coded.width && cropY < coded.height)
        shown = {coded.width - cropX, coded.height - cropY};
    return true;
}

// The size every base-layer sequence parameter set among the decoder configuration (hvcC
// payload) and the item's data says; false when there is none, one cannot be read, or two
// disagree.
inline bool HevcPictureSize(const uint8_t* config, size_t configSize, const uint8_t* data,
                            size_t dataSize, PictureSize& out) {
    bool any = false, agree = true;
    const auto each = [&](const uint8_t* nal, size_t len) {
        if (!IsBaseLayerSps(nal, len)) return;
        PictureSize coded, s;
        if (!HevcSpsSizes(nal, len, coded, s) || s.width == 0 || (any && !(s == out)))
            agree = false;
        out = s;
        any = true;
    };
    // The configuration: 22 bytes, the count of arrays, then per array its type and count and
    // per unit its 2-byte length.
    size_t at = 22;
    if (configSize > at) {
        const size_t arrays = config[at++];
        for (size_t a = 0; a < arrays && configSize - at >= 3; ++a) {
            const size_t count = size_t(BigEndian(config + at + 1, 2));
            at += 3;
            for (size_t n = 0; n < count && configSize - at >= 2; ++n) {
                const size_t len = size_t(BigEndian(config + at, 2));
                at += 2;
                if (len > configSize - at) break;
                each(config + at, len);
                at += len;
            }
        }
    }
    // The data up to the first picture's first slice: a set after it does not size that picture.
    for (size_t d = 0; dataSize - d > 4;) {
        const uint64_t len = BigEndian(data + d, 4);
        d += 4;
        if (len == 0 || len > dataSize - d || ((data[d] >> 1) & 63) < 32) break;
        each(data + d, size_t(len));
        d += size_t(len);
    }
    return any && agree;
}

// [SECTION] AV1 --------------------------------------------------------------------------------

// What the frame header's reading needs of a sequence header.
struct Av1Sequence {
    bool reduced = false;  // reduced_still_picture_header
    uint32_t widthBits = 0, heightBits = 0;
    uint64_t maxWidth = 0, maxHeight = 0;
    bool decoderModel = false, equalInterval = false;
    uint32_t bufferRemovalBits = 0, presentationBits = 0;
    uint32_t operatingPoints = 0;
    uint32_t idc[32] = {};
    bool modelForOp[32] = {};
    bool frameIds = false;
    uint32_t frameIdBits = 0;
    uint32_t forceScreenContent = 0, forceIntegerMv = 0;  // 2: chosen per frame
    bool orderHint = false;
    uint32_t orderHintBits = 0;
};

inline bool Av1ReadSequence(const uint8_t* p, size_t n, Av1Sequence& s) {
    BitReader r(p, n);
    s = {};
    r.Skip(3);  // profile
    r.Skip(1);  // still picture
    s.reduced = r.Flag();
    if (s.reduced) {
        s.operatingPoints = 1;
        r.Skip(5);  // level
    } else {
        uint32_t delayBits = 0;
        if (r.Flag()) {  // timing info
            r.Skip(64);
            s.equalInterval = r.Flag();
            if (s.equalInterval) r.Uvlc();
            s.decoderModel = r.Flag();
            if (s.decoderModel) {
                delayBits = uint32_t(r.Bits(5)) + 1;
                r.Skip(32);
                s.bufferRemovalBits = uint32_t(r.Bits(5)) + 1;
                s.presentationBits = uint32_t(r.Bits(5)) + 1;
            }
        }
        const bool initialDelay = r.Flag();
        s.operatingPoints = uint32_t(r.Bits(5)) + 1;
        for (uint32_t i = 0; i < s.operatingPoints; ++i) {
            s.idc[i] = uint32_t(r.Bits(12));
            if (r.Bits(5) > 7) r.Skip(1);  // level, tier
            if (s.decoderModel) {
                s.modelForOp[i] = r.Flag();
                if (s.modelForOp[i]) r.Skip(2 * uint64_t(delayBits) + 1);
            }
            if (initialDelay && r.Flag()) r.Skip(4);
        }
    }
    s.widthBits = uint32_t(r.Bits(4)) + 1;
    s.heightBits = uint32_t(r.Bits(4)) + 1;
    s.maxWidth = r.Bits(s.widthBits) + 1;
    s.maxHeight = r.Bits(s.heightBits) + 1;
    if (!s.reduced) {
        s.frameIds = r.Flag();
        if (s.frameIds) {
            const uint32_t delta = uint32_t(r.Bits(4)) + 2;
            s.frameIdBits = uint32_t(r.Bits(3)) + 1 + delta;
        }
    }
    r.Skip(3);  // 128 x 128 superblocks, filter intra, intra edge filter
    s.forceScreenContent = s.forceIntegerMv = 2;
    if (!s.reduced) {
        r.Skip(4);  // inter-intra, masked compound, warped motion, dual filter
        s.orderHint = r.Flag();
        if (s.orderHint) r.Skip(2);  // joint compound, reference frame motion vectors
        if (!r.Flag()) s.forceScreenContent = uint32_t(r.Bits(1));
        if (s.forceScreenContent > 0) {
            if (!r.Flag()) s.forceIntegerMv = uint32_t(r.Bits(1));
        } else {
            s.forceIntegerMv = 2;
        }
        if (s.orderHint) s.orderHintBits = uint32_t(r.Bits(3)) + 1;
    }
    return !r.Cut();
}

// The size of a frame from its header; false when it is not read here (see the file's head).
inline bool Av1FrameSize(const uint8_t* p, size_t n, const Av1Sequence& s, uint32_t temporalId,
                         uint32_t spatialId, PictureSize& out) {
    if (s.reduced) {
        out = {s.maxWidth, s.maxHeight};
        return true;
    }
    BitReader r(p, n);
    if (r.Flag()) return false;                 // shows an earlier frame
    const uint32_t type = uint32_t(r.Bits(2));  // 0 key, 1 inter, 2 intra only, 3 switch
    const bool intra = type == 0 || type == 2;
    const bool show = r.Flag();
    if (show && s.decoderModel && !s.equalInterval) r.Skip(s.presentationBits);
    if (!show) r.Skip(1);  // showable
    const bool errorResilient = (type == 3 || (type == 0 && show)) ? true : r.Flag();
    r.Skip(1);  // no CDF update
    const bool screenContent = s.forceScreenContent == 2 ? r.Flag() : s.forceScreenContent != 0;
    if (screenContent && s.forceIntegerMv == 2) r.Skip(1);
    if (s.frameIds) r.Skip(s.frameIdBits);
    const bool override = type == 3 ? true : r.Flag();
    if (r.Cut()) return false;
    if (!override) {
        out = {s.maxWidth, s.maxHeight};
        return true;
    }
    if (!intra) return false;
    r.Skip(s.orderHintBits);
    if (s.decoderModel && r.Flag()) {  // buffer removal times
        for (uint32_t i = 0; i < s.operatingPoints; ++i) {
            if (!s.modelForOp[i]) continue;
            const uint32_t idc = s.idc[i];
            if (idc == 0 || (((idc >> temporalId) & 1) && ((idc >> (spatialId + 8)) & 1)))
                r.Skip(s.bufferRemovalBits);
        }
    }
    const uint32_t refresh = type == 0 && show ? 0xFF : uint32_t(r.Bits(8));
    if (refresh != 0xFF && errorResilient && s.orderHint) r.Skip(8 * uint64_t(s.orderHintBits));
    out.width = r.Bits(s.widthBits) + 1;
    out.height = r.Bits(s.heightBits) + 1;
    return !r.Cut();
}

// The size of the first frame among the OBUs of the decoder configuration (av1C payload, its
// 4-byte header included) and of the item's data; false when it is not read here.
inline bool Av1PictureSize(const uint8_t* config, size_t configSize, const uint8_t* data,
                           size_t dataSize, PictureSize& out) {
    Av1Sequence seq;
    bool haveSeq = false;
    // 1: the size is read, 0: not yet, -1: it cannot be read here.
    const auto walk = [&](const uint8_t* p, size_t n) {
        for (size_t at = 0; at < n;) {
            const uint8_t head = p[at++];
            const uint32_t type = (head >> 3) & 15;
            const bool extension = (head >> 2) & 1, sized = (head >> 1) & 1;
            uint32_t temporalId = 0, spatialId = 0;
            if (head & 0x80) return -1;  // the forbidden bit
            if (extension) {
                if (at >= n) return -1;
                temporalId = p[at] >> 5;
                spatialId = (p[at] >> 3) & 3;
                ++at;
            }
            uint64_t len = n - at;
            if (sized) {
                len = 0;
                for (uint32_t i = 0;; ++i) {
                    if (i == 8 || at >= n) return -1;
                    len |= uint64_t(p[at] & 0x7F) << (7 * i);
                    if (!(p[at++] & 0x80)) break;
                }
            }
            // A frame's header is read from what there is of it (the caller may pass only the
            // start of a large tile); any other unit must be whole.
            const bool frame = type == 3 || type == 6;
            if (len > n - at && !frame) return -1;
            const uint8_t* obu = p + at;
            const size_t have = size_t(std::min<uint64_t>(len, n - at));
            at += have;
            if (type == 1) {
                if (!Av1ReadSequence(obu, have, seq)) return -1;
                haveSeq = true;
            } else if (frame) {  // a frame header, alone or with its tiles
                if (!haveSeq) return -1;
                // The decoder keeps to the first operating point: a frame outside it is dropped.
                const uint32_t idc = seq.idc[0];
                if (extension && idc != 0 &&
                    !(((idc >> temporalId) & 1) && ((idc >> (spatialId + 8)) & 1)))
                    continue;
                if (spatialId != 0) return -1;
                return Av1FrameSize(obu, have, seq, temporalId, spatialId, out) ? 1 : -1;
            }
        }
        return 0;
    };
    if (configSize > 4) {
        const int done = walk(config + 4, configSize - 4);
        if (done != 0) return done > 0;
    }
    return walk(data, dataSize) > 0;
}

}  // namespace lumora::imaging::heif
