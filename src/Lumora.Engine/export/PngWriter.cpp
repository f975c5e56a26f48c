// Index:
//   [SECTION] Shared: chunks, size checks, deflate
//   [SECTION] Minimal writer
//   [SECTION] Compact writer for exports
#include "PngWriter.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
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

// [SECTION] Compact writer for exports

namespace {

// Filtered bytes a band aims for. Bands follow from the picture's size alone, so the file is the
// same for any thread count. At this size a 12 MP photo makes about 70 bands, enough to keep
// every core busy to the end, while what a band costs of its own (a sync flush, fresh code
// tables, no matches into the band before when it is run-length coded) stays far below 0.1 %.
constexpr uint64_t kBandBytes = uint64_t{512} * 1024;
// Deflate's window: an LZ band is primed with this much of the filtered data before it.
constexpr uint64_t kWindow = 32768;
// zlib's level for LZ bands: the fastest of the levels with longer match searches, which beat
// run-length coding wherever matching pays at all.
constexpr int kLzLevel = 3;
// Filtered bytes on which a band's two codings are compared: a few rows of a photo, an eighth
// of the coding work of the band.
constexpr size_t kSample = 32 * 1024;

constexpr uint8_t kSub = 1, kUp = 2, kPaeth = 4;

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

// Filters one row of n bytes (Bpp bytes a pixel) into out[0] (the filter type) and out[1..n].
// Of the five filters, Sub, Up and Paeth are the ones that win on photographs and on flat
// artwork alike (None and Average almost never beat all three); the row takes the one whose
// residuals have the smallest sum of magnitudes (libpng's rule), measured for all three in one
// pass. The first pixel has no left neighbour (0), so its Paeth prediction is the byte above.
template <int Bpp>
void FilterRow(const uint8_t* cur, const uint8_t* prev, uint64_t n, uint8_t* out) {
    uint64_t sub = 0, up = 0, paeth = 0;
    for (uint64_t i = 0; i < Bpp; ++i) {
        sub += Magnitude(cur[i]);
        up += Magnitude(static_cast<uint8_t>(cur[i] - prev[i]));
        paeth += Magnitude(static_cast<uint8_t>(cur[i] - prev[i]));
    }
    uint64_t i = Bpp;
    while (i + 8 <= n) {
        // 16-bit sums of at most 128 a lane and step: 200 steps stay below 2^15.
        Lanes subSum{}, upSum{}, paethSum{};
        for (const uint64_t stop = std::min<uint64_t>(n, i + 8 * 200); i + 8 <= stop; i += 8) {
            const Lanes x = Load8(cur + i), a = Load8(cur + i - Bpp), b = Load8(prev + i),
                        c = Load8(prev + i - Bpp);
            subSum += Magnitude8(x - a);
            upSum += Magnitude8(x - b);
            paethSum += Magnitude8(x - PaethLanes(a, b, c));
        }
        for (int k = 0; k < 8; ++k) {
            sub += static_cast<uint16_t>(subSum[k]);
            up += static_cast<uint16_t>(upSum[k]);
            paeth += static_cast<uint16_t>(paethSum[k]);
        }
    }
    for (; i < n; ++i) {
        const int a = cur[i - Bpp], b = prev[i], c = prev[i - Bpp];
        sub += Magnitude(static_cast<uint8_t>(cur[i] - a));
        up += Magnitude(static_cast<uint8_t>(cur[i] - b));
        paeth += Magnitude(static_cast<uint8_t>(cur[i] - PaethPredictor(a, b, c)));
    }

    const uint8_t filter = paeth <= sub && paeth <= up ? kPaeth : up <= sub ? kUp : kSub;
    out[0] = filter;
    uint8_t* r = out + 1;
    i = 0;
    if (filter == kUp) {
        for (; i + 8 <= n; i += 8)
            Store8(r + i, Load8(cur + i) - Load8(prev + i));
        for (; i < n; ++i)
            r[i] = static_cast<uint8_t>(cur[i] - prev[i]);
        return;
    }
    for (; i < Bpp; ++i)
        r[i] = static_cast<uint8_t>(filter == kSub ? cur[i] : cur[i] - prev[i]);
    if (filter == kSub) {
        for (; i + 8 <= n; i += 8)
            Store8(r + i, Load8(cur + i) - Load8(cur + i - Bpp));
        for (; i < n; ++i)
            r[i] = static_cast<uint8_t>(cur[i] - cur[i - Bpp]);
    } else {
        for (; i + 8 <= n; i += 8)
            Store8(r + i, Load8(cur + i) - PaethLanes(Load8(cur + i - Bpp), Load8(prev + i),
                                                      Load8(prev + i - Bpp)));
        for (; i < n; ++i)
            r[i] =
                static_cast<uint8_t>(cur[i] - PaethPredictor(cur[i - Bpp], prev[i], prev[i - Bpp]));
    }
}

// The picture as the file stores it: RGBA rows straight from the caller's buffer, or RGB rows
// packed from them when the alpha channel says nothing.
struct CompactSource {
    const uint8_t* pixels;
    uint64_t stride;
    uint64_t width;
    int32_t height;
    int channels;       // 3 or 4
    uint64_t rowBytes;  // width * channels
    uint64_t lineBytes() const { return rowBytes + 1; }

    // Row y in the file's layout: the source row itself, or its RGB bytes packed into `buffer`.
    const uint8_t* Row(int64_t y, uint8_t* buffer) const {
        const uint8_t* s = pixels + static_cast<uint64_t>(y) * stride;
        if (channels == 4) return s;
        for (uint64_t x = 0; x < width; ++x, s += 4, buffer += 3) {
            buffer[0] = s[0];
            buffer[1] = s[1];
            buffer[2] = s[2];
        }
        return buffer - rowBytes;
    }

    // Filters rows [y0, y1) into out, one line (filter byte and row) each. A row's filter
    // depends only on it and the row above, so the same rows come out the same in every band
    // that filters them (a band filters the end of the one before as its dictionary).
    void Filter(int64_t y0, int64_t y1, uint8_t* out) const {
        // RGB rows are packed into two buffers in turn: the row and the one above it.
        std::vector<uint8_t> buffers(channels == 4 ? 0 : rowBytes * 2);
        auto slot = [&](int64_t y) {
            return channels == 4 ? nullptr : buffers.data() + (y & 1) * rowBytes;
        };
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
            if (channels == 4)
                FilterRow<4>(cur, prev, rowBytes, out);
            else
                FilterRow<3>(cur, prev, rowBytes, out);
            prev = cur;
        }
    }
};

bool AllOpaque(const uint8_t* pixels, uint64_t stride, uint64_t width, int32_t height) {
    std::atomic<bool> seeThrough{false};
    ParallelFor(
        height,
        [&](int64_t begin, int64_t end) {
            for (int64_t y = begin; y < end && !seeThrough.load(std::memory_order_relaxed); ++y) {
                const uint8_t* a = pixels + static_cast<uint64_t>(y) * stride + 3;
                uint8_t all = 0xFF;
                for (uint64_t x = 0; x < width; ++x, a += 4)
                    all &= *a;
                if (all != 0xFF) seeThrough.store(true, std::memory_order_relaxed);
            }
        },
        std::max<int64_t>(1, (int64_t{1} << 16) / static_cast<int64_t>(width)));
    return !seeThrough.load();
}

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
    RawBytes filtered, previous, trial;
};

// The bytes `data` takes compressed alone with LZ matching or run-length coding.
uint64_t TrialSize(const uint8_t* data, size_t n, bool lz, RawBytes& out) {
    Deflater deflater(lz ? kLzLevel : 1, -15, lz ? Z_DEFAULT_STRATEGY : Z_RLE);
    out.resize(std::max<size_t>(out.size(), deflater.Bound(n) + 64 * 1024));
    size_t written = 0;
    deflater.Feed(out, written, data, n, Z_FINISH);
    return written;
}

void EncodeBand(const CompactSource& src, int64_t y0, int64_t y1, bool first, bool last,
                BandScratch& scratch, CompactBand& band) {
    const uint64_t line = src.lineBytes();
    band.filteredBytes = static_cast<uint64_t>(y1 - y0) * line;
    RawBytes& filtered = scratch.filtered;
    filtered.resize(static_cast<size_t>(band.filteredBytes));
    src.Filter(y0, y1, filtered.data());
    band.adler = Adler(1, filtered.data(), band.filteredBytes);

    // Photographs leave noisy residuals with few repeats beyond the byte before: run-length
    // coding (zlib's Z_RLE) packs them about as small as level 6 does, several times faster.
    // Artwork, text and screenshots leave mostly zeros broken by patterns that recur further
    // away, which only LZ matching finds; so can very smooth pictures whose faint noise repeats.
    // A band of mostly zero residuals takes LZ at once; any other band has both codings tried on
    // its first rows and takes the smaller.
    const uint64_t zeros = static_cast<uint64_t>(std::count(filtered.begin(), filtered.end(), 0));
    bool lz = zeros * 4 > band.filteredBytes * 3;
    if (!lz) {
        const size_t sample = static_cast<size_t>(std::min<uint64_t>(filtered.size(), kSample));
        lz = TrialSize(filtered.data(), sample, true, scratch.trial) <
             TrialSize(filtered.data(), sample, false, scratch.trial);
    }
    Deflater deflater(lz ? kLzLevel : 1, -15, lz ? Z_DEFAULT_STRATEGY : Z_RLE);
    if (lz && y0 > 0) {
        // The rows before the band, filtered again, let its first matches reach back as one
        // stream's would.
        const int64_t before =
            std::min<int64_t>(y0, static_cast<int64_t>((kWindow + line - 1) / line));
        RawBytes& previous = scratch.previous;
        previous.resize(static_cast<size_t>(before) * line);
        src.Filter(y0 - before, y0, previous.data());
        const size_t keep = static_cast<size_t>(std::min<uint64_t>(previous.size(), kWindow));
        deflater.Prime(std::span<const uint8_t>(previous).last(keep));
    }

    // Compressed straight into the band's own buffer, sized for the worst case: only the pages
    // the data reaches are ever touched.
    RawBytes& out = band.data;
    out.resize(static_cast<size_t>(2 + deflater.Bound(band.filteredBytes) + 64 * 1024));
    size_t written = 0;
    if (first) {
        // CMF: deflate with a 32 KiB window; FLG: the "fast" level class, and the check bits
        // that make the two bytes a multiple of 31.
        out[written++] = 0x78;
        out[written++] = 0x5E;
    }
    deflater.Feed(out, written, filtered.data(), filtered.size(), last ? Z_FINISH : Z_SYNC_FLUSH);
    // Room for the Adler-32 that ends the last band's chunk.
    if (written + (last ? 4 : 0) > kMaxChunk)
        throw std::length_error("a band of the compressed picture does not fit in a PNG chunk");
    out.resize(written);
    static const uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};
    band.crc = PngWriter::Crc(PngWriter::Crc(0xFFFFFFFFu, kIdat), band.data);
}

}  // namespace

std::vector<uint8_t> PngWriter::EncodeCompact(int32_t width, int32_t height,
                                              std::span<const uint8_t> rgba, int64_t stride) {
    Validate(width, height, rgba.size(), stride);
    const uint64_t w = static_cast<uint64_t>(width);
    const bool opaque = AllOpaque(rgba.data(), static_cast<uint64_t>(stride), w, height);
    const int channels = opaque ? 3 : 4;
    const CompactSource src{rgba.data(), static_cast<uint64_t>(stride), w, height, channels,
                            w * channels};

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

    uint32_t adler = bands[0].adler;
    uint64_t total = 8 + 25 + 4 + 12;  // signature, IHDR, the Adler-32, IEND
    for (size_t b = 0; b < bands.size(); ++b) {
        if (b > 0)
            adler = static_cast<uint32_t>(adler32_combine(
                adler, bands[b].adler, static_cast<z_off_t>(bands[b].filteredBytes)));
        total += 12 + bands[b].data.size();
    }
    uint8_t trailer[4];
    PutBe32(trailer, adler);

    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(total));
    out.insert(out.end(), kSignature, kSignature + 8);
    uint8_t ihdr[13];
    PutBe32(ihdr, static_cast<uint32_t>(width));
    PutBe32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = 8;               // bit depth
    ihdr[9] = opaque ? 2 : 6;  // colour type RGB or RGBA
    ihdr[10] = 0;              // deflate
    ihdr[11] = 0;              // adaptive filtering
    ihdr[12] = 0;              // not interlaced
    AppendChunk(out, "IHDR", ihdr);
    for (size_t b = 0; b < bands.size(); ++b) {
        CompactBand& band = bands[b];
        const bool last = b + 1 == bands.size();
        AppendBe32(out, static_cast<uint32_t>(band.data.size() + (last ? 4 : 0)));
        out.insert(out.end(), {'I', 'D', 'A', 'T'});
        out.insert(out.end(), band.data.begin(), band.data.end());
        if (last) {
            out.insert(out.end(), trailer, trailer + 4);
            band.crc = Crc(band.crc, trailer);
        }
        AppendBe32(out, ~band.crc);
        RawBytes().swap(band.data);  // each band's memory goes as soon as it is copied
    }
    AppendChunk(out, "IEND", {});
    return out;
}

}  // namespace lumora
