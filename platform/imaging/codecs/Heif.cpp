// HEIF/HEIC and AVIF for the imaging layer, on libheif (HEVC through libde265, AV1 through
// Debian's AV1 decoders). Built into the module lumora_codec_heif.so.
//
// Reads the primary image. libheif applies the file's geometric transforms (clean aperture, irot
// rotation, imir mirroring) as it decodes and reports the turned size, so the frame carries no
// orientation of its own: an EXIF orientation in the file describes the stored picture and is
// never applied a second time. Colour: an embedded ICC profile becomes the frame's colour
// context; an nclx description whose primaries or transfer are not sRGB's becomes a profile made
// here with Little CMS (so the pipeline converts to sRGB as for any profile); BT.709, BT.601 and
// sRGB descriptions pass as sRGB. 10- and 12-bit pictures are reduced to 8 bits by libheif;
// alpha stored premultiplied (avifenc -p) is delivered straight, divided out here, at the
// stored depth when that is deeper than 8 bits. The EXIF item is handed out for the info panel.
// Limits: the layer's sides and pixels, for the primary picture and for every grid, overlay and
// HEVC picture size the file declares, libheif's own size limit set to the layer's side; no
// ratio of pixels to file bytes (a flat or smooth 12-megapixel picture takes a few KB). What a
// file states must be what it holds: no picture that the primary one is made of may state a
// larger size than its coded stream or canvas holds, or libheif would build a hollow canvas
// from the stated sizes (checked when the file is opened). A picture coded in a kind libheif
// lacks (JPEG, uncompressed or zlib samples, JPEG 2000, VVC) has no decoder, as the system
// answers without the codec extension.
//
// Sections: Errors (libheif's errors as the layer's), Colour (nclx descriptions as profiles),
// Declared sizes (the box reader: limits, grid and overlay coverage, stated against held sizes,
// a coded picture's lone file), Files (open, decode, EXIF, the module's table).
#include <lcms2.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "imaging/codecs/HeifStreams.h"
#include "imaging/codecs/ModuleSupport.h"

namespace lumora::imaging {

namespace {

// [SECTION] Errors -----------------------------------------------------------------------------

int32_t FromHeif(const heif_error& e, int32_t damaged) {
    switch (e.code) {
        case heif_error_Ok:
            return S_OK;
        case heif_error_Memory_allocation_error:
            return e.subcode == heif_suberror_Security_limit_exceeded
                       ? WINCODEC_ERR_IMAGESIZEOUTOFRANGE
                       : E_OUTOFMEMORY;
        case heif_error_Unsupported_filetype:
            return WINCODEC_ERR_COMPONENTNOTFOUND;
        case heif_error_Unsupported_feature:
            return e.subcode == heif_suberror_Unsupported_codec ? WINCODEC_ERR_COMPONENTNOTFOUND
                                                                : damaged;
        default:
            return damaged;
    }
}

// What a failed decode of a w x h picture means when memory may have run out. libheif names
// only its own allocations as memory errors: a decoder plugin whose allocation failed reports a
// plugin error, and a colour conversion whose planes could not be had reports the conversion as
// unsupported. Those failures are memory's when the room a decode of this picture takes is not
// there now that the failed decode has given its memory back; a damaged file fails the same way
// with room to spare. The room: the image and its RGB conversion (about 8 bytes a pixel, 16 at
// more than 8 bits, with alpha), as much again for the decoder's own pictures (dav1d keeps its
// output, its reference and its film-grain copy; libde265 its picture buffer), and for each of
// the decoder's threads (dav1d starts one per processor) its stack and working buffers. Measured
// with a 4000 x 3000 AVIF under `ulimit -v`: dav1d failed with 144 MB free, which half this sum
// (all a plain image count asked) called enough, and succeeded with about 250 MB.
uint64_t HeifDecodeBytes(uint32_t w, uint32_t h, bool deep, bool alpha) {
    const uint64_t perPixel = 2 * (uint64_t(deep ? 16 : 8) + (alpha ? 2 : 0));
    const uint64_t threads = std::clamp<uint64_t>(std::thread::hardware_concurrency(), 1, 64);
    return uint64_t(w) * h * perPixel + threads * (uint64_t(8) << 20) + (uint64_t(16) << 20);
}

// Under an address-space limit (`ulimit -v`) a decode starts only with its room there, and the
// decodes of the process take turns (gLimitedTurn). The decoders do not all survive a shortage
// met midway: libde265 waits for ever on a worker thread it could not start (libheif starts one
// and does not look whether it ran), so a thread that would not fit must be found short before
// the decode, as the memory sentence. Besides its own room a decode leaves kLimitedSpare for
// the window that shows it (its copy fitted to the screen, the texture, the driver compiling the
// shaders of the frame that draws it); without a limit the system's memory decides, as for any
// program.
constexpr uint64_t kLimitedSpare = uint64_t(128) << 20;
std::mutex gLimitedTurn;

int32_t FromHeifDecode(const heif_error& e, uint32_t w, uint32_t h, bool deep, bool alpha) {
    const bool mayBeMemory = e.code == heif_error_Decoder_plugin_error ||
                             (e.code == heif_error_Unsupported_feature &&
                              e.subcode == heif_suberror_Unsupported_color_conversion);
    if (mayBeMemory && !module::AddressSpaceFor(HeifDecodeBytes(w, h, deep, alpha)))
        return E_OUTOFMEMORY;
    return FromHeif(e, WINCODEC_ERR_BADIMAGE);
}

// [SECTION] Colour -----------------------------------------------------------------------------

// The transfer curves of an nclx description, as a table from coded value to linear light.
float Linear(heif_transfer_characteristics t, float v) {
    switch (t) {
        case heif_transfer_characteristic_linear:
            return v;
        case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
            return std::pow(v, 2.2f);
        case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
            return std::pow(v, 2.8f);
        case heif_transfer_characteristic_ITU_R_BT_2100_0_PQ: {
            // PQ to light, with diffuse white (203 cd/m2) at 1.0; brighter highlights clip.
            const float m1 = 0.1593017578125f, m2 = 78.84375f, c1 = 0.8359375f, c2 = 18.8515625f,
                        c3 = 18.6875f;
            const float p = std::pow(v, 1.0f / m2);
            const float l = std::pow(std::max(p - c1, 0.0f) / (c2 - c3 * p), 1.0f / m1);
            return std::min(l * 10000.0f / 203.0f, 1.0f);
        }
        case heif_transfer_characteristic_ITU_R_BT_2100_0_HLG: {
            // HLG to scene light, with the reference white (75 % signal) at 1.0.
            const float a = 0.17883277f, b = 0.28466892f, c = 0.55991073f;
            const float e = v <= 0.5f ? v * v / 3.0f : (std::exp((v - c) / a) + b) / 12.0f;
            const float white = (std::exp((0.75f - c) / a) + b) / 12.0f;
            return std::min(e / white, 1.0f);
        }
        default: {  // the sRGB curve stands in for the other camera curves
            return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
        }
    }
}

bool PassesAsSrgb(const heif_color_profile_nclx& n) {
    const bool primaries = n.color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                           n.color_primaries == heif_color_primaries_unspecified;
    switch (n.transfer_characteristics) {
        case heif_transfer_characteristic_ITU_R_BT_709_5:
        case heif_transfer_characteristic_unspecified:
        case heif_transfer_characteristic_ITU_R_BT_601_6:
        case heif_transfer_characteristic_IEC_61966_2_1:
        case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
        case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit:
            return primaries;
        default:
            return false;
    }
}

std::string NclxName(const heif_color_profile_nclx& n) {
    std::string name;
    switch (n.color_primaries) {
        case heif_color_primaries_ITU_R_BT_2020_2_and_2100_0:
            name = "BT.2020";
            break;
        case heif_color_primaries_SMPTE_EG_432_1:
            name = "Display P3";
            break;
        case heif_color_primaries_SMPTE_RP_431_2:
            name = "DCI-P3";
            break;
        case heif_color_primaries_ITU_R_BT_709_5:
        case heif_color_primaries_unspecified:
            name = "BT.709";
            break;
        default:
            name = "Primaries " + std::to_string(int(n.color_primaries));
            break;
    }
    switch (n.transfer_characteristics) {
        case heif_transfer_characteristic_ITU_R_BT_2100_0_PQ:
            return name + " PQ";
        case heif_transfer_characteristic_ITU_R_BT_2100_0_HLG:
            return name + " HLG";
        case heif_transfer_characteristic_linear:
            return name + " linear";
        default:
            return name;
    }
}

// An ICC profile for an nclx description that is not sRGB; empty when none can be made.
std::vector<uint8_t> ProfileOfNclx(const heif_color_profile_nclx& n) {
    const cmsCIExyY white{n.color_primary_white_x, n.color_primary_white_y, 1.0};
    const cmsCIExyYTRIPLE primaries{{n.color_primary_red_x, n.color_primary_red_y, 1.0},
                                    {n.color_primary_green_x, n.color_primary_green_y, 1.0},
                                    {n.color_primary_blue_x, n.color_primary_blue_y, 1.0}};
    if (!(white.y > 0 && primaries.Red.y > 0 && primaries.Green.y > 0 && primaries.Blue.y > 0))
        return {};
    constexpr int kEntries = 1024;
    std::vector<float> table(kEntries);
    for (int i = 0; i < kEntries; ++i)
        table[i] = Linear(n.transfer_characteristics, float(i) / (kEntries - 1));
    cmsToneCurve* curve = cmsBuildTabulatedToneCurveFloat(nullptr, kEntries, table.data());
    if (!curve) return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!p) return {};
    std::vector<uint8_t> out;
    if (cmsMLU* mlu = cmsMLUalloc(nullptr, 1)) {
        cmsMLUsetASCII(mlu, "en", "US", NclxName(n).c_str());
        cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
        cmsMLUfree(mlu);
    }
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(p, nullptr, &size) && size > 0) {
        out.resize(size);
        if (!cmsSaveProfileToMem(p, out.data(), &size)) out.clear();
    }
    cmsCloseProfile(p);
    return out;
}

// [SECTION] Declared sizes -----------------------------------------------------------------------

// The picture sizes a file declares beyond the primary picture's spatial extent. libheif
// allocates a grid or overlay canvas at the size its item data states, and libde265 a picture at
// the size its sequence parameter set states; neither need match the extent the handle reports,
// so a few hundred bytes can name a 65535 x 65535 grid over one small tile, or a 16 x 16 item
// whose HEVC stream asks for gigabytes. These sizes are read here, from the boxes and the
// parameter sets, before anything is decoded. Whatever cannot be followed is left to libheif,
// which then fails on it itself.
class Boxes {
public:
    Boxes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    enum class Parts { Pictures, NoDecoder, Broken };

    // Whether every item that a derived picture (grid, overlay, identity) is made of is a picture
    // item libheif knows. libheif 1.15 asserts on one that is not, which ends the process; a part
    // coded in a kind it lacks (JPEG tiles) is a picture this system has no decoder for.
    Parts PartsArePictures() const {
        Span meta, info, refs;
        if (!Find({0, size_}, "meta", meta) || meta.end - meta.at < 4) return Parts::Pictures;
        meta.at += 4;
        if (!Find(meta, "iinf", info) || !Find(meta, "iref", refs)) return Parts::Pictures;
        const auto items = Items(info);
        Parts verdict = Parts::Pictures;
        auto check = [&](uint64_t id) {
            for (const auto& [item, type] : items)
                if (item == id) {
                    if (type == "hvc1" || type == "av01" || type == "grid" || type == "iden" ||
                        type == "iovl")
                        return;
                    if (IsUndecodableKind(type)) {
                        verdict = std::max(verdict, Parts::NoDecoder);
                        return;
                    }
                }
            verdict = Parts::Broken;
        };
        // The references follow one another as libheif 1.15 reads them: each one's header, the
        // item it starts from, a count and that many items, whatever size its header states.
        uint64_t vf = 0;
        if (!Read(refs, 4, vf)) return Parts::Pictures;
        const size_t idSize = (vf >> 24) == 0 ? 2 : 4;
        for (uint64_t size = 0, type = 0, from = 0, count = 0;
             Read(refs, 4, size) && Read(refs, 4, type);) {
            if (size == 1 && !Read(refs, 8, size)) break;
            if (!Read(refs, idSize, from) || !Read(refs, 2, count)) break;
            for (uint64_t i = 0, to = 0; i < count && Read(refs, idSize, to); ++i)
                if (type == 0x64696D67) check(to);  // 'dimg'
        }
        return verdict;
    }

    // Whether every grid and overlay of the file is covered by the pictures it is made of.
    // libheif allocates the canvas a derived item's data declares, pastes its parts in and
    // leaves the rest blank: a few hundred bytes naming a 16384 x 16384 canvas over one 256 x
    // 256 tile take gigabytes and give a black picture. A grid must have one reference for each
    // of its rows x columns cells, and its tiles (each at the size its spatial extent states)
    // must reach the canvas's right edge on every row and its bottom edge in every column. An
    // overlay may show its background between its pictures, but the pictures placed at their
    // offsets must reach every edge of its canvas. What cannot be read here is left to libheif,
    // which fails on it itself.
    bool DerivedAreCovered() const {
        Span meta, info, location, refs, idat;
        if (!Find({0, size_}, "meta", meta) || meta.end - meta.at < 4) return true;
        meta.at += 4;
        if (!Find(meta, "iinf", info) || !Find(meta, "iloc", location)) return true;
        const bool haveRefs = Find(meta, "iref", refs);  // without it, no item has parts
        idat = Find(meta, "idat", idat) ? Span{idat.at, size_} : Span{};
        const std::vector<std::pair<uint32_t, std::string>> items = Items(info);
        Extents extents;
        std::map<uint64_t, std::vector<uint64_t>> dimgs;
        Places places;
        bool read = false;
        for (const auto& [id, type] : items) {
            const bool grid = type == "grid";
            if (!grid && type != "iovl") continue;
            if (!read) {
                extents = ItemExtents(meta, items);
                if (haveRefs) dimgs = Dimgs(refs);
                places = PlacesOf(location);
                read = true;
            }
            const auto found = dimgs.find(id);
            const std::vector<uint64_t> none;
            const std::vector<uint64_t>& parts = found == dimgs.end() ? none : found->second;
            // The data's header (up to 20 bytes) and, for an overlay, two offsets of at most 4
            // bytes each per part.
            const std::vector<uint8_t> d =
                ItemData(places, id, idat, 20 + 8 * std::max<size_t>(parts.size(), 1));
            if (d.size() < 2) continue;
            const size_t side = (d[1] & 1) ? 4 : 2;
            if (grid ? !GridCovered(d, side, parts, extents)
                     : !OverlayCovered(d, side, parts, extents))
                return false;
        }
        return true;
    }

    // Whether the primary item is a picture coded in a kind libheif 1.15 has no decoder for
    // (JPEG, uncompressed or zlib-compressed samples, JPEG 2000, VVC, AVC): libheif counts most
    // such items as no pictures at all and answers as if the file named a missing item; a VVC
    // item it opens, and then fails to decode.
    bool PrimaryHasNoDecoder() const {
        Span meta, info;
        uint64_t id = 0;
        if (!Primary(meta, id, info)) return false;
        for (const auto& [item, type] : Items(info))
            if (item == id) return IsUndecodableKind(type);
        return false;
    }

    // Width and height of each grid and overlay canvas and of each HEVC parameter set, in the
    // decoder configurations and in the coded items' own data.
    std::vector<std::pair<uint64_t, uint64_t>> DeclaredSizes() const {
        std::vector<std::pair<uint64_t, uint64_t>> sizes;
        Span meta;
        if (!Find({0, size_}, "meta", meta) || meta.end - meta.at < 4) return sizes;
        meta.at += 4;  // version and flags
        Span info, location, idat, properties, container;
        if (Find(meta, "iprp", container) && Find(container, "ipco", properties))
            for (Span config; Find(properties, "hvcC", config); properties.at = config.end)
                ConfigSizes(config, sizes);
        if (!Find(meta, "iinf", info) || !Find(meta, "iloc", location)) return sizes;
        // libheif reads an item placed in the idat box from the box's start on, and does not
        // stop at the box's end: so neither does this.
        idat = Find(meta, "idat", idat) ? Span{idat.at, size_} : Span{};
        const Places places = PlacesOf(location);
        for (const auto& [id, type] : Items(info)) {
            if (type == "hvc1") {
                const std::vector<uint8_t> d = ItemData(places, id, idat, size_);
                StreamSizes(d.data(), d.size(), 4, sizes);
                continue;
            }
            uint64_t w = 0, h = 0;
            if (Canvas(places, id, type, idat, w, h)) sizes.push_back({w, h});
        }
        return sizes;
    }

    // The canvas the primary item's own data declares, when it is a grid or an overlay.
    bool PrimaryCanvas(uint64_t& w, uint64_t& h) const {
        Span meta, info, location, idat;
        uint64_t id = 0;
        if (!Primary(meta, id, info) || !Find(meta, "iloc", location)) return false;
        idat = Find(meta, "idat", idat) ? Span{idat.at, size_} : Span{};
        for (const auto& [item, type] : Items(info))
            if (item == id) return Canvas(PlacesOf(location), item, type, idat, w, h);
        return false;
    }

    // Whether every picture the primary picture is made of states the size its data holds: the
    // primary item, the parts of its grids, overlays and identity items at any depth, and the
    // alpha planes of all of them. libheif sizes a canvas by the spatial extents of its parts
    // and pastes what their decoders return, so a tile of 64 x 64 that states 8192 x 8192 makes
    // four of them pass for a 16384 x 16384 picture; libheif also takes the last of several
    // extents where this reader took the first. So no extent property of an item may state more
    // than it holds: a coded picture the size its stream's headers give (HeifStreams.h), a grid
    // or overlay its canvas, an identity item its source's. A coded picture whose headers do not
    // tell its size is listed in `unread`, to be decoded alone and its size passed in `learnt`.
    bool PicturesHoldTheirSizes(const std::map<uint64_t, heif::PictureSize>& learnt,
                                std::vector<uint64_t>& unread) const {
        Span meta, info, location, refs, idat;
        uint64_t id = 0;
        if (!Primary(meta, id, info) || !Find(meta, "iloc", location)) return true;
        idat = Find(meta, "idat", idat) ? Span{idat.at, size_} : Span{};
        const std::map<uint64_t, Picture> pictures = PicturesOf(meta, Items(info));
        const Places places = PlacesOf(location);
        std::map<uint64_t, std::vector<uint64_t>> dimgs;
        std::multimap<uint64_t, uint64_t> auxOf;  // master -> its auxiliary items
        if (Find(meta, "iref", refs)) {
            dimgs = Dimgs(refs);
            auxOf = Auxiliaries(refs);
        }
        // The pictures a decode of the primary one reaches. A file names at most a few thousand
        // tiles; the bound only keeps a looping or endless chain of references finite.
        std::vector<uint64_t> todo{id}, used;
        std::set<uint64_t> seen;
        while (!todo.empty() && used.size() < 65536) {
            const uint64_t at = todo.back();
            todo.pop_back();
            if (!seen.insert(at).second) continue;
            used.push_back(at);
            if (const auto d = dimgs.find(at); d != dimgs.end())
                todo.insert(todo.end(), d->second.begin(), d->second.end());
            for (auto [a, end] = auxOf.equal_range(at); a != end; ++a) {
                const auto p = pictures.find(a->second);
                if (p != pictures.end() && p->second.alpha) todo.push_back(a->second);
            }
        }
        for (const uint64_t item : used) {
            const auto p = pictures.find(item);
            if (p == pictures.end() || p->second.extents.empty()) continue;
            heif::PictureSize held;
            switch (Held(item, pictures, dimgs, places, idat, learnt, 0, held)) {
                case Holding::Known:
                    break;
                case Holding::Unread:
                    unread.push_back(item);
                    continue;
                case Holding::Unknown:
                    continue;
                case Holding::Nothing:
                    return false;
            }
            // A picture may state less than it holds: libheif crops what a tile holds beyond
            // its cell at the canvas's edge (and a hand-made grid may state a tile's cropped
            // size). libheif 1.15 itself writes a rotated grid's extent turned.
            const bool derived = p->second.type != "hvc1" && p->second.type != "av01";
            for (const heif::PictureSize& e : p->second.extents)
                if (!(e.width <= held.width && e.height <= held.height) &&
                    !(derived && e.width <= held.height && e.height <= held.width))
                    return false;
        }
        return true;
    }

    // For each of the coded items, a HEIF file of it alone (its decoder configuration, a spatial
    // extent, its data) for libheif to decode; empty for an item that is no coded picture.
    std::vector<std::vector<uint8_t>> LoneFiles(const std::vector<uint64_t>& ids) const {
        std::vector<std::vector<uint8_t>> out(ids.size());
        Span meta, info, location, idat;
        if (!Find({0, size_}, "meta", meta) || meta.end - meta.at < 4) return out;
        meta.at += 4;
        if (!Find(meta, "iinf", info) || !Find(meta, "iloc", location)) return out;
        idat = Find(meta, "idat", idat) ? Span{idat.at, size_} : Span{};
        const std::map<uint64_t, Picture> pictures = PicturesOf(meta, Items(info));
        const Places places = PlacesOf(location);
        for (size_t i = 0; i < ids.size(); ++i)
            out[i] = LoneFile(pictures, places, idat, ids[i]);
        return out;
    }

private:
    struct Span {
        size_t at = 0, end = 0;
    };

    // The meta box's payload (past its version and flags), the primary item's id and the item
    // information box; false when the file lacks one of them.
    bool Primary(Span& meta, uint64_t& id, Span& info) const {
        Span primary;
        uint64_t vf = 0;
        if (!Find({0, size_}, "meta", meta) || meta.end - meta.at < 4) return false;
        meta.at += 4;
        return Find(meta, "pitm", primary) && Read(primary, 4, vf) &&
               Read(primary, (vf >> 24) == 0 ? 2 : 4, id) && Find(meta, "iinf", info);
    }

    // Each item's extents: (method, base, offset, length) of its first entry in the item location
    // box, as libheif reads it, all found in one walk of the box, so that a file of thousands of
    // tiles is not walked once for each of them.
    struct Extent {
        uint64_t method, base, offset, length;
    };
    using Places = std::map<uint64_t, std::vector<Extent>>;

    static bool IsUndecodableKind(const std::string& type) {
        for (const char* kind : {"jpeg", "unci", "j2k1", "vvc1", "avc1", "evc1"})
            if (type == kind) return true;
        return false;
    }

    static uint64_t Be(const uint8_t* p, size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v = (v << 8) | p[i];
        return v;
    }

    // The next n bytes of the span (at most 8) as a big-endian number.
    bool Read(Span& s, size_t n, uint64_t& v) const {
        if (n > 8 || s.at > s.end || s.end - s.at < n) return false;
        v = Be(data_ + s.at, n);
        s.at += n;
        return true;
    }

    // The payload of the first box of the type in the span.
    bool Find(Span s, const char* type, Span& payload) const {
        for (size_t at = s.at; at < s.end && s.end - at >= 8;) {
            uint64_t len = Be(data_ + at, 4);
            size_t head = 8;
            if (len == 1) {
                if (s.end - at < 16) return false;
                len = Be(data_ + at + 8, 8);
                head = 16;
            } else if (len == 0) {
                len = s.end - at;
            }
            if (len < head || len > s.end - at) return false;
            if (std::memcmp(data_ + at + 4, type, 4) == 0) {
                payload = {at + head, at + size_t(len)};
                return true;
            }
            at += size_t(len);
        }
        return false;
    }

    // The parameter sets of an HEVC decoder configuration.
    void ConfigSizes(Span c, std::vector<std::pair<uint64_t, uint64_t>>& sizes) const {
        uint64_t arrays = 0;
        c.at += 22;
        if (!Read(c, 1, arrays)) return;
        for (uint64_t a = 0; a < arrays; ++a) {
            uint64_t type = 0, count = 0;
            if (!Read(c, 1, type) || !Read(c, 2, count)) return;
            for (uint64_t n = 0; n < count; ++n) {
                uint64_t len = 0;
                if (!Read(c, 2, len) || c.end - c.at < len) return;
                NalSize(data_ + c.at, size_t(len), sizes);
                c.at += size_t(len);
            }
        }
    }

    // The parameter sets among a coded item's NAL units, each behind its length.
    static void StreamSizes(const uint8_t* p, size_t size, size_t lengthBytes,
                            std::vector<std::pair<uint64_t, uint64_t>>& sizes) {
        for (size_t at = 0; size - at > lengthBytes;) {
            const uint64_t len = Be(p + at, lengthBytes);
            at += lengthBytes;
            if (len > size - at) return;
            NalSize(p + at, size_t(len), sizes);
            at += size_t(len);
        }
    }

    static void NalSize(const uint8_t* nal, size_t len,
                        std::vector<std::pair<uint64_t, uint64_t>>& sizes) {
        heif::PictureSize coded, shown;
        if (len >= 3 && ((nal[0] >> 1) & 63) == 33 && heif::HevcSpsSizes(nal, len, coded, shown))
            sizes.push_back({coded.width, coded.height});
    }

    // Each item's size as its first spatial extent property states it; an item without one is
    // not in the map.
    using Extents = std::map<uint64_t, std::pair<uint64_t, uint64_t>>;
    static std::pair<uint64_t, uint64_t> SizeOf(const Extents& extents, uint64_t id) {
        const auto it = extents.find(id);
        return it == extents.end() ? std::pair<uint64_t, uint64_t>{0, 0} : it->second;
    }

    Extents ItemExtents(Span meta,
                        const std::vector<std::pair<uint32_t, std::string>>& items) const {
        Extents out;
        for (const auto& [id, picture] : PicturesOf(meta, items))
            if (!picture.extents.empty())  // the first one counts
                out.emplace(id, std::pair<uint64_t, uint64_t>{picture.extents.front().width,
                                                              picture.extents.front().height});
        return out;
    }

    // What this reader needs of a picture item: its type, every spatial extent its properties
    // state, its decoder configuration (hvcC or av1C) and whether it is an alpha plane.
    struct Picture {
        std::string type;
        std::vector<heif::PictureSize> extents;
        Span config, configBox;  // the payload, and the whole box
        bool alpha = false;
    };

    std::map<uint64_t, Picture> PicturesOf(
        Span meta, const std::vector<std::pair<uint32_t, std::string>>& items) const {
        std::map<uint64_t, Picture> out;
        for (const auto& [id, type] : items)
            out[id].type = type;
        Span container, properties, associations;
        if (!Find(meta, "iprp", container) || !Find(container, "ipco", properties) ||
            !Find(container, "ipma", associations))
            return out;
        // The properties by their place (counted from 1): the whole box and its payload.
        std::vector<std::pair<Span, Span>> boxes(1);
        for (size_t at = properties.at; at < properties.end && properties.end - at >= 8;) {
            const uint64_t len = Be(data_ + at, 4);
            if (len < 8 || len > properties.end - at) break;
            boxes.push_back({{at, at + size_t(len)}, {at + 8, at + size_t(len)}});
            at += size_t(len);
        }
        uint64_t vf = 0, entries = 0;
        if (!Read(associations, 4, vf) || !Read(associations, 4, entries)) return out;
        const size_t idSize = (vf >> 24) < 1 ? 2 : 4, indexSize = (vf & 1) ? 2 : 1;
        for (uint64_t e = 0; e < entries; ++e) {
            uint64_t id = 0, n = 0;
            if (!Read(associations, idSize, id) || !Read(associations, 1, n)) break;
            const auto item = out.find(id);
            for (uint64_t k = 0, index = 0; k < n; ++k) {
                if (!Read(associations, indexSize, index)) return out;
                index &= indexSize == 2 ? 0x7FFF : 0x7F;
                if (item == out.end() || index == 0 || index >= boxes.size()) continue;
                Picture& p = item->second;
                const auto [whole, payload] = boxes[index];
                const char* type = reinterpret_cast<const char*>(data_ + whole.at + 4);
                Span body = payload;
                uint64_t bodyVf = 0, w = 0, h = 0;
                if (std::memcmp(type, "ispe", 4) == 0) {
                    if (Read(body, 4, bodyVf) && Read(body, 4, w) && Read(body, 4, h))
                        p.extents.push_back({w, h});
                } else if (std::memcmp(type, "hvcC", 4) == 0 || std::memcmp(type, "av1C", 4) == 0) {
                    if (p.configBox.end == 0) {
                        p.config = payload;
                        p.configBox = whole;
                    }
                } else if (std::memcmp(type, "auxC", 4) == 0 && Read(body, 4, bodyVf)) {
                    const std::string urn(reinterpret_cast<const char*>(data_ + body.at),
                                          strnlen(reinterpret_cast<const char*>(data_ + body.at),
                                                  body.end - body.at));
                    p.alpha = urn == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha" ||
                              urn == "urn:mpeg:hevc:2015:auxid:1" ||
                              urn == "urn:mpeg:avc:2015:auxid:1";
                }
            }
        }
        return out;
    }

    // Where the size an item holds comes from: read here, to be learnt by decoding the coded
    // item alone, or not this reader's to judge (libheif fails on it itself). Nothing: a grid or
    // overlay without the data that gives its canvas, or an identity item without a source,
    // which libheif only finds out when it decodes them; the frame it reports for them is its
    // spatial extent alone, which the caller would allocate first.
    enum class Holding { Known, Unread, Unknown, Nothing };

    Holding Held(uint64_t id, const std::map<uint64_t, Picture>& pictures,
                 const std::map<uint64_t, std::vector<uint64_t>>& dimgs, const Places& places,
                 Span idat, const std::map<uint64_t, heif::PictureSize>& learnt, int depth,
                 heif::PictureSize& held) const {
        const auto p = pictures.find(id);
        if (p == pictures.end() || depth > 16) return Holding::Unknown;
        const std::string& type = p->second.type;
        if (type == "hvc1" || type == "av01") {
            if (const auto l = learnt.find(id); l != learnt.end()) {
                held = l->second;
                return Holding::Known;
            }
            // The headers lie at the data's start: a tile's slices need not be read for them.
            const std::vector<uint8_t> d = ItemData(places, id, idat, 64 << 10);
            const Span c = p->second.config;
            const uint8_t* config = data_ + c.at;
            const size_t configSize = c.end > c.at ? c.end - c.at : 0;
            const bool read =
                type == "hvc1" ? heif::HevcPictureSize(config, configSize, d.data(), d.size(), held)
                               : heif::Av1PictureSize(config, configSize, d.data(), d.size(), held);
            return read ? Holding::Known : Holding::Unread;
        }
        if (type == "grid" || type == "iovl") {
            uint64_t w = 0, h = 0;
            if (!Canvas(places, id, type, idat, w, h)) return Holding::Nothing;
            held = {w, h};
            return Holding::Known;
        }
        if (type == "iden") {
            const auto d = dimgs.find(id);
            if (d == dimgs.end() || d->second.empty()) return Holding::Nothing;
            // A source still to be decoded alone is listed for itself (the walk reaches it too);
            // this item is judged once its size is learnt.
            const Holding source =
                Held(d->second.front(), pictures, dimgs, places, idat, learnt, depth + 1, held);
            return source == Holding::Unread ? Holding::Unknown : source;
        }
        return Holding::Unknown;
    }

    // The references of an item reference box, as libheif 1.15 reads them: one after another,
    // each its header, the item it starts from, a count and that many items, whatever size its
    // header states. `each`(type, from, items) is called for every reference, with the items it
    // names (those the box holds).
    template <class Each>
    void EachReference(Span refs, Each each) const {
        uint64_t vf = 0;
        if (!Read(refs, 4, vf)) return;
        const size_t idSize = (vf >> 24) == 0 ? 2 : 4;
        for (uint64_t size = 0, type = 0, from = 0, count = 0;
             Read(refs, 4, size) && Read(refs, 4, type);) {
            if (size == 1 && !Read(refs, 8, size)) break;
            if (!Read(refs, idSize, from) || !Read(refs, 2, count)) break;
            std::vector<uint64_t> items;
            for (uint64_t i = 0, id = 0; i < count && Read(refs, idSize, id); ++i)
                items.push_back(id);
            each(type, from, items);
        }
    }

    // The master of each auxiliary item (its 'auxl' reference), master first.
    std::multimap<uint64_t, uint64_t> Auxiliaries(Span refs) const {
        std::multimap<uint64_t, uint64_t> out;
        EachReference(refs, [&](uint64_t type, uint64_t from, const std::vector<uint64_t>& items) {
            if (type == 0x6175786C)  // 'auxl'
                for (const uint64_t id : items)
                    out.emplace(id, from);
        });
        return out;
    }

    // The items each item's first 'dimg' reference names.
    std::map<uint64_t, std::vector<uint64_t>> Dimgs(Span refs) const {
        std::map<uint64_t, std::vector<uint64_t>> out;
        EachReference(refs, [&](uint64_t type, uint64_t from, const std::vector<uint64_t>& items) {
            if (type == 0x64696D67 && out.find(from) == out.end()) out[from] = items;  // 'dimg'
        });
        return out;
    }

    // grid data: version, flags, rows - 1, columns - 1, the canvas.
    static bool GridCovered(const std::vector<uint8_t>& d, size_t side,
                            const std::vector<uint64_t>& parts, const Extents& extents) {
        if (d.size() < 4 + 2 * side) return true;
        const uint64_t rows = uint64_t(d[2]) + 1, columns = uint64_t(d[3]) + 1;
        const uint64_t w = Be(&d[4], side), h = Be(&d[4 + side], side);
        if (parts.size() != rows * columns) return false;
        for (uint64_t r = 0; r < rows; ++r) {
            uint64_t across = 0;
            for (uint64_t c = 0; c < columns; ++c)
                across += SizeOf(extents, parts[r * columns + c]).first;
            if (across < w) return false;
        }
        for (uint64_t c = 0; c < columns; ++c) {
            uint64_t down = 0;
            for (uint64_t r = 0; r < rows; ++r)
                down += SizeOf(extents, parts[r * columns + c]).second;
            if (down < h) return false;
        }
        return true;
    }

    // iovl data: version, flags, four fill values of 16 bits, the canvas, then each part's
    // horizontal and vertical offset (signed), all of `side` bytes.
    static bool OverlayCovered(const std::vector<uint8_t>& d, size_t side,
                               const std::vector<uint64_t>& parts, const Extents& extents) {
        const size_t head = 10 + 2 * side;
        if (d.size() < head + parts.size() * 2 * side) return true;
        const int64_t w = int64_t(Be(&d[10], side)), h = int64_t(Be(&d[10 + side], side));
        const auto offset = [&](size_t at) {
            const uint64_t v = Be(&d[at], side);
            return side == 4 ? int64_t(int32_t(uint32_t(v))) : int64_t(int16_t(uint16_t(v)));
        };
        int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
        for (size_t i = 0; i < parts.size(); ++i) {
            const auto [pw, ph] = SizeOf(extents, parts[i]);
            if (pw == 0 || ph == 0) continue;
            const int64_t x = offset(head + i * 2 * side), y = offset(head + i * 2 * side + side);
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x + int64_t(pw));
            bottom = std::max(bottom, y + int64_t(ph));
        }
        // An overlay of no pictures covers nothing (left stays beyond any canvas).
        return left <= 0 && top <= 0 && right >= w && bottom >= h;
    }

    // grid: version, flags, rows - 1, columns - 1, the canvas; iovl: version, flags, four fill
    // values, the canvas. Flag 1: the canvas sides take 32 bits, else 16.
    bool Canvas(const Places& places, uint64_t id, const std::string& type, Span idat, uint64_t& w,
                uint64_t& h) const {
        const bool grid = type == "grid";
        if (!grid && type != "iovl") return false;
        const std::vector<uint8_t> head = ItemData(places, id, idat, 20);
        if (head.size() < 2) return false;
        const size_t side = (head[1] & 1) ? 4 : 2;
        const size_t pos = grid ? 4 : 10;
        if (head.size() < pos + 2 * side) return false;
        w = Be(&head[pos], side);
        h = Be(&head[pos + side], side);
        return true;
    }

    // Each item's id and type, from the item information box: every entry in it, whatever count
    // it states, as libheif reads them.
    std::vector<std::pair<uint32_t, std::string>> Items(Span info) const {
        std::vector<std::pair<uint32_t, std::string>> items;
        uint64_t vf = 0, count = 0;
        if (!Read(info, 4, vf) || !Read(info, (vf >> 24) == 0 ? 2 : 4, count)) return items;
        for (Span entry; Find(info, "infe", entry);) {
            info.at = entry.end;
            uint64_t evf = 0, id = 0, protection = 0;
            if (!Read(entry, 4, evf) || (evf >> 24) < 2) continue;  // older entries name no type
            if (!Read(entry, (evf >> 24) == 2 ? 2 : 4, id) || !Read(entry, 2, protection) ||
                entry.end - entry.at < 4)
                continue;
            items.push_back(
                {uint32_t(id), std::string(reinterpret_cast<const char*>(data_ + entry.at), 4)});
        }
        return items;
    }

    // Calls each(id, method, base, offset, length) for every extent of the item location box, in
    // order, as libheif 1.15 reads the box; each returns false to stop the walk. False when the
    // box ends early or has a version libheif does not read.
    template <class Each>
    bool ForEachExtent(Span loc, Each&& each) const {
        uint64_t vf = 0, sizes = 0, sizes2 = 0, count = 0;
        if (!Read(loc, 4, vf) || !Read(loc, 1, sizes) || !Read(loc, 1, sizes2)) return false;
        const uint64_t version = vf >> 24;
        // libheif reads a field of 4 or 8 bytes and skips any other size as if it were 0.
        auto field = [](uint64_t n) { return n == 4 || n == 8 ? size_t(n) : size_t(0); };
        const size_t offsetSize = field(sizes >> 4), lengthSize = field(sizes & 15);
        const size_t baseSize = field(sizes2 >> 4);
        const size_t indexSize = version >= 1 ? field(sizes2 & 15) : 0;
        const size_t idSize = version < 2 ? 2 : 4;
        if (version > 2 || !Read(loc, idSize, count)) return false;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t id = 0, method = 0, ref = 0, base = 0, extents = 0;
            if (!Read(loc, idSize, id) || (version >= 1 && !Read(loc, 2, method)) ||
                !Read(loc, 2, ref) || !Read(loc, baseSize, base) || !Read(loc, 2, extents))
                return false;
            for (uint64_t x = 0; x < extents; ++x) {
                uint64_t index = 0, offset = 0, length = 0;
                if (!Read(loc, indexSize, index) || !Read(loc, offsetSize, offset) ||
                    !Read(loc, lengthSize, length))
                    return false;
                if (!each(id, method & 15, base, offset, length)) return true;
            }
        }
        return true;
    }

    // Finds every item's extents in one walk of the item location box (Places).
    Places PlacesOf(Span loc) const {
        Places out;
        std::vector<Extent>* run = nullptr;
        uint64_t last = 0;
        bool started = false;
        ForEachExtent(loc, [&](uint64_t id, uint64_t method, uint64_t base, uint64_t offset,
                               uint64_t length) {
            if (!started || id != last) {
                started = true;
                last = id;
                const auto [it, fresh] = out.try_emplace(id);
                run = fresh ? &it->second : nullptr;  // a later entry of an item is not read
            }
            if (run) run->push_back({method, base, offset, length});
            return true;
        });
        return out;
    }

    // Up to cap bytes of an item's data, from the file or the idat box as the item location box
    // places them; up to the first extent that lies outside them.
    std::vector<uint8_t> ItemData(const Places& places, uint64_t want, Span idat,
                                  size_t cap) const {
        std::vector<uint8_t> out;
        const auto found = places.find(want);
        if (found == places.end()) return out;
        for (const Extent& e : found->second) {
            if (out.size() == cap) break;
            const Span from = e.method == 1 ? idat : Span{0, size_};
            const uint64_t room = from.end - from.at;
            if (e.method > 1 || e.base > room || e.offset > room - e.base) break;
            const size_t start = from.at + size_t(e.base + e.offset);
            uint64_t n = std::min<uint64_t>(cap - out.size(), from.end - start);
            if (e.length) n = std::min(n, e.length);
            out.insert(out.end(), data_ + start, data_ + start + size_t(n));
        }
        return out;
    }

    // The lone file of one coded item (LoneFiles).
    std::vector<uint8_t> LoneFile(const std::map<uint64_t, Picture>& pictures, const Places& places,
                                  Span idat, uint64_t id) const {
        const auto p = pictures.find(id);
        if (p == pictures.end() || (p->second.type != "hvc1" && p->second.type != "av01") ||
            p->second.configBox.end <= p->second.configBox.at)
            return {};
        const bool av1 = p->second.type == "av01";
        const std::vector<uint8_t> coded = ItemData(places, id, idat, size_);
        using Bytes = std::vector<uint8_t>;
        const auto be = [](Bytes& b, uint64_t v, int n) {
            for (int i = n - 1; i >= 0; --i)
                b.push_back(uint8_t(v >> (8 * i)));
        };
        const auto box = [&](const char* type, const Bytes& payload, bool full) {
            Bytes b;
            be(b, 8 + payload.size() + (full ? 4 : 0), 4);
            b.insert(b.end(), type, type + 4);
            if (full) be(b, 0, 4);
            b.insert(b.end(), payload.begin(), payload.end());
            return b;
        };
        const auto cat = [](std::initializer_list<Bytes> parts) {
            Bytes b;
            for (const Bytes& part : parts)
                b.insert(b.end(), part.begin(), part.end());
            return b;
        };
        const char* brand = av1 ? "avif" : "heic";
        Bytes ftypData(brand, brand + 4);
        be(ftypData, 0, 4);
        ftypData.insert(ftypData.end(), {'m', 'i', 'f', '1'});
        ftypData.insert(ftypData.end(), brand, brand + 4);
        const Bytes ftyp = box("ftyp", ftypData, false);
        Bytes hdlr(4, 0), pitm, infe, iinf, ispe, ipma;
        hdlr.insert(hdlr.end(), {'p', 'i', 'c', 't'});
        hdlr.insert(hdlr.end(), 13, 0);
        be(pitm, 1, 2);
        infe = {2, 0, 0, 0, 0, 1, 0, 0};  // version 2, item 1, unprotected
        infe.insert(infe.end(), p->second.type.begin(), p->second.type.end());
        infe.push_back(0);
        be(iinf, 1, 2);
        iinf = cat({iinf, box("infe", infe, false)});
        const heif::PictureSize stated =
            p->second.extents.empty() ? heif::PictureSize{1, 1} : p->second.extents.front();
        be(ispe, stated.width, 4);
        be(ispe, stated.height, 4);
        be(ipma, 1, 4);
        ipma.insert(ipma.end(), {0, 1, 2, 0x81, 0x02});
        const Bytes config(data_ + p->second.configBox.at, data_ + p->second.configBox.end);
        const Bytes iprp = box("iprp",
                               cat({box("ipco", cat({config, box("ispe", ispe, true)}), false),
                                    box("ipma", ipma, true)}),
                               false);
        const auto meta1 = [&](uint64_t codedAt) {
            Bytes iloc = {0x44, 0x00};
            be(iloc, 1, 2);
            be(iloc, 1, 2);  // item 1
            be(iloc, 0, 2);  // in this file
            be(iloc, 1, 2);  // one extent
            be(iloc, codedAt, 4);
            be(iloc, coded.size(), 4);
            return box("meta",
                       cat({box("hdlr", hdlr, true), box("pitm", pitm, true),
                            box("iinf", iinf, true), box("iloc", iloc, true), iprp}),
                       true);
        };
        const uint64_t codedAt = ftyp.size() + meta1(0).size() + 8;
        if (codedAt + coded.size() > 0xFFFFFFFFu) return {};
        return cat({ftyp, meta1(codedAt), box("mdat", coded, false)});
    }

    const uint8_t* data_;
    size_t size_;
};

// [SECTION] Files ------------------------------------------------------------------------------

struct HeifFile {
    uint32_t width = 0, height = 0;  // as libheif turns the picture
    heif_context* ctx = nullptr;
    heif_image_handle* handle = nullptr;
    std::vector<uint8_t> icc;
    std::vector<uint8_t> exif;
    bool exifRead = false;
    bool premultiplied = false;  // colour is stored multiplied by alpha
    int bits = 8;                // of the stored samples
    ~HeifFile() {
        if (handle) heif_image_handle_release(handle);
        if (ctx) heif_context_free(ctx);
    }
};

// The size a coded picture decodes to, learnt by decoding it alone: a file of its own
// (Boxes::LoneFiles), for a picture whose stream headers this module does not read. Its decode
// costs what its own stream asks, never the canvas of a grid that names it.
int32_t DecodedAlone(const std::vector<uint8_t>& file, heif::PictureSize& size) {
    if (file.empty()) return WINCODEC_ERR_BADHEADER;
    std::unique_lock<std::mutex> turn(gLimitedTurn, std::defer_lock);
    if (module::AddressSpaceLimit() != 0) {
        turn.lock();
        if (!module::AddressSpaceFor(HeifDecodeBytes(0, 0, true, false))) return E_OUTOFMEMORY;
    }
    const std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(),
                                                                     heif_context_free);
    if (!ctx) return E_OUTOFMEMORY;
    heif_context_set_maximum_image_size_limit(ctx.get(), int(kMaxSide));
    heif_error e =
        heif_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr);
    heif_image_handle* handle = nullptr;
    if (e.code == heif_error_Ok) e = heif_context_get_primary_image_handle(ctx.get(), &handle);
    if (e.code != heif_error_Ok) return FromHeif(e, WINCODEC_ERR_BADHEADER);
    heif_image* img = nullptr;
    e = heif_decode_image(handle, &img, heif_colorspace_undefined, heif_chroma_undefined, nullptr);
    heif_image_handle_release(handle);
    if (e.code != heif_error_Ok) {
        if (img) heif_image_release(img);
        return FromHeif(e, WINCODEC_ERR_BADIMAGE);
    }
    // The decoder's own output, whichever planes it has (heif_channel_Y is absent when libheif
    // hands it out interleaved).
    const int w = heif_image_get_primary_width(img);
    const int h = heif_image_get_primary_height(img);
    heif_image_release(img);
    if (w < 1 || h < 1) return WINCODEC_ERR_BADIMAGE;
    size = {uint64_t(w), uint64_t(h)};
    return S_OK;
}

int32_t Open(const uint8_t* data, size_t size, lm_codec_file** out, lm_codec_facts* facts) {
    if (!out || !facts || !data) return E_INVALIDARG;
    *out = nullptr;
    // Once per process, never undone: libheif counts its users and frees its decoders at the
    // last heif_deinit, which would pull them from under files still open.
    static const bool ready = heif_init(nullptr).code == heif_error_Ok;
    if (!ready) return E_FAIL;
    std::unique_ptr<HeifFile> f(new (std::nothrow) HeifFile);
    if (!f) return E_OUTOFMEMORY;
    f->ctx = heif_context_alloc();
    if (!f->ctx) return E_OUTOFMEMORY;
    heif_context_set_maximum_image_size_limit(f->ctx, int(kMaxSide));
    const Boxes boxes(data, size);
    heif_error e = heif_context_read_from_memory_without_copy(f->ctx, data, size, nullptr);
    if (e.code == heif_error_Ok) e = heif_context_get_primary_image_handle(f->ctx, &f->handle);
    if (e.code != heif_error_Ok) {
        if (boxes.PrimaryHasNoDecoder()) return WINCODEC_ERR_COMPONENTNOTFOUND;
        return FromHeif(e, WINCODEC_ERR_BADHEADER);
    }
    // libheif 1.15 hands out some of those items (VVC) as pictures and only fails to decode
    // them, as if the data were damaged.
    if (boxes.PrimaryHasNoDecoder()) return WINCODEC_ERR_COMPONENTNOTFOUND;
    const int w = heif_image_handle_get_width(f->handle);
    const int h = heif_image_handle_get_height(f->handle);
    if (w < 1 || h < 1) return WINCODEC_ERR_BADHEADER;
    // The coded size (before a rotation or crop) is what the decoder allocates.
    const int iw = std::max(heif_image_handle_get_ispe_width(f->handle), w);
    const int ih = std::max(heif_image_handle_get_ispe_height(f->handle), h);
    if (const int32_t hr = module::CheckSize(uint64_t(w), uint64_t(h)); hr != S_OK) return hr;
    if (const int32_t hr = module::CheckSize(uint64_t(iw), uint64_t(ih)); hr != S_OK) return hr;
    // A grid or overlay is as large as its spatial extent says: libheif reports that size but
    // builds the canvas its data declares, so a canvas beyond it is a hollow claim (one small
    // tile standing for 4000 x 4000), refused before anything is allocated for it.
    if (uint64_t cw = 0, ch = 0; boxes.PrimaryCanvas(cw, ch)) {
        const int sw = heif_image_handle_get_ispe_width(f->handle);
        const int sh = heif_image_handle_get_ispe_height(f->handle);
        // libheif may report the extent turned by the item's rotation: either way round fits.
        const auto within = [&](uint64_t a, uint64_t b) { return cw <= a && ch <= b; };
        if (sw > 0 && sh > 0 && !within(uint64_t(sw), uint64_t(sh)) &&
            !within(uint64_t(sh), uint64_t(sw)))
            return WINCODEC_ERR_BADHEADER;
    }
    if (!boxes.DerivedAreCovered()) return WINCODEC_ERR_BADHEADER;
    switch (boxes.PartsArePictures()) {
        case Boxes::Parts::Pictures:
            break;
        case Boxes::Parts::NoDecoder:
            return WINCODEC_ERR_COMPONENTNOTFOUND;
        case Boxes::Parts::Broken:
            return WINCODEC_ERR_BADHEADER;
    }
    for (const auto& [gw, gh] : boxes.DeclaredSizes())
        if (const int32_t hr =
                module::CheckSize(std::max<uint64_t>(gw, 1), std::max<uint64_t>(gh, 1));
            hr != S_OK)
            return hr;
    // Every picture the primary one is made of must state the size it holds, before anything
    // is decoded or allocated; one whose headers do not tell its size is decoded alone first.
    std::map<uint64_t, heif::PictureSize> learnt;
    std::vector<uint64_t> unread;
    if (!boxes.PicturesHoldTheirSizes(learnt, unread)) return WINCODEC_ERR_BADHEADER;
    if (!unread.empty()) {
        const std::vector<std::vector<uint8_t>> files = boxes.LoneFiles(unread);
        for (size_t i = 0; i < unread.size(); ++i)
            if (const int32_t hr = DecodedAlone(files[i], learnt[unread[i]]); hr != S_OK) return hr;
        unread.clear();
        if (!boxes.PicturesHoldTheirSizes(learnt, unread) || !unread.empty())
            return WINCODEC_ERR_BADHEADER;
    }

    switch (heif_image_handle_get_color_profile_type(f->handle)) {
        case heif_color_profile_type_prof:
        case heif_color_profile_type_rICC: {
            const size_t n = heif_image_handle_get_raw_color_profile_size(f->handle);
            if (n >= 128 && n <= kMaxProfileBytes) {
                f->icc.resize(n);
                if (heif_image_handle_get_raw_color_profile(f->handle, f->icc.data()).code !=
                    heif_error_Ok)
                    f->icc.clear();
            }
            break;
        }
        case heif_color_profile_type_nclx: {
            heif_color_profile_nclx* nclx = nullptr;
            if (heif_image_handle_get_nclx_color_profile(f->handle, &nclx).code == heif_error_Ok &&
                nclx) {
                if (!PassesAsSrgb(*nclx)) f->icc = ProfileOfNclx(*nclx);
                heif_nclx_color_profile_free(nclx);
            }
            break;
        }
        default:
            break;
    }
    f->width = uint32_t(w);
    f->height = uint32_t(h);
    facts->width = uint32_t(w);
    facts->height = uint32_t(h);
    facts->orientation = 0;
    facts->kind = LM_CODEC_HEIF;
    facts->alpha = heif_image_handle_has_alpha_channel(f->handle) ? 1 : 0;
    f->premultiplied = facts->alpha && heif_image_handle_is_premultiplied_alpha(f->handle) != 0;
    const int bits = heif_image_handle_get_luma_bits_per_pixel(f->handle);
    facts->bits = bits > 0 ? bits : 8;
    f->bits = facts->bits;
    facts->icc = f->icc.empty() ? nullptr : f->icc.data();
    facts->icc_size = uint32_t(f->icc.size());
    *out = reinterpret_cast<lm_codec_file*>(f.release());
    return S_OK;
}

int32_t Reduced(lm_codec_file*, uint32_t*, uint32_t*) {
    return S_FALSE;  // libheif decodes whole pictures only
}

int32_t DecodeReduced(lm_codec_file*, uint32_t, uint32_t, uint8_t*, size_t) {
    return E_NOTIMPL;
}

// Rows of a decoded picture into BGRA with straight alpha. Premultiplied colour of more than 8
// bits is divided by alpha at its own precision, before anything is rounded to 8 bits: a pixel
// of alpha 3 in 10 bits keeps its colour instead of one of three levels.
void Deliver(const heif_image* img, uint32_t width, uint32_t height, bool alpha, bool premultiplied,
             uint8_t* bgra, size_t stride) {
    int rowBytes = 0;
    const uint8_t* px = heif_image_get_plane_readonly(img, heif_channel_interleaved, &rowBytes);
    const int depth = heif_image_get_bits_per_pixel_range(img, heif_channel_interleaved);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = px + size_t(y) * size_t(rowBytes);
        uint8_t* out = bgra + y * stride;
        if (depth == 8 && !premultiplied) {
            module::RowToBgra(row, alpha ? 4 : 3, width, out);
            continue;
        }
        if (depth == 8) {
            for (uint32_t x = 0; x < width; ++x, row += 4, out += 4) {
                const uint32_t a = row[3];
                out[0] = module::Unpremultiply(row[2], a);
                out[1] = module::Unpremultiply(row[1], a);
                out[2] = module::Unpremultiply(row[0], a);
                out[3] = uint8_t(a);
            }
            continue;
        }
        // Premultiplied RRGGBBAA in little-endian 16-bit samples of `depth` bits.
        const uint32_t max = (1u << depth) - 1;
        for (uint32_t x = 0; x < width; ++x, row += 8, out += 4) {
            const auto sample = [row](int i) {
                return uint32_t(row[2 * i]) | uint32_t(row[2 * i + 1]) << 8;
            };
            const uint32_t a = std::min(sample(3), max);
            out[0] = module::Unpremultiply(std::min(sample(2), a), a);
            out[1] = module::Unpremultiply(std::min(sample(1), a), a);
            out[2] = module::Unpremultiply(std::min(sample(0), a), a);
            out[3] = uint8_t((a * 255 + max / 2) / max);
        }
    }
}

int32_t Decode(lm_codec_file* file, uint8_t* bgra, size_t stride) {
    auto* f = reinterpret_cast<HeifFile*>(file);
    if (!f || !bgra) return E_INVALIDARG;
    const uint32_t width = f->width, height = f->height;
    const bool alpha = heif_image_handle_has_alpha_channel(f->handle) != 0;
    const bool premultiplied = alpha && f->premultiplied;
    // Premultiplied pictures deeper than 8 bits come at their own depth, to be divided by alpha
    // before they are rounded; everything else is reduced to 8 bits by libheif.
    const bool deep = premultiplied && f->bits > 8;
    std::unique_lock<std::mutex> turn(gLimitedTurn, std::defer_lock);
    if (module::AddressSpaceLimit() != 0) {
        turn.lock();
        if (!module::AddressSpaceFor(HeifDecodeBytes(width, height, f->bits > 8, alpha) +
                                     kLimitedSpare))
            return E_OUTOFMEMORY;
    }
    heif_decoding_options* opts = heif_decoding_options_alloc();
    if (!opts) return E_OUTOFMEMORY;
    opts->convert_hdr_to_8bit = deep ? 0 : 1;
    const heif_chroma chroma = deep    ? heif_chroma_interleaved_RRGGBBAA_LE
                               : alpha ? heif_chroma_interleaved_RGBA
                                       : heif_chroma_interleaved_RGB;
    heif_image* img = nullptr;
    const heif_error e = heif_decode_image(f->handle, &img, heif_colorspace_RGB, chroma, opts);
    heif_decoding_options_free(opts);
    if (e.code != heif_error_Ok) {
        if (img) heif_image_release(img);
        return FromHeifDecode(e, width, height, f->bits > 8, alpha);
    }
    int32_t hr = S_OK;
    int rowBytes = 0;
    const uint8_t* px = heif_image_get_plane_readonly(img, heif_channel_interleaved, &rowBytes);
    const int depth = heif_image_get_bits_per_pixel_range(img, heif_channel_interleaved);
    const uint32_t sampleBytes = deep ? 2 : 1;
    const uint32_t channels = alpha ? 4 : 3;
    if (!px || rowBytes <= 0 || heif_image_get_width(img, heif_channel_interleaved) != int(width) ||
        heif_image_get_height(img, heif_channel_interleaved) != int(height) ||
        (deep ? depth <= 8 || depth > 16 : depth != 8) ||
        uint64_t(rowBytes) < uint64_t(width) * channels * sampleBytes) {
        hr = WINCODEC_ERR_BADIMAGE;
    } else {
        Deliver(img, width, height, alpha, premultiplied, bgra, stride);
    }
    heif_image_release(img);
    return hr;
}

int32_t Exif(lm_codec_file* file, const uint8_t** data, uint32_t* size) {
    auto* f = reinterpret_cast<HeifFile*>(file);
    if (!f || !data || !size) return E_INVALIDARG;
    if (!f->exifRead) {
        f->exifRead = true;
        heif_item_id id = 0;
        if (heif_image_handle_get_list_of_metadata_block_IDs(f->handle, "Exif", &id, 1) == 1) {
            const size_t n = heif_image_handle_get_metadata_size(f->handle, id);
            if (n > 0 && n <= kMaxProfileBytes) {
                std::vector<uint8_t> raw(n);
                if (heif_image_handle_get_metadata(f->handle, id, raw.data()).code == heif_error_Ok)
                    f->exif = module::TiffBlockOfExifBox(raw.data(), raw.size());
            }
        }
    }
    *data = f->exif.empty() ? nullptr : f->exif.data();
    *size = uint32_t(f->exif.size());
    return S_OK;
}

void Close(lm_codec_file* file) {
    delete reinterpret_cast<HeifFile*>(file);
}

}  // namespace

}  // namespace lumora::imaging

extern "C" const lm_codec_api* lm_codec_heif_api(void) {
    using namespace lumora::imaging;
    static const lm_codec_api api = {LM_CODEC_ABI,
                                     module::Guard<Open>::Call,
                                     nullptr,
                                     module::Guard<Reduced>::Call,
                                     module::Guard<Decode>::Call,
                                     module::Guard<DecodeReduced>::Call,
                                     module::Guard<Exif>::Call,
                                     Close};
    return &api;
}
