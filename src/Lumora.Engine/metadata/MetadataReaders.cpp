// Index: [SECTION] Helpers, [SECTION] EXIF, [SECTION] PNG text, [SECTION] ICC description,
// [SECTION] Info panel rows.
#include "metadata/MetadataReaders.h"

#include <unistd.h>
#include <zlib.h>
#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>
#include <stdexcept>

#include "common/FileRead.h"
#include "common/Utf8Text.h"
#include "formats/DecodeFormats.h"
#include "imaging/CodecModules.h"
#include "metadata/JpegSegments.h"

namespace lumora {

// [SECTION] Helpers
namespace {

constexpr int kMaxEntries = 200;
constexpr uint32_t kMaxCount = 100000;
constexpr size_t kJpegSearchBytes = 524288;
constexpr int kMaxPngChunks = 20000;
constexpr uint32_t kMaxTextChunk = 8000000;
constexpr size_t kMaxInflated = 3999999;
// What all compressed text chunks of one file may inflate to together: four chunks' worth. Each
// chunk's own cap alone would let 20,000 small zlib bombs cost 80 GB of inflating.
constexpr size_t kMaxInflatedTotal = 4 * (kMaxInflated + 1);
constexpr size_t kMaxTextUnits = 12000;
constexpr uint32_t kMaxIccTags = 1000;

// Thrown by the bounds-checked reads below; ends a parse quietly.
struct OutOfRange {};

class Cursor {
public:
    Cursor(std::span<const uint8_t> d, bool little) : d_(d), little_(little) {}
    uint16_t U16(uint64_t at) const {
        Need(at, 2);
        return little_ ? static_cast<uint16_t>(d_[at] | d_[at + 1] << 8)
                       : static_cast<uint16_t>(d_[at] << 8 | d_[at + 1]);
    }
    uint32_t U32(uint64_t at) const {
        Need(at, 4);
        const uint32_t a = d_[at], b = d_[at + 1], c = d_[at + 2], e = d_[at + 3];
        return little_ ? (a | b << 8 | c << 16 | e << 24) : (a << 24 | b << 16 | c << 8 | e);
    }
    void Need(uint64_t at, uint64_t n) const {
        if (at > d_.size() || n > d_.size() - at) throw OutOfRange{};
    }
    size_t Size() const { return d_.size(); }
    const uint8_t* At(uint64_t at) const { return d_.data() + at; }

private:
    std::span<const uint8_t> d_;
    bool little_;
};

uint32_t BigU32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

std::string Latin1(const uint8_t* p, size_t n) {
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i)
        AppendUtf8(s, p[i]);
    return s;
}

// Bytes as ASCII: anything above 7F becomes "?"; NULs and spaces dropped from the end.
std::string Ascii(const uint8_t* p, size_t n) {
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i)
        s += p[i] < 0x80 ? static_cast<char>(p[i]) : '?';
    while (!s.empty() && (s.back() == '\0' || s.back() == ' '))
        s.pop_back();
    return s;
}

// UTF-8 with every broken sequence as U+FFFD, so the result is always valid UTF-8.
std::string CleanUtf8(const uint8_t* p, size_t n) {
    return ValidUtf8(std::string_view(reinterpret_cast<const char*>(p), n));
}

// Cuts a text to 12,000 UTF-16 code units followed by "...", never inside a character.
std::string CutText(std::string s) {
    size_t units = 0;
    for (size_t i = 0; i < s.size();) {
        const size_t start = i;
        const size_t u = NextCodePoint(s, i) >= 0x10000 ? 2 : 1;
        if (units + u > kMaxTextUnits) {
            s.resize(start);
            return s + "...";
        }
        units += u;
    }
    return s;
}

// "0.#": at most one decimal, locale-independent, halves away from zero.
std::string OneDecimal(double v) {
    char buf[64];
    double r = std::round(v * 10.0) / 10.0;
    if (r == std::floor(r))
        std::snprintf(buf, sizeof buf, "%.0f", r);
    else
        std::snprintf(buf, sizeof buf, "%.1f", r);
    std::string s(buf);
    return s == "-0" ? "0" : s;
}

}  // namespace

// [SECTION] EXIF
std::span<const uint8_t> ExifReader::FindInJpeg(std::span<const uint8_t> b) {
    std::span<const uint8_t> found;
    WalkJpegSegments(b.data(), b.size(), [&](const JpegSegment& s) {
        if (s.Marker == 0xDA || s.End() > b.size()) return false;
        if (s.Marker == 0xE1 && s.Length > 6 && std::memcmp(&b[s.Payload], "Exif\0\0", 6) == 0) {
            found = b.subspan(s.Payload + 6, s.Length - 6);
            return false;
        }
        return true;
    });
    return found;
}

std::vector<uint8_t> ExifReader::WithOrientationReset(std::span<const uint8_t> block) {
    std::vector<uint8_t> copy(block.begin(), block.end());
    if (copy.size() < 8) return copy;
    const bool little = copy[0] == 'I';
    Cursor c(copy, little);
    try {
        const uint64_t ifd = c.U32(4);
        if (ifd < 8) return copy;
        const uint16_t count = c.U16(ifd);
        for (uint32_t i = 0; i < count && i < kMaxEntries; ++i) {
            const uint64_t e = ifd + 2 + 12ull * i;
            c.Need(e, 12);
            if (c.U16(e) == 274) {
                copy[e + 8] = little ? 1 : 0;
                copy[e + 9] = little ? 0 : 1;
                return copy;
            }
        }
    } catch (const OutOfRange&) {
    }
    return copy;
}

namespace {

struct ExifWalk {
    Cursor c;
    std::vector<MetadataRow>& rows;
    uint64_t exifIfd = 0, gpsIfd = 0;
    std::optional<std::string> lat, lon, latRef, lonRef;

    static int UnitSize(uint16_t type) {
        switch (type) {
            case 1:
            case 2:
            case 7:
                return 1;
            case 3:
                return 2;
            case 4:
            case 9:
                return 4;
            case 5:
            case 10:
                return 8;
            default:
                return 0;
        }
    }

    std::optional<double> Rational(uint64_t at, bool isSigned) const {
        const uint32_t n = c.U32(at), d = c.U32(at + 4);
        if (d == 0) return std::nullopt;
        if (isSigned) return static_cast<double>(static_cast<int32_t>(n)) / static_cast<int32_t>(d);
        return static_cast<double>(n) / d;
    }

    // ifdKind: 0 IFD0, 1 EXIF, 2 GPS
    void Walk(uint64_t o, int ifdKind) {
        if (o <= 7) return;
        const uint16_t count = c.U16(o);
        for (uint32_t i = 0; i < count && i < kMaxEntries; ++i) {
            const uint64_t e = o + 2 + 12ull * i;
            if (e + 12 > c.Size()) return;
            const uint16_t tag = c.U16(e), type = c.U16(e + 2);
            const uint32_t n = c.U32(e + 4);
            const int unit = UnitSize(type);
            if (unit == 0 || n > kMaxCount) continue;
            const uint64_t bytes = static_cast<uint64_t>(n) * unit;
            uint64_t at = e + 8;
            if (bytes > 4) {
                const uint32_t off = c.U32(e + 8);
                if (static_cast<int32_t>(off) < 0) continue;
                at = off;
            }
            if (at > c.Size() || bytes > c.Size() - at) continue;
            Entry(ifdKind, tag, type, n, at);
        }
    }

    void Entry(int ifd, uint16_t tag, uint16_t type, uint32_t n, uint64_t at) {
        auto text = [&] { return Ascii(c.At(at), n); };
        auto add = [&](const char* label, std::string v) {
            rows.emplace_back(label, std::move(v));
        };
        if (ifd == 0) {
            switch (tag) {
                case 271:
                    add("Camera make", text());
                    break;
                case 272:
                    add("Camera model", text());
                    break;
                case 305:
                    add("Software", text());
                    break;
                case 306:
                    add("Date", text());
                    break;
                case 34665:
                    exifIfd = c.U32(at);
                    break;
                case 34853:
                    gpsIfd = c.U32(at);
                    break;
                default:
                    break;
            }
        } else if (ifd == 1) {
            switch (tag) {
                case 33434:
                    if (auto t = Rational(at, false); t && *t > 0) {
                        if (*t >= 1) {
                            add("Exposure", OneDecimal(*t) + " s");
                        } else {
                            char buf[32];
                            std::snprintf(buf, sizeof buf, "1/%.0f s", std::nearbyint(1.0 / *t));
                            add("Exposure", buf);
                        }
                    }
                    break;
                case 33437:
                    if (auto t = Rational(at, false)) add("Aperture", "f/" + OneDecimal(*t));
                    break;
                case 34855:
                    add("ISO", std::to_string(c.U16(at)));
                    break;
                case 36867:
                    add("Taken", text());
                    break;
                case 37380:
                    if (auto t = Rational(at, true))
                        add("Exposure bias", (*t >= 0 ? "+" : "") + OneDecimal(*t) + " EV");
                    break;
                case 37386:
                    if (auto t = Rational(at, false)) add("Focal length", OneDecimal(*t) + " mm");
                    break;
                case 42036:
                    add("Lens", text());
                    break;
                default:
                    break;
            }
        } else {
            if (tag == 1) latRef = text();
            if (tag == 3) lonRef = text();
            if ((tag == 2 || tag == 4) && type == 5 && n == 3) {
                auto d = Rational(at, false), m = Rational(at + 8, false),
                     s = Rational(at + 16, false);
                if (d && m && s) {
                    char buf[64];
                    std::snprintf(buf, sizeof buf, "%.4f", *d + *m / 60.0 + *s / 3600.0);
                    (tag == 2 ? lat : lon) = buf;
                }
            }
        }
    }
};

}  // namespace

std::vector<MetadataRow> ExifReader::Parse(std::span<const uint8_t> block) {
    std::vector<MetadataRow> rows;
    if (block.size() < 8) return rows;
    const bool ii = block[0] == 'I' && block[1] == 'I';
    const bool mm = block[0] == 'M' && block[1] == 'M';
    if (!ii && !mm) return rows;
    ExifWalk w{Cursor(block, ii), rows};
    try {
        w.Walk(w.c.U32(4), 0);
        if (w.exifIfd > 0) w.Walk(w.exifIfd, 1);
        if (w.gpsIfd > 0) w.Walk(w.gpsIfd, 2);
    } catch (const OutOfRange&) {
        return rows;
    }
    if (w.lat && w.lon)
        rows.emplace_back("GPS", *w.lat + " " + w.latRef.value_or("N") + ", " + *w.lon + " " +
                                     w.lonRef.value_or("E"));
    return rows;
}

// [SECTION] PNG text
namespace {

// Inflates a zlib stream in 8 KiB blocks, stopping once more than ~4 MB were collected or the
// file's budget is spent (what was inflated is taken from it). False when the data is damaged.
bool Inflate(const uint8_t* p, size_t n, std::vector<uint8_t>& out, size_t& budget) {
    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = static_cast<uInt>(n);
    uint8_t block[8192];
    bool ok = true;
    for (;;) {
        if (out.size() > kMaxInflated || out.size() >= budget) break;
        z.next_out = block;
        z.avail_out = sizeof block;
        const int r = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), block, block + (sizeof block - z.avail_out));
        if (r == Z_STREAM_END) break;
        if (r != Z_OK) {
            ok = false;
            break;
        }
        if (z.avail_in == 0 && z.avail_out != 0) {
            ok = false;  // the stream ended early
            break;
        }
    }
    inflateEnd(&z);
    budget -= std::min(budget, out.size());
    return ok;
}

// One text chunk to a row; nullopt when it gives none; throws std::runtime_error for damaged
// compressed data (which ends the walk).
// Once the file's inflation budget is spent, compressed chunks give no row.
std::optional<MetadataRow> ParseText(const std::string& type, const std::vector<uint8_t>& d,
                                     size_t& budget) {
    const auto nul = std::find(d.begin(), d.end(), 0);
    if (nul == d.end() || nul == d.begin()) return std::nullopt;
    const size_t k = static_cast<size_t>(nul - d.begin());
    if (type == "tEXt")
        return MetadataRow{Latin1(d.data(), k),
                           CutText(Latin1(d.data() + k + 1, d.size() - k - 1))};
    if (type == "zTXt") {
        if (d.size() < k + 2 || budget == 0) return std::nullopt;
        std::vector<uint8_t> text;
        if (!Inflate(d.data() + k + 2, d.size() - k - 2, text, budget))
            throw std::runtime_error("damaged compressed text");
        return MetadataRow{Latin1(d.data(), k), CutText(Latin1(text.data(), text.size()))};
    }
    // iTXt
    if (d.size() < k + 3) return std::nullopt;
    const bool compressed = d[k + 1] == 1;
    size_t p = k + 3;
    for (int field = 0; field < 2; ++field) {
        const auto z = std::find(d.begin() + static_cast<long>(p), d.end(), 0);
        if (z == d.end()) return std::nullopt;
        p = static_cast<size_t>(z - d.begin()) + 1;
    }
    std::vector<uint8_t> text;
    if (compressed) {
        if (budget == 0) return std::nullopt;
        if (!Inflate(d.data() + p, d.size() - p, text, budget))
            throw std::runtime_error("damaged compressed text");
    } else {
        text.assign(d.begin() + static_cast<long>(p), d.end());
    }
    return MetadataRow{CleanUtf8(d.data(), k), CutText(CleanUtf8(text.data(), text.size()))};
}

}  // namespace

std::vector<MetadataRow> PngTextReader::Read(std::istream& in) {
    std::vector<MetadataRow> rows;
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t head[8];
    if (!in.read(reinterpret_cast<char*>(head), 8) || std::memcmp(head, kSig, 8) != 0) return rows;
    size_t budget = kMaxInflatedTotal;
    try {
        for (int i = 0; i < kMaxPngChunks; ++i) {
            if (!in.read(reinterpret_cast<char*>(head), 8)) break;
            const uint32_t len = BigU32(head);
            const std::string type(reinterpret_cast<const char*>(head + 4), 4);
            if (type == "IEND") break;
            const bool text = type == "tEXt" || type == "zTXt" || type == "iTXt";
            if (text && len <= kMaxTextChunk) {
                std::vector<uint8_t> data(len);
                if (len && !in.read(reinterpret_cast<char*>(data.data()), len)) break;
                if (auto row = ParseText(type, data, budget)) rows.push_back(std::move(*row));
                if (!in.seekg(4, std::ios::cur)) break;
            } else {
                if (!in.seekg(static_cast<std::streamoff>(len) + 4, std::ios::cur)) break;
            }
        }
    } catch (const std::exception&) {
        // Damaged compressed data or no memory: the rows so far are the result.
    }
    return rows;
}

// [SECTION] ICC description
std::optional<std::string> IccProfile::Description(std::span<const uint8_t> p) {
    if (p.size() < 132) return std::nullopt;
    const uint64_t n = BigU32(&p[128]);
    if (n > kMaxIccTags || 132 + 12 * n > p.size()) return std::nullopt;
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* e = &p[132 + 12 * i];
        if (std::memcmp(e, "desc", 4) != 0) continue;
        const uint64_t off = BigU32(e + 4), size = BigU32(e + 8);
        if (off >= p.size() || size < 12 || size > p.size() - off) return std::nullopt;
        const uint8_t* tag = &p[off];
        std::string text;
        if (std::memcmp(tag, "desc", 4) == 0) {
            const uint64_t count = BigU32(tag + 8);
            if (count == 0 || count > size - 12) return std::nullopt;
            size_t len = 0;
            while (len < count && tag[12 + len] != 0)
                ++len;
            text = Ascii(tag + 12, len);
        } else if (std::memcmp(tag, "mluc", 4) == 0) {
            if (size < 16) return std::nullopt;
            const uint64_t records = BigU32(tag + 8), rsize = BigU32(tag + 12);
            if (records == 0 || rsize < 12 || rsize > size || records > (size - 16) / rsize)
                return std::nullopt;
            uint64_t rec = 16;
            for (uint64_t r = 0; r < records; ++r)
                if (tag[16 + rsize * r] == 'e' && tag[16 + rsize * r + 1] == 'n') {
                    rec = 16 + rsize * r;
                    break;
                }
            const uint64_t len = BigU32(tag + rec + 4) & ~uint64_t{1}, at = BigU32(tag + rec + 8);
            if (at >= size || len > size - at) return std::nullopt;
            for (uint64_t k = 0; k < len; k += 2) {
                uint32_t u = uint32_t{tag[at + k]} << 8 | tag[at + k + 1];
                if (u >= 0xD800 && u <= 0xDBFF && k + 3 < len) {
                    const uint32_t lo = uint32_t{tag[at + k + 2]} << 8 | tag[at + k + 3];
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                        k += 2;
                    } else {
                        u = 0xFFFD;
                    }
                } else if (u >= 0xD800 && u <= 0xDFFF) {
                    u = 0xFFFD;
                }
                AppendUtf8(text, u);
            }
        } else {
            return std::nullopt;
        }
        const auto isPad = [](char ch) { return ch == '\0' || ch == ' '; };
        while (!text.empty() && isPad(text.back()))
            text.pop_back();
        size_t b = 0;
        while (b < text.size() && isPad(text[b]))
            ++b;
        text.erase(0, b);
        if (text.empty()) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

bool IccProfile::NamesSrgb(const std::optional<std::string>& description) {
    if (!description) return false;
    const std::string& d = *description;
    for (size_t i = 0; i + 4 <= d.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < 4 && match; ++k) {
            char c = d[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            match = c == "srgb"[k];
        }
        if (match) return true;
    }
    return false;
}

// [SECTION] Info panel rows
const ImageMetadata& ImageMetadata::Empty() {
    static const ImageMetadata empty;
    return empty;
}

ImageMetadata ImageMetadata::Read(const std::string& path) {
    try {
        // Opened as every picture read is (ReadOnlyFile): a FIFO or device named like a picture
        // is refused at once instead of blocking this job for ever.
        const ReadOnlyFile file(path);
        const int fd = ::dup(file.Fd());
        if (fd < 0) return Empty();
        __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::in | std::ios::binary);  // owns fd
        std::istream f(&buffer);
        const DecodeFormat* format = DecodeFormats::OfPath(path);
        if (!format) return Empty();
        if (format->Id == FormatId::Jpeg) {
            std::vector<uint8_t> head(kJpegSearchBytes);
            f.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
            head.resize(static_cast<size_t>(f.gcount()));
            const auto block = ExifReader::FindInJpeg(head);
            if (block.empty()) return Empty();
            return ImageMetadata{ExifReader::Parse(block), {}};
        }
        if (format->Id == FormatId::Png) return ImageMetadata{{}, PngTextReader::Read(f)};
        // HEIF, AVIF, JPEG XL and camera raw files: the EXIF block their codec module finds in
        // the content (or, for raw files, the camera facts it parsed); JPEG XR files: the tags
        // their contained decoder program read.
        switch (format->Id) {
            case FormatId::JpegXr:
            case FormatId::Avif:
            case FormatId::Heif:
            case FormatId::JpegXl:
            case FormatId::Dng:
            case FormatId::Cr2:
            case FormatId::Cr3:
            case FormatId::Nef:
            case FormatId::Arw:
            case FormatId::Orf:
            case FormatId::Rw2:
            case FormatId::Raf: {
                const std::vector<uint8_t> block = imaging::ModuleExifBlock(file.Fd());
                if (!block.empty()) return ImageMetadata{ExifReader::Parse(block), {}};
                return Empty();
            }
            default:
                return Empty();
        }
    } catch (const std::exception&) {
        return Empty();
    }
}

}  // namespace lumora
