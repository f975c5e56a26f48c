#include "PngWriter.h"

#include <zlib.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace lumora {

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

class Deflater {
public:
    Deflater() {
        if (deflateInit2(&z_, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    uint64_t Bound(uint64_t raw) { return deflateBound(&z_, static_cast<uLong>(raw)); }

    // Compresses `len` bytes (or finishes the stream) into out[written...].
    void Feed(std::vector<uint8_t>& out, size_t& written, const uint8_t* data, size_t len,
              bool finish) {
        for (;;) {
            size_t piece = std::min(len, kMaxFeed);
            z_.next_in = const_cast<Bytef*>(data);
            z_.avail_in = static_cast<uInt>(piece);
            const bool last = finish && piece == len;
            int rc;
            do {
                if (out.size() - written < 64 * 1024) out.resize(out.size() + kGrowStep);
                size_t room = std::min(out.size() - written, kMaxFeed);
                z_.next_out = out.data() + written;
                z_.avail_out = static_cast<uInt>(room);
                rc = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
                if (rc == Z_STREAM_ERROR) throw std::runtime_error("zlib deflate failed");
                written += room - z_.avail_out;
            } while (z_.avail_in > 0 || z_.avail_out == 0 || (last && rc != Z_STREAM_END));
            data += piece;
            len -= piece;
            if (len == 0) return;
        }
    }

private:
    z_stream z_{};
};

}  // namespace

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
    Deflater deflater;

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
        deflater.Feed(out, written, &kFilterNone, 1, false);
        deflater.Feed(out, written, row, static_cast<size_t>(layout.rowBytes), y == height - 1);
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

}  // namespace lumora
