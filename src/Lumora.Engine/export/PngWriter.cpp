// Index:
//   [SECTION] Shared: chunks, size checks, deflate
//   [SECTION] Minimal writer
//   [SECTION] Compact writer: how the file stores the picture
//   [SECTION] Compact writer: filters
//   [SECTION] Compact writer: bands
#include "PngWriter.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/Parallel.h"

namespace lumora {

// [SECTION] Shared: chunks, size checks, deflate

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// A PNG chunk length is at most 2^31 - 1.
constexpr uint64_t kMaxChunk = 0x7FFFFFFFu;
// zlib counts its input in 32-bit units; rows of very wide pictures are fed in pieces.
constexpr size_t kMaxFeed = size_t{1} << 30;
// The compressed stream is written straight into the result; the initialised part grows in
// steps of this size so that per-row calls never zero-fill more than they use.
constexpr size_t kGrowStep = size_t{1} << 20;

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void AppendBe32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    PutBe32(b, v);
    out.insert(out.end(), b, b + 4);
}

void TypeBytes(std::string_view type, uint8_t (&b)[4]) {
    if (type.size() < 4) throw std::invalid_argument("a chunk type has 4 characters (type)");
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(type[static_cast<size_t>(i)]);
}

void AppendChunk(std::vector<uint8_t>& out, std::string_view type, std::span<const uint8_t> data) {
    if (data.size() > kMaxChunk) throw std::length_error("PNG chunk data is too long");
    uint8_t t[4];
    TypeBytes(type, t);
    AppendBe32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), t, t + 4);
    out.insert(out.end(), data.begin(), data.end());
    uint32_t crc = PngWriter::Crc(PngWriter::Crc(0xFFFFFFFFu, t), data);
    AppendBe32(out, ~crc);
}

struct Layout {
    uint64_t rowBytes;  // width * 4
    uint64_t rawBytes;  // (rowBytes + 1) * height: the filtered data before compression
};

// Every size is checked in 64 bits before a byte is written, so a bad call never leaves half
// a PNG behind and never reads outside the caller's buffer.
Layout Validate(int32_t width, int32_t height, size_t length, int64_t stride) {
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("a PNG needs a positive width and height (width, height)");
    const uint64_t rowBytes = static_cast<uint64_t>(width) * 4;
    if (stride < 0 || static_cast<uint64_t>(stride) < rowBytes)
        throw std::invalid_argument("the row stride is shorter than a row (stride)");
    // Last byte read: (height - 1) * stride + rowBytes. stride < 2^63 and height < 2^31 can
    // still overflow 64 bits, so the product is checked.
    uint64_t lastRow = 0;
    uint64_t end = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(height - 1), static_cast<uint64_t>(stride),
                               &lastRow) ||
        __builtin_add_overflow(lastRow, rowBytes, &end) || end > length)
        throw std::out_of_range("the pixel buffer ends before the last row (rgba)");
    return {rowBytes, (rowBytes + 1) * static_cast<uint64_t>(height)};
}

// An allocator whose resize leaves the new bytes unset, for buffers that are filled completely
// before they are read: no zeroing pass first, and pages never written are never touched.
template <class T>
struct UninitAllocator : std::allocator<T> {
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using RawBytes = std::vector<uint8_t, UninitAllocator<uint8_t>>;

class Deflater {
public:
    // windowBits 15 makes a zlib stream (header and Adler-32), -15 raw deflate data.
    Deflater(int level, int windowBits, int strategy) {
        if (deflateInit2(&z_, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK)
            throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    uint64_t Bound(uint64_t raw) { return deflateBound(&z_, static_cast<uLong>(raw)); }

    // Earlier data the stream may refer back to without writing it (raw streams only).
    void Prime(std::span<const uint8_t> dictionary) {
        if (deflateSetDictionary(&z_, dictionary.data(), static_cast<uInt>(dictionary.size())) !=
            Z_OK)
            throw std::runtime_error("zlib refused the dictionary");
    }

    // Compresses `len` bytes into out[written...]; `flush` (Z_NO_FLUSH, Z_SYNC_FLUSH or
    // Z_FINISH) applies once all of them are in.
    template <class Bytes>
    void Feed(Bytes& out, size_t& written, const uint8_t* data, size_t len, int flush) {
        for (;;) {
            size_t piece = std::min(len, kMaxFeed);
            z_.next_in = const_cast<Bytef*>(data);
            z_.avail_in = static_cast<uInt>(piece);
            const int mode = piece == len ? flush : Z_NO_FLUSH;
            int rc;
            do {
                if (out.size() - written < 64 * 1024) out.resize(out.size() + kGrowStep);
                size_t room = std::min(out.size() - written, kMaxFeed);
                z_.next_out = out.data() + written;
                z_.avail_out = static_cast<uInt>(room);
                rc = deflate(&z_, mode);
                if (rc == Z_STREAM_ERROR) throw std::runtime_error("zlib deflate failed");
                written += room - z_.avail_out;
            } while (z_.avail_in > 0 || z_.avail_out == 0 ||
                     (mode == Z_FINISH && rc != Z_STREAM_END));
            data += piece;
            len -= piece;
            if (len == 0) return;
        }
    }

private:
    z_stream z_{};
};

}  // namespace

// [SECTION] Minimal writer

uint32_t PngWriter::Crc(uint32_t crc, std::span<const uint8_t> bytes) {
    // zlib's crc32 is the same reflected 0xEDB88320 CRC, computed several bytes at a time; it
    // complements on entry and exit, which the two ~ undo. The IDAT of a large picture is
    // hundreds of megabytes, so the speed matters.
    uLong c = ~crc & 0xFFFFFFFFu;
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    while (n > 0) {
        size_t piece = std::min(n, kMaxFeed);
        c = crc32(c, p, static_cast<uInt>(piece));
        p += piece;
        n -= piece;
    }
    return ~static_cast<uint32_t>(c);
}

std::vector<uint8_t> PngWriter::Encode(int32_t width, int32_t height, std::span<const uint8_t> rgba,
                                       int64_t stride) {
    const Layout layout = Validate(width, height, rgba.size(), stride);
    Deflater deflater(1, 15, Z_DEFAULT_STRATEGY);

    std::vector<uint8_t> out;
    // Reserving the worst case allocates address space only; pages are touched as the
    // compressed stream reaches them, and the result is never moved while it grows.
    uint64_t reserve = 8 + 25 + 8 + deflater.Bound(layout.rawBytes) + 4 + 12;
    out.reserve(static_cast<size_t>(std::min<uint64_t>(reserve, kMaxChunk + 64)));

    out.insert(out.end(), kSignature, kSignature + 8);
    uint8_t ihdr[13];
    PutBe32(ihdr, static_cast<uint32_t>(width));
    PutBe32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 6;   // colour type RGBA
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (each row says None)
    ihdr[12] = 0;  // not interlaced
    AppendChunk(out, "IHDR", ihdr);

    const size_t idatStart = out.size();
    out.resize(idatStart + 8);  // length and type, filled in when the length is known
    size_t written = out.size();
    static const uint8_t kFilterNone = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = rgba.data() + static_cast<uint64_t>(y) * static_cast<uint64_t>(stride);
        deflater.Feed(out, written, &kFilterNone, 1, Z_NO_FLUSH);
        deflater.Feed(out, written, row, static_cast<size_t>(layout.rowBytes),
                      y == height - 1 ? Z_FINISH : Z_NO_FLUSH);
    }
    out.resize(written);

    const uint64_t idatLength = written - idatStart - 8;
    if (idatLength > kMaxChunk)
        throw std::length_error("the compressed picture does not fit in one PNG chunk");
    PutBe32(out.data() + idatStart, static_cast<uint32_t>(idatLength));
    std::memcpy(out.data() + idatStart + 4, "IDAT", 4);
    uint32_t crc = Crc(0xFFFFFFFFu, std::span<const uint8_t>(out.data() + idatStart + 4,
                                                             static_cast<size_t>(idatLength) + 4));
    AppendBe32(out, ~crc);
    AppendChunk(out, "IEND", {});
    return out;
}

void PngWriter::Write(std::ostream& output, int32_t width, int32_t height,
                      std::span<const uint8_t> rgba, int64_t stride) {
    std::vector<uint8_t> bytes = Encode(width, height, rgba, stride);
    output.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    if (!output) throw std::ios_base::failure("cannot write the PNG to its stream");
}

void PngWriter::Chunk(std::ostream& output, std::string_view type, std::span<const uint8_t> data) {
    std::vector<uint8_t> bytes;
    bytes.reserve(data.size() + 12);
    AppendChunk(bytes, type, data);
    output.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    if (!output) throw std::ios_base::failure("cannot write a PNG chunk to its stream");
}

// [SECTION] Compact writer: how the file stores the picture

namespace {

// A pixel's four bytes as one value, for comparing and hashing colours.
inline uint32_t ColourKey(const uint8_t* p) {
    uint32_t k;
    std::memcpy(&k, p, 4);
    return k;
}

// Up to 256 distinct colours in a small open-addressed table (a quarter full at most). Add
// says false when a colour would be the 257th; Find gives the order in which colours were added.
class ColourSet {
public:
    ColourSet() { at_.fill(-1); }

    bool Add(uint32_t c) {
        uint32_t s = Slot(c);
        for (; at_[s] >= 0; s = (s + 1) & (kSlots - 1))
            if (keys_[s] == c) return true;
        if (count_ == list_.size()) return false;
        keys_[s] = c;
        at_[s] = static_cast<int16_t>(count_);
        list_[count_++] = c;
        return true;
    }

    // The colour's index, or -1 when it was never added.
    int Find(uint32_t c) const {
        for (uint32_t s = Slot(c); at_[s] >= 0; s = (s + 1) & (kSlots - 1))
            if (keys_[s] == c) return at_[s];
        return -1;
    }

    std::span<const uint32_t> Colours() const { return {list_.data(), count_}; }

private:
    static constexpr uint32_t kSlots = 1024;
    static uint32_t Slot(uint32_t c) { return (c * 0x9E3779B1u) >> 22; }
    std::array<uint32_t, kSlots> keys_{};
    std::array<int16_t, kSlots> at_{};
    std::array<uint32_t, 256> list_{};
    uint32_t count_ = 0;
};

// What every pixel of the picture allows.
struct ColourFacts {
    bool opaque = true;             // every alpha byte is 255
    bool grey = true;               // red, green and blue are equal in every pixel
    bool few = true;                // at most 256 distinct colours (alpha included)
    std::vector<uint32_t> colours;  // those colours, when `few`
};

// One parallel pass over the pixels. Each range of rows keeps its own findings and they are
// merged under a lock: ANDed flags and a set union do not depend on how the rows were dealt out,
// so neither does the file. A range stops looking at what is already settled: a photograph
// gives up on its colours within a row and on grey within a pixel or two, and then only its
// alpha bytes are read.
ColourFacts Survey(const uint8_t* pixels, uint64_t stride, uint64_t width, int32_t height) {
    ColourFacts facts;
    ColourSet all;
    std::mutex lock;
    std::atomic<bool> many{false};
    ParallelFor(
        height,
        [&](int64_t begin, int64_t end) {
            bool opaque = true, grey = true, collect = !many.load(std::memory_order_relaxed);
            ColourSet mine;
            for (int64_t y = begin; y < end; ++y) {
                const uint8_t* row = pixels + static_cast<uint64_t>(y) * stride;
                if (opaque) {
                    uint8_t a = 0xFF;
                    for (uint64_t x = 0; x < width; ++x)
                        a &= row[x * 4 + 3];
                    opaque = a == 0xFF;
                }
                if (grey) {
                    uint8_t differ = 0;
                    for (uint64_t x = 0; x < width; ++x)
                        differ |= static_cast<uint8_t>((row[x * 4] ^ row[x * 4 + 1]) |
                                                       (row[x * 4 + 1] ^ row[x * 4 + 2]));
                    grey = differ == 0;
                }
                if (collect) {
                    uint32_t last = ColourKey(row);
                    collect = mine.Add(last);
                    for (uint64_t x = 1; x < width && collect; ++x) {
                        const uint32_t c = ColourKey(row + x * 4);
                        if (c != last) collect = mine.Add(last = c);
                    }
                    if (!collect) many.store(true, std::memory_order_relaxed);
                    if (many.load(std::memory_order_relaxed)) collect = false;
                }
                if (!opaque && !grey && !collect) break;
            }
            std::lock_guard<std::mutex> hold(lock);
            facts.opaque = facts.opaque && opaque;
            facts.grey = facts.grey && grey;
            if (collect && !many.load(std::memory_order_relaxed))
                for (uint32_t c : mine.Colours())
                    if (!all.Add(c)) {
                        many.store(true, std::memory_order_relaxed);
                        break;
                    }
        },
        std::max<int64_t>(1, (int64_t{1} << 16) / static_cast<int64_t>(width)));
    facts.few = !many.load();
    if (facts.few) facts.colours.assign(all.Colours().begin(), all.Colours().end());
    return facts;
}

// How the file stores the picture: the smallest PNG layout that keeps every pixel exact.
struct StoredLayout {
    uint8_t colourType = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    uint8_t bitDepth = 8;    // 8, or 1, 2 or 4 for palettes of up to 2, 4 or 16 colours
    int unit = 4;            // bytes a filter looks back: the bytes of a pixel, at least 1
    // Grey and RGB rows take a filter each; palette rows are stored as they are, because an
    // index's difference from its neighbour's says nothing about either colour.
    bool adaptive = true;
    std::vector<uint32_t> palette;  // see-through colours first, so that tRNS stays short
    uint32_t seeThrough = 0;        // palette entries whose alpha is below 255
};

StoredLayout ChooseLayout(const ColourFacts& facts) {
    StoredLayout layout;
    const size_t colours = facts.few ? facts.colours.size() : 257;
    // Up to 16 colours pack 2 to 8 pixels a byte, which no filter on grey bytes can match; a grey
    // picture with more levels is best kept as grey bytes, whose filters predict smooth shading.
    if (colours <= 16 || (!facts.grey && colours <= 256)) {
        layout.colourType = 3;
        layout.bitDepth = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
        layout.unit = 1;
        layout.adaptive = false;
        layout.palette = facts.colours;
        // A fixed order (the colours are found in an order that depends on the threads): the
        // see-through entries first, then by their bytes.
        auto bytes = [](uint32_t c) {
            std::array<uint8_t, 4> b;
            std::memcpy(b.data(), &c, 4);
            return b;
        };
        std::sort(layout.palette.begin(), layout.palette.end(), [&](uint32_t x, uint32_t y) {
            const auto bx = bytes(x), by = bytes(y);
            const bool sx = bx[3] != 255, sy = by[3] != 255;
            return sx != sy ? sx : bx < by;
        });
        for (uint32_t c : layout.palette)
            layout.seeThrough += bytes(c)[3] != 255 ? 1 : 0;
    } else if (facts.grey) {
        layout.colourType = facts.opaque ? 0 : 4;
        layout.unit = facts.opaque ? 1 : 2;
    } else {
        layout.colourType = facts.opaque ? 2 : 6;
        layout.unit = facts.opaque ? 3 : 4;
    }
    return layout;
}

// [SECTION] Compact writer: filters

constexpr uint8_t kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4;

// The residual as a signed byte, made positive: the size estimate of libpng's minimum-sum rule.
inline uint32_t Magnitude(uint8_t r) {
    return r < 128 ? r : 256u - r;
}

inline int PaethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Eight samples widened to 16-bit lanes (the compilers' vector extensions: SSE2 on x86-64,
// NEON on ARM). The build's -O2 does not vectorise the byte loops by itself, and the filter
// choice is a third of a photo's encoding time without this.
typedef int16_t Lanes __attribute__((vector_size(16)));
typedef uint8_t Bytes8 __attribute__((vector_size(8)));

inline Lanes Load8(const uint8_t* p) {
    Bytes8 b;
    std::memcpy(&b, p, 8);
    return __builtin_convertvector(b, Lanes);
}

inline void Store8(uint8_t* p, Lanes v) {
    const Bytes8 b = __builtin_convertvector(v, Bytes8);  // modulo 256, as PNG residuals are
    std::memcpy(p, &b, 8);
}

inline Lanes Abs(Lanes v) {
    const Lanes sign = v >> 15;
    return (v ^ sign) - sign;
}

// Magnitude of each lane's low byte read as a signed byte.
inline Lanes Magnitude8(Lanes r) {
    return Abs(static_cast<Lanes>(r << 8) >> 8);
}

inline Lanes PaethLanes(Lanes a, Lanes b, Lanes c) {
    const Lanes pa = Abs(b - c), pb = Abs(a - c), pc = Abs(a + b - c - c);
    const Lanes takeA = (pa <= pb) & (pa <= pc);
    const Lanes takeB = ~takeA & (pb <= pc);
    return (a & takeA) | (b & takeB) | (c & ~(takeA | takeB));
}

// The prediction of filter `f` for one byte: a is the byte a pixel to the left (0 before the
// first pixel), b the byte above, c the byte above a.
inline int Predict(uint8_t f, int a, int b, int c) {
    switch (f) {
        case kSub:
            return a;
        case kUp:
            return b;
        case kAverage:
            return (a + b) >> 1;
        case kPaeth:
            return PaethPredictor(a, b, c);
        default:
            return 0;
    }
}

// Filters one row of n bytes (Bpp bytes a pixel) into out[0] (the filter type) and out[1..n],
// by libpng's rule: each of the five filters is measured by the sum of its residuals' magnitudes
// and the smallest sum wins, the earlier filter on a tie. Flat artwork often wants None, smooth
// shading Average or Paeth, so none of them is left out; the five sums are taken in one pass.
template <int Bpp>
void FilterRow(const uint8_t* cur, const uint8_t* prev, uint64_t n, uint8_t* out) {
    uint64_t sum[5] = {};
    uint64_t i = 0;
    for (; i < Bpp && i < n; ++i) {
        const int x = cur[i], b = prev[i];
        for (uint8_t f = kNone; f <= kPaeth; ++f)
            sum[f] += Magnitude(static_cast<uint8_t>(x - Predict(f, 0, b, 0)));
    }
    while (i + 8 <= n) {
        // 16-bit sums of at most 128 a lane and step: 200 steps stay below 2^15.
        Lanes s0{}, s1{}, s2{}, s3{}, s4{};
        for (const uint64_t stop = std::min<uint64_t>(n, i + 8 * 200); i + 8 <= stop; i += 8) {
            const Lanes x = Load8(cur + i), a = Load8(cur + i - Bpp), b = Load8(prev + i),
                        c = Load8(prev + i - Bpp);
            s0 += Magnitude8(x);
            s1 += Magnitude8(x - a);
            s2 += Magnitude8(x - b);
            s3 += Magnitude8(x - ((a + b) >> 1));
            s4 += Magnitude8(x - PaethLanes(a, b, c));
        }
        for (int k = 0; k < 8; ++k) {
            sum[0] += static_cast<uint16_t>(s0[k]);
            sum[1] += static_cast<uint16_t>(s1[k]);
            sum[2] += static_cast<uint16_t>(s2[k]);
            sum[3] += static_cast<uint16_t>(s3[k]);
            sum[4] += static_cast<uint16_t>(s4[k]);
        }
    }
    for (; i < n; ++i) {
        const int x = cur[i], a = cur[i - Bpp], b = prev[i], c = prev[i - Bpp];
        for (uint8_t f = kNone; f <= kPaeth; ++f)
            sum[f] += Magnitude(static_cast<uint8_t>(x - Predict(f, a, b, c)));
    }

    uint8_t filter = kNone;
    for (uint8_t f = kSub; f <= kPaeth; ++f)
        if (sum[f] < sum[filter]) filter = f;
    out[0] = filter;
    uint8_t* r = out + 1;
    if (filter == kNone) {
        std::memcpy(r, cur, n);
        return;
    }
    i = 0;
    for (; i < Bpp && i < n; ++i)
        r[i] = static_cast<uint8_t>(cur[i] - Predict(filter, 0, prev[i], 0));
    for (; i + 8 <= n; i += 8) {
        const Lanes x = Load8(cur + i), a = Load8(cur + i - Bpp), b = Load8(prev + i);
        switch (filter) {
            case kSub:
                Store8(r + i, x - a);
                break;
            case kUp:
                Store8(r + i, x - b);
                break;
            case kAverage:
                Store8(r + i, x - ((a + b) >> 1));
                break;
            default:
                Store8(r + i, x - PaethLanes(a, b, Load8(prev + i - Bpp)));
                break;
        }
    }
    for (; i < n; ++i)
        r[i] = static_cast<uint8_t>(cur[i] - Predict(filter, cur[i - Bpp], prev[i], prev[i - Bpp]));
}

// The picture as the file stores it: RGBA rows straight from the caller's buffer, or rows
// packed from them into the chosen layout.
struct CompactSource {
    const uint8_t* pixels;
    uint64_t stride;
    uint64_t width;
    int32_t height;
    const StoredLayout* layout;
    const ColourSet* index;  // palette colour -> entry, for palette layouts
    uint64_t rowBytes;       // bytes of a stored row
    uint64_t lineBytes() const { return rowBytes + 1; }

    // Row y in the file's layout: the source row itself, or its bytes packed into `buffer`.
    const uint8_t* Row(int64_t y, uint8_t* buffer) const {
        const uint8_t* s = pixels + static_cast<uint64_t>(y) * stride;
        switch (layout->colourType) {
            case 6:
                return s;
            case 2:
                for (uint64_t x = 0; x < width; ++x) {
                    buffer[x * 3] = s[x * 4];
                    buffer[x * 3 + 1] = s[x * 4 + 1];
                    buffer[x * 3 + 2] = s[x * 4 + 2];
                }
                break;
            case 4:
                for (uint64_t x = 0; x < width; ++x) {
                    buffer[x * 2] = s[x * 4];
                    buffer[x * 2 + 1] = s[x * 4 + 3];
                }
                break;
            case 0:
                for (uint64_t x = 0; x < width; ++x)
                    buffer[x] = s[x * 4];
                break;
            default:
                PackIndices(s, buffer);
                break;
        }
        return buffer;
    }

    // Palette indices, bitDepth bits each, the first pixel in the high bits of a byte.
    void PackIndices(const uint8_t* s, uint8_t* buffer) const {
        const int depth = layout->bitDepth;
        const int perByte = 8 / depth;
        std::memset(buffer, 0, static_cast<size_t>(rowBytes));
        uint32_t last = ColourKey(s);
        int entry = index->Find(last);
        for (uint64_t x = 0; x < width; ++x) {
            const uint32_t c = ColourKey(s + x * 4);
            if (c != last) entry = index->Find(last = c);
            // Every colour was surveyed: a miss would mean the pixels changed under the writer.
            if (entry < 0) throw std::logic_error("a pixel is missing from the palette");
            const int shift = 8 - depth * (1 + static_cast<int>(x % perByte));
            buffer[x / perByte] |= static_cast<uint8_t>(entry << shift);
        }
    }

    // Filters rows [y0, y1) into out, one line (filter byte and row) each. A row's filter
    // depends only on it and the row above, so the same rows come out the same in every band
    // that filters them (a band filters the end of the one before as its dictionary).
    void Filter(int64_t y0, int64_t y1, uint8_t* out) const {
        const bool direct = layout->colourType == 6;
        // Packed rows go into two buffers in turn: the row and the one above it.
        std::vector<uint8_t> buffers(direct ? 0 : rowBytes * 2);
        auto slot = [&](int64_t y) {
            return direct ? nullptr : buffers.data() + (y & 1) * rowBytes;
        };
        if (!layout->adaptive) {
            for (int64_t y = y0; y < y1; ++y, out += lineBytes()) {
                out[0] = kNone;
                std::memcpy(out + 1, Row(y, slot(y)), static_cast<size_t>(rowBytes));
            }
            return;
        }
        std::vector<uint8_t> zeros;
        const uint8_t* prev;
        if (y0 > 0) {
            prev = Row(y0 - 1, slot(y0 - 1));
        } else {
            zeros.assign(rowBytes, 0);  // the row above the first is all zero
            prev = zeros.data();
        }
        for (int64_t y = y0; y < y1; ++y, out += lineBytes()) {
            const uint8_t* cur = Row(y, slot(y));
            switch (layout->unit) {
                case 1:
                    FilterRow<1>(cur, prev, rowBytes, out);
                    break;
                case 2:
                    FilterRow<2>(cur, prev, rowBytes, out);
                    break;
                case 3:
                    FilterRow<3>(cur, prev, rowBytes, out);
                    break;
                default:
                    FilterRow<4>(cur, prev, rowBytes, out);
                    break;
            }
            prev = cur;
        }
    }
};

// [SECTION] Compact writer: bands

// Filtered bytes a band aims for. Bands follow from the picture's size alone, so the file is the
// same for any thread count. At this size a 12 MP photo makes about 70 bands, enough to keep
// every core busy to the end, while what a band costs of its own (a sync flush, fresh code
// tables, a chunk header) stays far below 0.1 % of a photo and near 1 % of a flat screenshot.
constexpr uint64_t kBandBytes = uint64_t{512} * 1024;
// Deflate's window: an LZ band is primed with this much of the filtered data before it.
constexpr uint64_t kWindow = 32768;
// zlib's level for LZ bands: the level libpng and most writers use, whose lazy matching finds
// the longer repeats of text, artwork and smooth shading that the faster levels miss.
constexpr int kLzLevel = 6;
// The level that judges whether LZ pays on a band's slices: the first lazy level, which finds
// most of the same matches in a fraction of the time, so that photographs, which end up
// run-length coded, pay little for the question.
constexpr int kTrialLevel = 6;
// Filtered bytes on which a band's two codings are compared, as slices spread over the band: a
// few rows of a photo in all, an eighth of the band's coding work.
constexpr size_t kSample = 32 * 1024;
constexpr int kSampleSlices = 4;

uint32_t Adler(uint32_t adler, const uint8_t* p, uint64_t n) {
    uLong a = adler;
    while (n > 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(n, kMaxFeed));
        a = adler32(a, p, static_cast<uInt>(piece));
        p += piece;
        n -= piece;
    }
    return static_cast<uint32_t>(a);
}

// One band's share of the IDAT data: its raw deflate data (the first band's led by the zlib
// header), each band its own chunk.
struct CompactBand {
    RawBytes data;
    uint32_t crc = 0;    // running CRC of "IDAT" and the data, not complemented
    uint32_t adler = 1;  // Adler-32 of the band's filtered bytes
    uint64_t filteredBytes = 0;
};

// A worker's buffers, kept from band to band: fresh ones would cost a page fault for every
// 4 KiB of every band.
struct BandScratch {
    RawBytes filtered, previous, trial, other;
};

// A band's coding: LZ matching at a zlib level, or run-length coding (kRunLength).
constexpr int kRunLength = 0;

std::unique_ptr<Deflater> CoderFor(int level) {
    return level == kRunLength ? std::make_unique<Deflater>(1, -15, Z_RLE)
                               : std::make_unique<Deflater>(level, -15, Z_DEFAULT_STRATEGY);
}

// The bytes `data` takes compressed alone with the given coding.
uint64_t TrialSize(const uint8_t* data, size_t n, int level, RawBytes& out) {
    const std::unique_ptr<Deflater> deflater = CoderFor(level);
    out.resize(std::max<size_t>(out.size(), deflater->Bound(n) + 64 * 1024));
    size_t written = 0;
    deflater->Feed(out, written, data, n, Z_FINISH);
    return written;
}

// Whether LZ matching beats run-length coding on slices taken from the whole band:
// the top, the bottom and between, so that a band whose first rows are sky and the rest text,
// or the reverse, is judged by all of it.
bool LzPays(const RawBytes& filtered, RawBytes& trial) {
    const size_t n = filtered.size();
    if (n <= kSample)
        return TrialSize(filtered.data(), n, kTrialLevel, trial) <
               TrialSize(filtered.data(), n, kRunLength, trial);
    const size_t slice = kSample / kSampleSlices;
    uint64_t lz = 0, rle = 0;
    for (int k = 0; k < kSampleSlices; ++k) {
        const uint8_t* at = filtered.data() + (n - slice) * static_cast<size_t>(k) /
                                                  static_cast<size_t>(kSampleSlices - 1);
        lz += TrialSize(at, slice, kTrialLevel, trial);
        rle += TrialSize(at, slice, kRunLength, trial);
    }
    return lz < rle;
}

// Codes the band's filtered bytes into `out` (led by the zlib header for the first band), and
// gives the length written.
size_t CodeBand(const CompactSource& src, int64_t y0, const RawBytes& filtered, int level,
                bool first, bool last, BandScratch& scratch, RawBytes& out) {
    const std::unique_ptr<Deflater> deflater = CoderFor(level);
    if (level != kRunLength && y0 > 0) {
        // The rows before the band, filtered again, let its first matches reach back as one
        // stream's would.
        const uint64_t line = src.lineBytes();
        const int64_t before =
            std::min<int64_t>(y0, static_cast<int64_t>((kWindow + line - 1) / line));
        RawBytes& previous = scratch.previous;
        previous.resize(static_cast<size_t>(before) * line);
        src.Filter(y0 - before, y0, previous.data());
        const size_t keep = static_cast<size_t>(std::min<uint64_t>(previous.size(), kWindow));
        deflater->Prime(std::span<const uint8_t>(previous).last(keep));
    }
    // Compressed straight into the buffer, sized for the worst case: only the pages the data
    // reaches are ever touched.
    out.resize(static_cast<size_t>(2 + deflater->Bound(filtered.size()) + 64 * 1024));
    size_t written = 0;
    if (first) {
        // CMF: deflate with a 32 KiB window; FLG: the default level class, and the check bits
        // that make the two bytes a multiple of 31.
        out[written++] = 0x78;
        out[written++] = 0x9C;
    }
    deflater->Feed(out, written, filtered.data(), filtered.size(), last ? Z_FINISH : Z_SYNC_FLUSH);
    return written;
}

void EncodeBand(const CompactSource& src, int64_t y0, int64_t y1, bool first, bool last,
                BandScratch& scratch, CompactBand& band) {
    band.filteredBytes = static_cast<uint64_t>(y1 - y0) * src.lineBytes();
    RawBytes& filtered = scratch.filtered;
    filtered.resize(static_cast<size_t>(band.filteredBytes));
    src.Filter(y0, y1, filtered.data());
    band.adler = Adler(1, filtered.data(), band.filteredBytes);

    // Photographs leave noisy residuals with few repeats beyond the byte before: run-length
    // coding (zlib's Z_RLE) packs them about as small as level 6 does, several times faster.
    // Artwork, text and screenshots leave mostly zeros broken by patterns that recur further
    // away, which only LZ matching finds; so can very smooth pictures whose faint noise repeats.
    // A band of mostly zero residuals takes LZ at once; any other band has both codings tried on
    // slices of it first. A band that takes LZ is also run-length coded whole, and keeps the
    // smaller: run-length coding is cheap next to LZ, and the file never pays for a wrong guess.
    const uint64_t zeros = static_cast<uint64_t>(std::count(filtered.begin(), filtered.end(), 0));
    const int level = zeros * 4 > band.filteredBytes * 3 || LzPays(filtered, scratch.trial)
                          ? kLzLevel
                          : kRunLength;
    size_t written = CodeBand(src, y0, filtered, level, first, last, scratch, band.data);
    if (level != kRunLength) {
        const size_t rle =
            CodeBand(src, y0, filtered, kRunLength, first, last, scratch, scratch.other);
        if (rle < written) {
            band.data.swap(scratch.other);
            written = rle;
        }
    }
    // Room for the Adler-32 that ends the last band's chunk.
    if (written + (last ? 4 : 0) > kMaxChunk)
        throw std::length_error("a band of the compressed picture does not fit in a PNG chunk");
    band.data.resize(written);
    static const uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};
    band.crc = PngWriter::Crc(PngWriter::Crc(0xFFFFFFFFu, kIdat), band.data);
}

// Appends to a buffer sized beforehand to the file's exact length. Each copy is checked against
// what is left, so the compiler (and a reader) can see that no copy runs past the end.
class FileCursor {
public:
    explicit FileCursor(uint64_t total) : bytes_(static_cast<size_t>(total)) {}

    void Put(std::span<const uint8_t> data) {
        if (data.size() > bytes_.size() - at_)
            throw std::logic_error("the PNG is longer than its planned size");
        if (!data.empty()) std::memcpy(bytes_.data() + at_, data.data(), data.size());
        at_ += data.size();
    }
    void Put32(uint32_t v) {
        uint8_t b[4];
        PutBe32(b, v);
        Put(b);
    }
    void Chunk(std::string_view type, std::span<const uint8_t> data) {
        uint8_t t[4];
        TypeBytes(type, t);
        Put32(static_cast<uint32_t>(data.size()));
        Put(t);
        Put(data);
        Put32(~PngWriter::Crc(PngWriter::Crc(0xFFFFFFFFu, t), data));
    }
    std::vector<uint8_t> Take() {
        if (at_ != bytes_.size())
            throw std::logic_error("the PNG is shorter than its planned size");
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
};

}  // namespace

std::vector<uint8_t> PngWriter::EncodeCompact(int32_t width, int32_t height,
                                              std::span<const uint8_t> rgba, int64_t stride) {
    Validate(width, height, rgba.size(), stride);
    const uint64_t w = static_cast<uint64_t>(width);
    const StoredLayout layout =
        ChooseLayout(Survey(rgba.data(), static_cast<uint64_t>(stride), w, height));
    ColourSet index;
    for (uint32_t c : layout.palette)
        index.Add(c);
    const uint64_t bitsPerPixel =
        static_cast<uint64_t>(layout.colourType == 3 ? 1 : layout.unit) * layout.bitDepth;
    const CompactSource src{rgba.data(), static_cast<uint64_t>(stride), w, height, &layout,
                            &index,      (w * bitsPerPixel + 7) / 8};

    const int64_t rowsPerBand = static_cast<int64_t>(
        std::max<uint64_t>(1, (kBandBytes + src.lineBytes() - 1) / src.lineBytes()));
    const int64_t bandCount = (height + rowsPerBand - 1) / rowsPerBand;
    std::vector<CompactBand> bands(static_cast<size_t>(bandCount));
    // One item per worker, each taking the next band until none is left, so that a worker's
    // buffers serve all its bands. Which worker codes a band never changes its bytes.
    std::atomic<int64_t> next{0};
    ParallelFor(std::min<int64_t>(bandCount, ParallelThreads()), [&](int64_t begin, int64_t end) {
        BandScratch scratch;
        for (int64_t worker = begin; worker < end; ++worker)
            for (int64_t b; (b = next.fetch_add(1)) < bandCount;)
                EncodeBand(src, b * rowsPerBand, std::min<int64_t>(height, (b + 1) * rowsPerBand),
                           b == 0, b == bandCount - 1, scratch, bands[static_cast<size_t>(b)]);
    });

    // PLTE holds every entry's red, green and blue; tRNS the alpha of the see-through ones,
    // which come first.
    std::vector<uint8_t> plte, trns;
    for (uint32_t c : layout.palette) {
        uint8_t b[4];
        std::memcpy(b, &c, 4);
        plte.insert(plte.end(), b, b + 3);
        if (trns.size() < layout.seeThrough) trns.push_back(b[3]);
    }

    uint32_t adler = bands[0].adler;
    uint64_t total = 8 + 25 + 4 + 12;  // signature, IHDR, the Adler-32, IEND
    if (!plte.empty()) total += 12 + plte.size();
    if (!trns.empty()) total += 12 + trns.size();
    for (size_t b = 0; b < bands.size(); ++b) {
        if (b > 0)
            adler = static_cast<uint32_t>(adler32_combine(
                adler, bands[b].adler, static_cast<z_off_t>(bands[b].filteredBytes)));
        total += 12 + bands[b].data.size();
    }
    uint8_t trailer[4];
    PutBe32(trailer, adler);

    FileCursor out(total);
    out.Put(kSignature);
    uint8_t ihdr[13];
    PutBe32(ihdr, static_cast<uint32_t>(width));
    PutBe32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = layout.bitDepth;
    ihdr[9] = layout.colourType;
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering
    ihdr[12] = 0;  // not interlaced
    out.Chunk("IHDR", ihdr);
    if (!plte.empty()) out.Chunk("PLTE", plte);
    if (!trns.empty()) out.Chunk("tRNS", trns);
    for (size_t b = 0; b < bands.size(); ++b) {
        CompactBand& band = bands[b];
        const bool last = b + 1 == bands.size();
        out.Put32(static_cast<uint32_t>(band.data.size() + (last ? 4 : 0)));
        static const uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};
        out.Put(kIdat);
        out.Put(band.data);
        if (last) {
            out.Put(trailer);
            band.crc = Crc(band.crc, trailer);
        }
        out.Put32(~band.crc);
        RawBytes().swap(band.data);  // each band's memory goes as soon as it is copied
    }
    out.Chunk("IEND", {});
    return out.Take();
}

}  // namespace lumora
