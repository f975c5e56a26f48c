#include "ui/FontFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <stb_truetype.h>

namespace lumora {

namespace {

constexpr uint64_t kMaxFontBytes = 64ull << 20;

// An open file descriptor closed on every path.
class File {
public:
    explicit File(const std::string& path) {
        // O_NONBLOCK: a FIFO with a font's name must not hang the start; it fails the regular-file
        // test below instead.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The size of a regular file; nothing for anything else.
    std::optional<uint64_t> RegularSize() const {
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
            return std::nullopt;
        return static_cast<uint64_t>(st.st_size);
    }

    // Exactly `count` bytes at `offset`, or false (error or end of file first).
    bool ReadAt(uint64_t offset, void* out, size_t count) const {
        auto* p = static_cast<uint8_t*>(out);
        while (count > 0) {
            const ssize_t n = ::pread(fd_, p, count, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            offset += static_cast<uint64_t>(n);
            count -= static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_ = -1;
};

uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t U32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct TableSpan {
    uint64_t Offset = 0;
    uint64_t Length = 0;
    bool Found = false;
};

// Reads the table directory out of `bytes`; false when it or any table lies past the end.
bool FindTables(const std::vector<uint8_t>& bytes, const char* const* tags, TableSpan* spans,
                size_t count) {
    const uint64_t size = bytes.size();
    if (size < 12) return false;
    const uint64_t tables = U16(&bytes[4]);
    if (12 + tables * 16 > size) return false;
    for (uint64_t i = 0; i < tables; ++i) {
        const uint8_t* r = &bytes[12 + i * 16];
        const uint64_t offset = U32(r + 8);
        const uint64_t length = U32(r + 12);
        if (offset > size || length > size - offset) return false;
        for (size_t t = 0; t < count; ++t) {
            if (std::memcmp(r, tags[t], 4) == 0 && !spans[t].Found)
                spans[t] = TableSpan{offset, length, true};
        }
    }
    return true;
}

}  // namespace

float FontHeightForEm(const std::string& file, float em) {
    File f(file);
    if (!f.RegularSize()) return em;
    uint8_t header[12];
    if (!f.ReadAt(0, header, sizeof header)) return em;
    const uint32_t tables = U16(header + 4);
    std::vector<uint8_t> records(size_t{tables} * 16);
    if (!records.empty() && !f.ReadAt(12, records.data(), records.size())) return em;
    std::optional<uint64_t> head, hhea;
    for (uint32_t i = 0; i < tables; ++i) {
        const uint8_t* r = &records[size_t{i} * 16];
        if (std::memcmp(r, "head", 4) == 0 && !head) head = U32(r + 8);
        if (std::memcmp(r, "hhea", 4) == 0 && !hhea) hhea = U32(r + 8);
    }
    if (!head || !hhea) return em;
    uint8_t units[2];
    uint8_t metrics[4];
    if (!f.ReadAt(*head + 18, units, 2) || !f.ReadAt(*hhea + 4, metrics, 4)) return em;
    const int unitsPerEm = U16(units);
    const int ascender = static_cast<int16_t>(U16(metrics));
    const int descender = static_cast<int16_t>(U16(metrics + 2));
    const double ratio =
        unitsPerEm == 0 ? 0.0 : static_cast<double>(ascender - descender) / unitsPerEm;
    if (ratio > 0.8 && ratio < 2.5) return static_cast<float>(ratio * em);
    return em;
}

bool IsUsableFont(const std::vector<uint8_t>& bytes) {
    const uint64_t size = bytes.size();
    if (size < 12 || size > kMaxFontBytes) return false;
    // stb_truetype finds the font at offset 0 only for these signatures; anything else makes
    // Dear ImGui's atlas builder assert.
    const uint32_t tag = U32(bytes.data());
    if (tag != 0x00010000u && tag != 0x74727565u /* true */ && tag != 0x4F54544Fu /* OTTO */)
        return false;
    static const char* const kTags[] = {"cmap", "head", "hhea", "hmtx", "maxp", "loca", "glyf"};
    enum { Cmap, Head, Hhea, Hmtx, Maxp, Loca, Glyf, Count };
    TableSpan t[Count];
    if (!FindTables(bytes, kTags, t, Count)) return false;
    for (int i : {Cmap, Head, Hhea, Hmtx, Maxp})
        if (!t[i].Found) return false;
    if (t[Head].Length < 54 || t[Hhea].Length < 36 || t[Maxp].Length < 6) return false;
    const uint8_t* b = bytes.data();
    const uint32_t glyphs = U16(b + t[Maxp].Offset + 4);
    const uint32_t longMetrics = U16(b + t[Hhea].Offset + 34);
    if (longMetrics == 0 || uint64_t{longMetrics} * 4 > t[Hmtx].Length) return false;

    // Outline fonts of the TrueType kind: every glyph's span lies inside glyf.
    if (tag != 0x4F54544Fu) {
        if (!t[Loca].Found || !t[Glyf].Found) return false;
        const int16_t longOffsets = static_cast<int16_t>(U16(b + t[Head].Offset + 50));
        const uint64_t entry = longOffsets ? 4 : 2;
        if ((uint64_t{glyphs} + 1) * entry > t[Loca].Length) return false;
        const uint8_t* loca = b + t[Loca].Offset;
        for (uint32_t g = 0; g <= glyphs; ++g) {
            const uint64_t at = longOffsets ? U32(loca + g * 4) : uint64_t{U16(loca + g * 2)} * 2;
            if (at > t[Glyf].Length) return false;
        }
    }

    // stb_truetype walks the character map's encoding records without a bound of its own.
    if (t[Cmap].Length < 4) return false;
    const uint8_t* cmap = b + t[Cmap].Offset;
    const uint64_t encodings = U16(cmap + 2);
    if (4 + encodings * 8 > t[Cmap].Length) return false;
    for (uint64_t i = 0; i < encodings; ++i) {
        if (U32(cmap + 4 + i * 8 + 4) >= t[Cmap].Length) return false;
    }

    stbtt_fontinfo info;
    const int offset = stbtt_GetFontOffsetForIndex(b, 0);
    if (offset != 0 || !stbtt_InitFont(&info, b, offset)) return false;
    // The character map that stb_truetype picked must lie inside the file.
    if (info.index_map <= 0 || static_cast<uint64_t>(info.index_map) + 8 > size) return false;
    const uint16_t format = U16(b + info.index_map);
    uint64_t length = 0;
    if (format == 12 || format == 13)
        length = U32(b + info.index_map + 4);
    else
        length = U16(b + info.index_map + 2);
    if (length < 4 || static_cast<uint64_t>(info.index_map) + length > size) return false;
    return true;
}

std::optional<std::vector<uint8_t>> LoadCheckedFont(const std::string& file) {
    File f(file);
    const std::optional<uint64_t> size = f.RegularSize();
    if (!size || *size == 0 || *size > kMaxFontBytes) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(*size));
    if (!f.ReadAt(0, bytes.data(), bytes.size())) return std::nullopt;
    if (!IsUsableFont(bytes)) return std::nullopt;
    return bytes;
}

}  // namespace lumora
