// The header walk and the chunk check of OpenEXR files (see tex_exr_layout.h).
//
// File layout: magic 76 2F 31 01, a version word (2, plus flags: 0x200 single-part tiled, 0x400
// long names, 0x800 deep data, 0x1000 multi-part), then each part's header (attributes: name,
// type name, int32 size, value; an empty name ends a header; a multi-part file ends its list of
// headers with one more empty name), then each part's chunk offset table (one uint64 per
// chunk), then the chunks. A chunk starts with the part number (multi-part files only), then
// the first scan line (int32) or the tile's x, y, level x and level y (4 x int32), then its
// stored size (int32) and that many bytes.
//
// The library reads a fixed-size attribute by its type and a channel list up to its end mark,
// whatever size the attribute declares; a size that disagrees would make this walk and the
// library's part ways, so it is damage here.
// Index:
//   [SECTION] Reading
//   [SECTION] Headers
//   [SECTION] Chunks
#include "tex/tex_exr_layout.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora_core.h"

namespace lm {

namespace {

// [SECTION] Reading

// pread until n bytes or the end of the file; the bytes read.
size_t ReadAt(int fd, void* out, size_t n, uint64_t at) {
    size_t done = 0;
    while (done < n) {
        const ssize_t k =
            ::pread(fd, static_cast<uint8_t*>(out) + done, n - done, static_cast<off_t>(at + done));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        done += static_cast<size_t>(k);
    }
    return done;
}

// Forward reading through a window of the file, so that a header of many small attributes or a
// long offset table costs few system calls.
class Reader {
public:
    Reader(int fd, uint64_t size, uint64_t at) : fd_(fd), size_(size), start_(at), buf_(65536) {}

    uint64_t Pos() const { return start_ + at_; }
    uint64_t Left() const { return size_ > Pos() ? size_ - Pos() : 0; }

    bool Read(void* out, size_t n) {
        auto* o = static_cast<uint8_t*>(out);
        while (n > 0) {
            if (at_ == have_ && !Fill()) return false;
            const size_t k = std::min(n, have_ - at_);
            std::memcpy(o, buf_.data() + at_, k);
            at_ += k;
            o += k;
            n -= k;
        }
        return true;
    }
    bool Skip(uint64_t n) {
        if (n > Left()) return false;
        if (n <= have_ - at_) {
            at_ += static_cast<size_t>(n);
        } else {
            start_ = Pos() + n;
            at_ = have_ = 0;
        }
        return true;
    }
    // Steps back over the last byte read (only right after a read).
    void Back() { --at_; }
    template <class T>
    bool Get(T* v) {
        return Read(v, sizeof(T));  // the file is little-endian, as is this machine
    }
    // A name of at most 255 characters and its terminating zero (the longest the format has).
    bool Name(char (&out)[256], uint64_t* used) {
        for (size_t i = 0; i < 256; ++i) {
            if (!Read(&out[i], 1)) return false;
            if (out[i] == 0) {
                *used = i + 1;
                return true;
            }
        }
        return false;
    }

private:
    bool Fill() {
        start_ += have_;
        at_ = 0;
        have_ = ReadAt(fd_, buf_.data(), buf_.size(), start_);
        return have_ > 0;
    }

    int fd_;
    uint64_t size_;
    uint64_t start_;  // file position of buf_[0]
    std::vector<uint8_t> buf_;
    size_t have_ = 0, at_ = 0;
};

// [SECTION] Headers

// Value sizes of the attribute types whose value the library reads at a fixed size.
int64_t FixedSize(const char* type) {
    static constexpr struct {
        const char* type;
        int64_t size;
    } kSizes[] = {
        {"box2i", 16},    {"box2f", 16},   {"compression", 1},
        {"lineOrder", 1}, {"envmap", 1},   {"double", 8},
        {"float", 4},     {"int", 4},      {"rational", 8},
        {"timecode", 8},  {"v2i", 8},      {"v2f", 8},
        {"v2d", 16},      {"v3i", 12},     {"v3f", 12},
        {"v3d", 24},      {"m33f", 36},    {"m33d", 72},
        {"m44f", 64},     {"m44d", 128},   {"chromaticities", 32},
        {"keycode", 28},  {"tiledesc", 9}, {"deepImageState", 1},
    };
    for (const auto& s : kSizes)
        if (std::strcmp(type, s.type) == 0) return s.size;
    return -1;
}

// A channel list: per channel a name, int32 type, a byte and three reserved bytes, int32 x and
// y sampling; an empty name ends it, which must be the attribute's last byte. The channels go
// into *h when it is not null.
int32_t ReadChannels(Reader& r, uint64_t size, ExrHeader* h) {
    if (h) h->groupCount = 0;
    uint64_t used = 0;
    for (;;) {
        char name[256];
        uint64_t n;
        if (!r.Name(name, &n)) return LM_ERR_CORRUPT;
        used += n;
        if (name[0] == 0) break;
        int32_t v[4];
        if (!r.Read(v, 16)) return LM_ERR_CORRUPT;
        used += 16;
        const int32_t type = v[0], xs = v[2], ys = v[3];
        if (type < 0 || type > 2 || xs < 1 || ys < 1) return LM_ERR_CORRUPT;
        if (!h) continue;
        const uint64_t bytes = type == 1 ? 2 : 4;
        int k = 0;
        while (k < h->groupCount && (h->xSampling[k] != xs || h->ySampling[k] != ys))
            ++k;
        if (k == h->groupCount) {
            if (k == ExrHeader::kMaxGroups) return LM_ERR_UNSUPPORTED;
            h->xSampling[k] = xs;
            h->ySampling[k] = ys;
            h->bytes[k] = 0;
            ++h->groupCount;
        }
        h->bytes[k] += bytes;  // at most 4 per channel of a file below 2^63 bytes
    }
    return used == size ? LM_OK : LM_ERR_CORRUPT;
}

// Walks one header to its empty name. The first part's facts go into *h when it is not null.
int32_t ReadHeader(Reader& r, ExrHeader* h) {
    for (;;) {
        char name[256], type[256];
        uint64_t n;
        if (!r.Name(name, &n)) return LM_ERR_CORRUPT;
        if (name[0] == 0) return LM_OK;
        int32_t size;
        if (!r.Name(type, &n) || !r.Get(&size) || size < 0 ||
            static_cast<uint64_t>(size) > r.Left())
            return LM_ERR_CORRUPT;
        const int64_t fixed = FixedSize(type);
        if (fixed >= 0 && size != fixed) return LM_ERR_CORRUPT;
        if (std::strcmp(type, "chlist") == 0) {
            const int32_t st = ReadChannels(r, static_cast<uint64_t>(size),
                                            std::strcmp(name, "channels") == 0 ? h : nullptr);
            if (st != LM_OK) return st;
            continue;
        }
        if (std::strcmp(type, "preview") == 0) {
            // Width and height, then 4 bytes a pixel: read at that size whatever is declared.
            uint32_t wh[2];
            if (size < 8 || !r.Read(wh, 8)) return LM_ERR_CORRUPT;
            if (uint64_t{wh[0]} * wh[1] * 4 != static_cast<uint64_t>(size) - 8)
                return LM_ERR_CORRUPT;
            if (!r.Skip(static_cast<uint64_t>(size) - 8)) return LM_ERR_CORRUPT;
            continue;
        }
        if (!h) {
            if (!r.Skip(static_cast<uint64_t>(size))) return LM_ERR_CORRUPT;
            continue;
        }
        uint8_t v[16];
        const bool small = size <= 16;
        if (small && !r.Read(v, static_cast<size_t>(size))) return LM_ERR_CORRUPT;
        if (!small && !r.Skip(static_cast<uint64_t>(size))) return LM_ERR_CORRUPT;
        auto is = [&](const char* a, const char* t) {
            return std::strcmp(name, a) == 0 && std::strcmp(type, t) == 0;
        };
        if (is("compression", "compression")) {
            h->compression = v[0];
        } else if (is("dataWindow", "box2i")) {
            std::memcpy(&h->xMin, v, 4);
            std::memcpy(&h->yMin, v + 4, 4);
            std::memcpy(&h->xMax, v + 8, 4);
            std::memcpy(&h->yMax, v + 12, 4);
        } else if (is("tiles", "tiledesc")) {
            std::memcpy(&h->tileW, v, 4);
            std::memcpy(&h->tileH, v + 4, 4);
            h->levelMode = v[8] & 0x0F;
            h->roundingMode = v[8] >> 4;
            h->hasTiles = true;
        } else if (is("envmap", "envmap")) {
            h->cube = v[0] == 1;
        } else if (is("chunkCount", "int")) {
            int32_t c;
            std::memcpy(&c, v, 4);
            h->chunkCount = c;
        } else if (is("type", "string") && small) {
            const std::string_view t(reinterpret_cast<const char*>(v), static_cast<size_t>(size));
            h->partType = t == "scanlineimage"                     ? 0
                          : t == "tiledimage"                      ? 1
                          : t == "deepscanline" || t == "deeptile" ? 2
                                                                   : 3;
        } else if (std::strcmp(name, "compression") == 0 || std::strcmp(name, "dataWindow") == 0 ||
                   std::strcmp(name, "tiles") == 0) {
            return LM_ERR_CORRUPT;  // the library insists on these types
        }
    }
}

}  // namespace

int32_t exr_read_headers(int fd, uint64_t fileSize, ExrHeader* h) {
    *h = ExrHeader();
    Reader r(fd, fileSize, 0);
    uint8_t magic[4];
    uint32_t version;
    if (!r.Read(magic, 4) || !r.Get(&version)) return LM_ERR_CORRUPT;
    if (magic[0] != 0x76 || magic[1] != 0x2F || magic[2] != 0x31 || magic[3] != 0x01)
        return LM_ERR_CORRUPT;
    // Version 2; flags the library does not know make it refuse the file.
    if ((version & 0xFF) != 2 || (version & ~uint32_t{0x1EFF}) != 0) return LM_ERR_CORRUPT;
    h->multiPart = (version & 0x1000) != 0;
    if (!h->multiPart) {
        h->tiled = (version & 0x200) != 0;
        h->deep = (version & 0x800) != 0;
    }
    int32_t st = ReadHeader(r, h);
    if (st != LM_OK) return st;
    if (h->multiPart) {
        // Further headers until the empty one that ends the list. Each header's first name
        // is read by ReadHeader, so an empty header is one zero byte.
        for (;;) {
            uint8_t next;
            if (!r.Read(&next, 1)) return LM_ERR_CORRUPT;
            if (next == 0) break;
            r.Back();  // the byte is the first of an attribute name
            st = ReadHeader(r, nullptr);
            if (st != LM_OK) return st;
        }
        // A part says what it holds in its type attribute.
        h->tiled = h->partType == 1;
        h->deep = h->partType == 2;
        if (h->partType < 0 || h->partType == 3) return LM_ERR_CORRUPT;
    }
    if (h->compression > kExrLastKnownCompression) return LM_ERR_UNSUPPORTED;
    h->tableOffset = r.Pos();
    return LM_OK;
}

// [SECTION] Chunks

// Why these bounds (stored bytes include the chunk's own small headers, which only lower the
// real ratio):
//  - NONE stores bytes as they are.
//  - RLE: a run of at most 128 equal bytes costs a count byte and the value: 64:1.
//  - ZIPS, ZIP: zlib. Deflate's best is a 258-byte match coded in 2 bits (a 1-bit length code
//    with no extra bits and a 1-bit distance code): 1,032:1. The predictor and the byte
//    interleave before it keep the size.
//  - PIZ: a wavelet (size-keeping) and a Huffman code whose run code repeats the last 16-bit
//    value up to 255 times for a code of at least 1 bit and an 8-bit count: 510 bytes in 9
//    bits, under 454:1.
//  - PXR24: 32-bit floats are cut to 24 bits, then zlib: 4/3 x 1,032 = 1,376:1.
//  - B44, B44A: a 4 x 4 block of half values (32 bytes) in 14 bytes, or 3 when it is flat; the
//    decoder takes the 3-byte form in either: 32:3. Other sample types are stored as they are.
//  - DWAA, DWAB: channels sent to the run-length scheme are run-length coded (64:1) and then
//    deflated (1,032:1); a DCT block that keeps only its DC value (128 bytes of half samples
//    from one deflated 2-byte coefficient) expands the same: 66,048:1.
// A chunk that claims more than this is hollow: whatever it holds cannot decode to its size.
ExrExpansion exr_max_expansion(int compression) {
    switch (compression) {
        case 0:
            return {1, 1};
        case 1:
            return {64, 1};
        case 2:
        case 3:
            return {1032, 1};
        case 4:
            return {454, 1};
        case 5:
            return {1376, 1};
        case 6:
        case 7:
            return {32, 3};
        case 8:
        case 9:
            return {66048, 1};
        default:
            return {1, 1};
    }
}

namespace {

constexpr uint64_t kMaxChunkBytes = uint64_t{1} << 30;

// Scan lines per chunk of each compression.
int64_t LinesPerChunk(int compression) {
    static constexpr int64_t kLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    return compression >= 0 && compression <= kExrLastKnownCompression ? kLines[compression] : 1;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Rows y in [y0, y1) with y a multiple of s.
uint64_t SampledRows(int64_t s, int64_t y0, int64_t y1) {
    return static_cast<uint64_t>(FloorDiv(y1 - 1, s) - FloorDiv(y0 - 1, s));
}

// Number of levels along a side of the given size (the library's floor or ceiling of log2).
int64_t LevelCount(int64_t size, int rounding) {
    int64_t n = 0;
    bool remainder = false;
    while (size > 1) {
        remainder = remainder || (size & 1) != 0;
        size >>= 1;
        ++n;
    }
    return n + (rounding == 1 && remainder ? 1 : 0) + 1;
}

int64_t LevelSize(int64_t size, int64_t level, int rounding) {
    const int64_t b = int64_t{1} << level;
    int64_t s = size / b;
    if (rounding == 1 && s * b < size) ++s;
    return std::max<int64_t>(s, 1);
}

struct Expected {
    int32_t coord[4];  // scan line y; or tile x, tile y, level x, level y
    uint64_t unpacked;
};

// The chunks of the first part in the order of its offset table, each with the coordinates its
// own header must carry and its decoded size; false when a chunk alone decodes to more than
// kMaxChunkBytes (then *tooLarge) or the header breaks the layout rules.
class ChunkList {
public:
    explicit ChunkList(const ExrHeader& h) : h_(h) {
        w_ = int64_t{h.xMax} - h.xMin + 1;
        hgt_ = int64_t{h.yMax} - h.yMin + 1;
    }

    // -4, -3 or OK; sets count().
    int32_t Plan() {
        for (int k = 0; k < h_.groupCount; ++k) {
            const int64_t xs = h_.xSampling[k], ys = h_.ySampling[k];
            if (h_.xMin % xs != 0 || w_ % xs != 0 || h_.yMin % ys != 0 || hgt_ % ys != 0)
                return LM_ERR_CORRUPT;
            if (h_.tiled && (xs != 1 || ys != 1)) return LM_ERR_CORRUPT;
            pixelBytes_ += h_.bytes[k];
        }
        if (!h_.tiled) {
            lines_ = LinesPerChunk(h_.compression);
            count_ = static_cast<uint64_t>((hgt_ + lines_ - 1) / lines_);
            uint64_t row = 0;  // one row of every channel, x sampling applied
            for (int k = 0; k < h_.groupCount; ++k)
                row += static_cast<uint64_t>(w_ / h_.xSampling[k]) * h_.bytes[k];
            return row * static_cast<uint64_t>(lines_) > kMaxChunkBytes ? LM_ERR_TOO_LARGE : LM_OK;
        }
        if (!h_.hasTiles || h_.tileW == 0 || h_.tileH == 0 || h_.tileW > INT32_MAX ||
            h_.tileH > INT32_MAX || h_.levelMode > 2 || h_.roundingMode > 1)
            return LM_ERR_CORRUPT;
        // The library keeps whole tiles, however much of one the window covers.
        const uint64_t area = uint64_t{h_.tileW} * h_.tileH;
        if (pixelBytes_ != 0 && area > kMaxChunkBytes / pixelBytes_) return LM_ERR_TOO_LARGE;
        const int r = h_.roundingMode;
        if (h_.levelMode == 0) {
            nx_ = ny_ = 1;
        } else if (h_.levelMode == 1) {
            nx_ = ny_ = LevelCount(std::max(w_, hgt_), r);
        } else {
            nx_ = LevelCount(w_, r);
            ny_ = LevelCount(hgt_, r);
        }
        count_ = 0;
        ForEachLevel([&](int64_t lx, int64_t ly) {
            count_ += TilesAcross(LevelSize(w_, lx, r), h_.tileW) *
                      TilesAcross(LevelSize(hgt_, ly, r), h_.tileH);
        });
        return LM_OK;
    }

    uint64_t count() const { return count_; }
    int64_t headerBytes() const { return (h_.multiPart ? 4 : 0) + (h_.tiled ? 20 : 8); }

    // Calls f(index, Expected) for every chunk in table order; stops when f returns non-OK.
    template <class F>
    int32_t Walk(F&& f) const {
        uint64_t i = 0;
        if (!h_.tiled) {
            for (int64_t y0 = h_.yMin; y0 <= h_.yMax; y0 += lines_) {
                const int64_t y1 = std::min<int64_t>(y0 + lines_, int64_t{h_.yMax} + 1);
                Expected e{{static_cast<int32_t>(y0), 0, 0, 0}, 0};
                for (int k = 0; k < h_.groupCount; ++k)
                    e.unpacked += SampledRows(h_.ySampling[k], y0, y1) *
                                  static_cast<uint64_t>(w_ / h_.xSampling[k]) * h_.bytes[k];
                const int32_t st = f(i++, e);
                if (st != LM_OK) return st;
            }
            return LM_OK;
        }
        int32_t st = LM_OK;
        const int r = h_.roundingMode;
        ForEachLevel([&](int64_t lx, int64_t ly) {
            const int64_t lw = LevelSize(w_, lx, r), lh = LevelSize(hgt_, ly, r);
            const int64_t across = static_cast<int64_t>(TilesAcross(lw, h_.tileW));
            const int64_t down = static_cast<int64_t>(TilesAcross(lh, h_.tileH));
            for (int64_t ty = 0; ty < down && st == LM_OK; ++ty)
                for (int64_t tx = 0; tx < across && st == LM_OK; ++tx) {
                    const int64_t cw = std::min<int64_t>(h_.tileW, lw - tx * h_.tileW);
                    const int64_t ch = std::min<int64_t>(h_.tileH, lh - ty * h_.tileH);
                    Expected e{{static_cast<int32_t>(tx), static_cast<int32_t>(ty),
                                static_cast<int32_t>(lx), static_cast<int32_t>(ly)},
                               static_cast<uint64_t>(cw * ch) * pixelBytes_};
                    st = f(i++, e);
                }
        });
        return st;
    }

private:
    static uint64_t TilesAcross(int64_t size, uint32_t tile) {
        return (static_cast<uint64_t>(size) + tile - 1) / tile;
    }
    // Levels in table order: one level; mipmaps (l, l); ripmaps row by row of level y.
    template <class F>
    void ForEachLevel(F&& f) const {
        if (h_.levelMode == 1) {
            for (int64_t l = 0; l < nx_; ++l)
                f(l, l);
            return;
        }
        for (int64_t ly = 0; ly < ny_; ++ly)
            for (int64_t lx = 0; lx < nx_; ++lx)
                f(lx, ly);
    }

    const ExrHeader& h_;
    int64_t w_ = 0, hgt_ = 0;
    int64_t lines_ = 1;
    int64_t nx_ = 1, ny_ = 1;
    uint64_t pixelBytes_ = 0;
    uint64_t count_ = 0;
};

}  // namespace

int32_t exr_check_chunks(int fd, uint64_t fileSize, const ExrHeader& h) {
    ChunkList chunks(h);
    int32_t st = chunks.Plan();
    if (st != LM_OK) return st;
    const uint64_t n = chunks.count();
    // A multi-part file's table is as long as its chunkCount says: it must be this part's.
    if (h.multiPart && (h.chunkCount < 0 || static_cast<uint64_t>(h.chunkCount) != n))
        return LM_ERR_CORRUPT;
    // Every chunk costs its table entry and its own header at the least; a file that cannot
    // hold that many is refused before the table is even read (n is below 2^40 here: sides
    // within the texture limits and tiles of at least one pixel).
    const uint64_t hb = static_cast<uint64_t>(chunks.headerBytes());
    if (h.tableOffset > fileSize || n * (8 + hb) > fileSize - h.tableOffset) return LM_ERR_CORRUPT;
    const uint64_t tableEnd = h.tableOffset + 8 * n;
    const ExrExpansion ratio = exr_max_expansion(h.compression);

    Reader table(fd, fileSize, h.tableOffset);
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // [start, end) of each chunk
    spans.reserve(static_cast<size_t>(n));
    st = chunks.Walk([&](uint64_t, const Expected& e) -> int32_t {
        uint64_t at;
        if (!table.Get(&at)) return LM_ERR_CORRUPT;
        if (at < tableEnd || at > fileSize || fileSize - at < hb) return LM_ERR_CORRUPT;
        int32_t head[6];
        if (ReadAt(fd, head, hb, at) != hb) return LM_ERR_CORRUPT;
        const int32_t* p = head;
        if (h.multiPart && *p++ != 0) return LM_ERR_CORRUPT;
        const int coords = h.tiled ? 4 : 1;
        if (std::memcmp(p, e.coord, sizeof(int32_t) * coords) != 0) return LM_ERR_CORRUPT;
        const int32_t stored = p[coords];
        if (stored < 0 || static_cast<uint64_t>(stored) > fileSize - at - hb) return LM_ERR_CORRUPT;
        // unpacked is at most 2^30 (Plan) and stored below 2^31: no product overflows.
        if (e.unpacked * ratio.den > static_cast<uint64_t>(stored) * ratio.num)
            return LM_ERR_CORRUPT;
        spans.emplace_back(at, at + hb + static_cast<uint64_t>(stored));
        return LM_OK;
    });
    if (st != LM_OK) return st;
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second) return LM_ERR_CORRUPT;
    return LM_OK;
}

}  // namespace lm
