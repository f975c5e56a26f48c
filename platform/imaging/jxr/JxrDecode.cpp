// The JPEG XR decode itself, on Debian's jxrlib: the heart of lumora-jxr-decode (HelperMain.cpp
// runs it locked down), and the in-process reference of the helper's benchmark.
//
// Reads the first frame of every pixel format jxrlib converts to 8-bit RGB, BGR, grey or
// RGBA, decoding 64 rows at a time into a band (so a 128-bit float picture never needs its whole
// size in its own format) and writing BGRA straight into the output the sink hands out (in the
// helper, the memory file the imaging layer maps: the pixels cross the process boundary without
// a copy). Premultiplied formats are delivered straight. The container's orientation is
// reported, not applied (the layer turns the picture as it turns every other format). The colour
// profile is handed over as stored; the descriptive tags (description, make, model, software,
// date, artist, copyright) and the EXIF directory are rebuilt into one TIFF-structured block for
// the info panel.
// A file that ends before its coded picture does is damaged.
// Limits: sides up to kMaxSide, and beyond 8.4 million pixels at least one byte of file per
// 1,024 pixels (kJxrPixelsPerByte below: a bound of how JPEG XR codes macroblocks, not a guess).
#include "imaging/jxr/JxrDecode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/Internal.h"

// jxrlib's headers define min and max as macros: after every standard header, and undone.
#include <JXRGlue.h>
#undef min
#undef max

namespace lumora::imaging::jxr {

namespace {

// [SECTION] Metadata block ---------------------------------------------------------------------

uint32_t Le16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t Le32(const uint8_t* p) {
    return Le16(p) | Le16(p + 2) << 16;
}

uint32_t TypeSize(uint32_t type) {
    static const uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < sizeof kSizes ? kSizes[type] : 0;
}

struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> data;  // count x the type's size
};

// A little-endian TIFF block built from entries: its directories, then their values.
class TiffBlock {
public:
    TiffBlock() : b_{'I', 'I', 42, 0, 0, 0, 0, 0} {}
    // Writes a directory and returns its offset.
    uint32_t Directory(std::vector<Entry> entries) {
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& c) { return a.tag < c.tag; });
        if (b_.size() & 1) b_.push_back(0);
        const size_t at = b_.size();
        b_.resize(at + 2 + 12 * entries.size() + 4);
        Put16(at, uint32_t(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const size_t field = at + 2 + 12 * i;
            Put16(field, e.tag);
            Put16(field + 2, e.type);
            Put32(field + 4, e.count);
            if (e.data.size() <= 4) {
                std::memcpy(&b_[field + 8], e.data.data(), e.data.size());
            } else {
                if (b_.size() & 1) b_.push_back(0);
                Put32(field + 8, uint32_t(b_.size()));
                b_.insert(b_.end(), e.data.begin(), e.data.end());
            }
        }
        return uint32_t(at);
    }
    void SetFirst(uint32_t offset) { Put32(4, offset); }
    std::vector<uint8_t>& Bytes() { return b_; }

private:
    void Put16(size_t at, uint32_t v) {
        b_[at] = uint8_t(v);
        b_[at + 1] = uint8_t(v >> 8);
    }
    void Put32(size_t at, uint32_t v) {
        Put16(at, v & 0xFFFF);
        Put16(at + 2, v >> 16);
    }
    std::vector<uint8_t> b_;
};

// The entries of a directory of the file (the EXIF directory the container points to), each
// value copied out of the file; pointers to further directories are left out.
std::vector<Entry> ReadDirectory(const uint8_t* file, size_t size, uint64_t at) {
    std::vector<Entry> out;
    if (at + 2 > size) return out;
    const uint32_t n = std::min<uint32_t>(Le16(file + at), 512);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t field = at + 2 + 12 * uint64_t(i);
        if (field + 12 > size) break;
        Entry e;
        e.tag = uint16_t(Le16(file + field));
        e.type = uint16_t(Le16(file + field + 2));
        e.count = Le32(file + field + 4);
        const uint64_t bytes = uint64_t(TypeSize(e.type)) * e.count;
        if (bytes == 0 || bytes > (1u << 20) || e.tag == 0xA005 || e.tag == 0x8769 ||
            e.tag == 0x8825)
            continue;
        const uint64_t from = bytes <= 4 ? field + 8 : Le32(file + field + 8);
        if (from + bytes > size) continue;
        e.data.assign(file + from, file + from + bytes);
        out.push_back(std::move(e));
    }
    return out;
}

Entry Text(uint16_t tag, const char* s) {
    const size_t n = strnlen(s, 65535);
    Entry e{tag, 2, uint32_t(n + 1), std::vector<uint8_t>(s, s + n)};
    e.data.push_back(0);
    return e;
}

std::vector<uint8_t> MetadataBlock(PKImageDecode* dec, const uint8_t* file, size_t size) {
    const DESCRIPTIVEMETADATA& d = dec->WMP.sDescMetadata;
    const std::pair<uint16_t, const DPKPROPVARIANT*> texts[] = {
        {270, &d.pvarImageDescription}, {271, &d.pvarCameraMake}, {272, &d.pvarCameraModel},
        {305, &d.pvarSoftware},         {306, &d.pvarDateTime},   {315, &d.pvarArtist},
        {33432, &d.pvarCopyright}};
    std::vector<Entry> first;
    for (const auto& [tag, v] : texts)
        if (v->vt == DPKVT_LPSTR && v->VT.pszVal) first.push_back(Text(tag, v->VT.pszVal));
    TiffBlock block;
    const uint32_t exifAt = dec->WMP.wmiDEMisc.uEXIFMetadataOffset;
    if (exifAt != 0) {
        std::vector<Entry> exif = ReadDirectory(file, size, exifAt);
        if (!exif.empty()) {
            const uint32_t at = block.Directory(std::move(exif));
            first.push_back(
                Entry{0x8769,
                      4,
                      1,
                      {uint8_t(at), uint8_t(at >> 8), uint8_t(at >> 16), uint8_t(at >> 24)}});
        }
    }
    if (first.empty()) return {};
    block.SetFirst(block.Directory(std::move(first)));
    if (block.Bytes().size() > kMaxBlockBytes) return {};
    return std::move(block.Bytes());
}

// [SECTION] Pixels -----------------------------------------------------------------------------

// The 8-bit layouts this program turns into BGRA itself; jxrlib converts every other format
// to one of them.
struct Target {
    const PKPixelFormatGUID* id;
    uint32_t bytes;
};
const Target kWithAlpha[] = {{&GUID_PKPixelFormat32bppBGRA, 4},  {&GUID_PKPixelFormat32bppRGBA, 4},
                             {&GUID_PKPixelFormat32bppPBGRA, 4}, {&GUID_PKPixelFormat32bppPRGBA, 4},
                             {&GUID_PKPixelFormat24bppBGR, 3},   {&GUID_PKPixelFormat24bppRGB, 3}};
const Target kOpaque[] = {{&GUID_PKPixelFormat24bppBGR, 3},  {&GUID_PKPixelFormat24bppRGB, 3},
                          {&GUID_PKPixelFormat32bppBGR, 4},  {&GUID_PKPixelFormat8bppGray, 1},
                          {&GUID_PKPixelFormat32bppBGRA, 4}, {&GUID_PKPixelFormat32bppRGBA, 4}};

bool Same(const PKPixelFormatGUID& a, const PKPixelFormatGUID* b) {
    return std::memcmp(&a, b, sizeof a) == 0;
}

uint8_t Straight(uint32_t c, uint32_t a) {
    return a == 0 ? 0 : uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
}

void RowToBgra(const PKPixelFormatGUID* f, const uint8_t* s, uint32_t w, uint8_t* d) {
    const bool rgb = Same(*f, &GUID_PKPixelFormat32bppRGBA) ||
                     Same(*f, &GUID_PKPixelFormat32bppPRGBA) ||
                     Same(*f, &GUID_PKPixelFormat24bppRGB);
    const int r = rgb ? 0 : 2, b = rgb ? 2 : 0;
    if (Same(*f, &GUID_PKPixelFormat8bppGray)) {
        for (uint32_t x = 0; x < w; ++x, d += 4)
            d[0] = d[1] = d[2] = s[x], d[3] = 255;
    } else if (Same(*f, &GUID_PKPixelFormat24bppBGR) || Same(*f, &GUID_PKPixelFormat24bppRGB)) {
        for (uint32_t x = 0; x < w; ++x, s += 3, d += 4)
            d[0] = s[b], d[1] = s[1], d[2] = s[r], d[3] = 255;
    } else if (Same(*f, &GUID_PKPixelFormat32bppPBGRA) || Same(*f, &GUID_PKPixelFormat32bppPRGBA)) {
        for (uint32_t x = 0; x < w; ++x, s += 4, d += 4) {
            const uint32_t a = s[3];
            d[0] = Straight(s[b], a), d[1] = Straight(s[1], a), d[2] = Straight(s[r], a);
            d[3] = uint8_t(a);
        }
    } else {
        const bool opaque = Same(*f, &GUID_PKPixelFormat32bppBGR);
        for (uint32_t x = 0; x < w; ++x, s += 4, d += 4)
            d[0] = s[b], d[1] = s[1], d[2] = s[r], d[3] = opaque ? 255 : s[3];
    }
}

// The EXIF orientation of the container's transformation (rotation first, then the flips).
int32_t ExifOrientation(ORIENTATION o) {
    static const int32_t kExif[] = {1, 4, 2, 3, 6, 7, 5, 8};
    return o >= O_NONE && o < O_MAX ? kExif[o] : 1;
}

// What one decode holds of jxrlib and memory, given back on every path (the benchmark decodes in
// its own process, again and again).
struct Owned {
    WMPStream* stream = nullptr;  // until the decoder owns it
    PKImageDecode* dec = nullptr;
    PKFormatConverter* convert = nullptr;
    void* band = nullptr;
    ~Owned() {
        std::free(band);
        if (convert) convert->Release(&convert);
        if (dec) dec->Release(&dec);
        if (stream) stream->Close(&stream);
    }
};

}  // namespace

// JPEG XR codes every 16 x 16 macroblock of every tile with its DC and coded-block patterns,
// however flat it is: jxrlib's encoder (the reference, and the system codec's origin) never
// writes less than about 3 bits a macroblock in any mode (a one-colour 4000 x 3000 picture takes
// 17 KB lossless at 1 bit a pixel, 17 KB grey-only and 23 KB in colour at its lowest quality),
// some 680 pixels a byte. A file claiming more than 1,024 pixels a byte cannot hold its picture:
// it is cut or forged, and refused before its planes are allocated. Unlike the JPEG XL, HEVC and
// AV1 modules, whose codings reach far beyond this on smooth pictures, this is a bound of the
// format. Pictures up to 8.4 million pixels may come from any file.
constexpr uint64_t kJxrFreePixels = uint64_t(1) << 23;
constexpr uint64_t kJxrPixelsPerByte = 1024;

int Decode(uint8_t* file, size_t size, bool metadataOnly, DecodeSink& sink) {
    Owned own;
    WMPStream* stream = nullptr;
    if (CreateWS_Memory(&stream, file, size) != WMP_errSuccess) return kExitDamaged;
    own.stream = stream;
    if (PKImageDecode_Create_WMP(&own.dec) != WMP_errSuccess) return kExitDamaged;
    PKImageDecode* dec = own.dec;
    if (dec->Initialize(dec, stream) != WMP_errSuccess) return kExitDamaged;
    dec->fStreamOwner = TRUE;
    own.stream = nullptr;

    // A file cut off before its coded picture ends: jxrlib would decode what is there and leave
    // the rest to chance. The alpha plane must start inside the file; its stated length is not
    // held to the file's, since jxrlib's own writer states it too long.
    const WmpDEMisc& parts = dec->WMP.wmiDEMisc;
    if (uint64_t(parts.uImageOffset) + parts.uImageByteCount > size ||
        (dec->WMP.bHasAlpha && parts.uAlphaOffset >= size))
        return kExitDamaged;

    const uint64_t w = dec->WMP.wmiI.cWidth, h = dec->WMP.wmiI.cHeight;
    if (w == 0 || h == 0) return kExitDamaged;
    if (w > kMaxSide || h > kMaxSide) return kExitTooLarge;
    if (w * h > kJxrFreePixels && w * h / kJxrPixelsPerByte > size) return kExitDamaged;

    PKPixelInfo pi{};
    pi.pGUIDPixFmt = &dec->guidPixFormat;
    if (PixelFormatLookup(&pi, LOOKUP_FORWARD) != WMP_errSuccess) return kExitUnsupported;
    const bool alpha = (pi.grBit & PK_pixfmtHasAlpha) != 0;

    // The decoder's own format and a way from it to one of ours, as the reference decoder sets
    // them up for its default output; the stored orientation is kept (reported below).
    const Target* target = nullptr;
    PKFormatConverter* convert = nullptr;
    const Target* list = alpha ? kWithAlpha : kOpaque;
    const size_t listSize = alpha ? std::size(kWithAlpha) : std::size(kOpaque);
    for (size_t i = 0; i < listSize && !target; ++i) {
        if (Same(dec->guidPixFormat, list[i].id)) {
            target = &list[i];
            break;
        }
        PKFormatConverter* c = nullptr;
        if (PKCodecFactory_CreateFormatConverter(&c) != WMP_errSuccess) return kExitDamaged;
        if (c->Initialize(c, dec, nullptr, *list[i].id) == WMP_errSuccess) {
            target = &list[i];
            convert = own.convert = c;
        } else {
            c->Release(&c);
        }
    }
    if (!target) return kExitUnsupported;

    const ORIENTATION stored = dec->WMP.wmiI.oOrientation;
    dec->WMP.wmiSCP.bfBitstreamFormat = SPATIAL;
    dec->WMP.wmiSCP.uAlphaMode = alpha ? 2 : 0;
    dec->WMP.wmiSCP.sbSubband = SB_ALL;
    dec->WMP.bIgnoreOverlap = FALSE;
    dec->WMP.wmiI.cfColorFormat = pi.cfColorFormat;
    dec->WMP.wmiI.bdBitDepth = pi.bdBitDepth;
    dec->WMP.wmiI.cBitsPerUnit = pi.cbitUnit;
    dec->WMP.wmiI.cThumbnailWidth = dec->WMP.wmiI.cWidth;
    dec->WMP.wmiI.cThumbnailHeight = dec->WMP.wmiI.cHeight;
    dec->WMP.wmiI.bSkipFlexbits = FALSE;
    dec->WMP.wmiI.cROILeftX = 0;
    dec->WMP.wmiI.cROITopY = 0;
    dec->WMP.wmiI.cROIWidth = w;
    dec->WMP.wmiI.cROIHeight = h;
    dec->WMP.wmiI.oOrientation = O_NONE;
    dec->WMP.wmiI.cPostProcStrength = 0;

    std::vector<uint8_t> icc;
    const uint64_t iccAt = dec->WMP.wmiDEMisc.uColorProfileOffset;
    const uint64_t iccSize = dec->WMP.wmiDEMisc.uColorProfileByteCount;
    if (iccAt && iccSize >= 128 && iccSize <= kMaxBlockBytes && iccAt + iccSize <= size)
        icc.assign(file + iccAt, file + iccAt + iccSize);
    const std::vector<uint8_t> exif = MetadataBlock(dec, file, size);

    Facts facts{};
    facts.magic = kFactsMagic;
    facts.width = uint32_t(w);
    facts.height = uint32_t(h);
    facts.orientation = ExifOrientation(stored);
    facts.alpha = alpha ? 1 : 0;
    facts.bits = int32_t(pi.uBitsPerSample ? pi.uBitsPerSample : 8);
    facts.iccSize = uint32_t(icc.size());
    facts.exifSize = uint32_t(exif.size());
    facts.pixelBytes = metadataOnly ? 0 : w * h * 4;
    if (!sink.Facts(facts)) return kExitUsage;

    const uint64_t total = facts.pixelBytes + icc.size() + exif.size();
    if (total == 0) return kExitOk;
    uint8_t* out = sink.Output(total);
    if (!out) return kExitUsage;
    std::memcpy(out + facts.pixelBytes, icc.data(), icc.size());
    std::memcpy(out + facts.pixelBytes + icc.size(), exif.data(), exif.size());
    if (metadataOnly) return kExitOk;

    // Bands of 64 rows (a multiple of the 16-row macroblock rows jxrlib decodes in sequence),
    // in the larger of the stored and the target layout, since jxrlib converts in place.
    constexpr uint32_t kBand = 64;
    const uint64_t storedRow = (w * pi.cbitUnit + 7) / 8;
    const uint64_t stride = (std::max<uint64_t>(storedRow, w * target->bytes) + 127) / 128 * 128;
    if (posix_memalign(&own.band, 128, stride * kBand) != 0) return kExitDamaged;
    auto* rows = static_cast<uint8_t*>(own.band);
    for (uint32_t y = 0; y < h; y += kBand) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kBand, h - y));
        const PKRect r{0, int32_t(y), int32_t(w), int32_t(n)};
        if (dec->Copy(dec, &r, rows, uint32_t(stride)) != WMP_errSuccess) return kExitDamaged;
        if (convert && convert->Convert(convert, &r, rows, uint32_t(stride)) != WMP_errSuccess)
            return kExitDamaged;
        for (uint32_t i = 0; i < n; ++i)
            RowToBgra(target->id, rows + i * stride, uint32_t(w), out + (y + i) * w * 4);
    }
    return kExitOk;
}

}  // namespace lumora::imaging::jxr
