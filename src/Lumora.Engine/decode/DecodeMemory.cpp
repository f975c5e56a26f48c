#include "decode/DecodeMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "common/BoxFit.h"
#include "common/FileRead.h"
#include "common/PathText.h"
#include "formats/DecodeFormats.h"

namespace lumora {

namespace {

// Enough for every header read here but JPEG's, which may follow up to 64 KiB segments of
// metadata: it is read over a longer stretch.
constexpr size_t kHeadBytes = 512;
constexpr size_t kJpegHeadBytes = 256 * 1024;

uint32_t Be16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 8 | b[at + 1];
}
uint32_t Be32(std::span<const uint8_t> b, size_t at) {
    return Be16(b, at) << 16 | Be16(b, at + 2);
}
uint32_t Le16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8;
}
uint32_t Le24(std::span<const uint8_t> b, size_t at) {
    return Le16(b, at) | static_cast<uint32_t>(b[at + 2]) << 16;
}
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
    return Le16(b, at) | Le16(b, at + 2) << 16;
}

bool Starts(std::span<const uint8_t> b, const char* magic, size_t at = 0) {
    const size_t n = std::strlen(magic);
    return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0;
}

std::optional<DecodeMemory::HeaderFacts> Facts(uint64_t w, uint64_t h, int32_t bytesPerPixel,
                                               bool scales = false) {
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return std::nullopt;
    return DecodeMemory::HeaderFacts{static_cast<int32_t>(w), static_cast<int32_t>(h),
                                     bytesPerPixel, scales};
}

// The frame header (SOF0..SOF15 but DHT, JPG and DAC) after the markers before it.
std::optional<DecodeMemory::HeaderFacts> Jpeg(std::span<const uint8_t> b) {
    size_t i = 2;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) return std::nullopt;
        const uint8_t m = b[i + 1];
        if (m == 0xFF) {  // fill bytes
            ++i;
            continue;
        }
        if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
            i += 2;
            continue;
        }
        if (m == 0xDA || m == 0xD9) return std::nullopt;
        const size_t length = Be16(b, i + 2);
        if (length < 2) return std::nullopt;
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (i + 9 > b.size()) return std::nullopt;
            return Facts(Be16(b, i + 7), Be16(b, i + 5), 4, true);
        }
        i += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<DecodeMemory::HeaderFacts> DecodeMemory::ReadHeader(std::span<const uint8_t> b,
                                                                  const std::string& extension) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= 29 && std::memcmp(b.data(), kPng, 8) == 0 && Starts(b, "IHDR", 12))
        return Facts(Be32(b, 16), Be32(b, 20), b[24] == 16 ? 8 : 4);
    if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Jpeg(b);
    if (Starts(b, "RIFF") && Starts(b, "WEBP", 8) && b.size() >= 30) {
        if (Starts(b, "VP8X", 12)) return Facts(Le24(b, 24) + 1ull, Le24(b, 27) + 1ull, 4);
        if (Starts(b, "VP8L", 12) && b[20] == 0x2F) {
            const uint32_t bits = Le32(b, 21);
            return Facts((bits & 0x3FFF) + 1ull, ((bits >> 14) & 0x3FFF) + 1ull, 4);
        }
        if (Starts(b, "VP8 ", 12)) return Facts(Le16(b, 26) & 0x3FFF, Le16(b, 28) & 0x3FFF, 4);
        return std::nullopt;
    }
    if (Starts(b, "8BPS") && b.size() >= 26) {
        const uint32_t depth = Be16(b, 22);
        return Facts(Be32(b, 18), Be32(b, 14), depth >= 32 ? 16 : depth == 16 ? 8 : 4);
    }
    if (Starts(b, "DDS ") && b.size() >= 20) return Facts(Le32(b, 16), Le32(b, 12), 16);
    if (Starts(b, "#?RADIANCE") || Starts(b, "#?RGBE")) {
        // "-Y <height> +X <width>" (or +Y) after the header's empty line; floats while decoded.
        const std::string text(b.begin(), b.end());
        size_t y = text.find("\n-Y ");
        if (y == std::string::npos) y = text.find("\n+Y ");
        if (y == std::string::npos) return std::nullopt;
        const size_t x = text.find(" +X ", y);
        if (x == std::string::npos) return std::nullopt;
        return Facts(std::strtoull(text.c_str() + x + 4, nullptr, 10),
                     std::strtoull(text.c_str() + y + 4, nullptr, 10), 16);
    }
    const DecodeFormat* format = DecodeFormats::OfExtension(extension);
    if (format && format->Id == FormatId::Tga && b.size() >= 18)
        return Facts(Le16(b, 12), Le16(b, 14), 4);
    return std::nullopt;
}

int64_t DecodeMemory::EstimateFor(const HeaderFacts& f, int64_t fileLength,
                                  const DecodeRequest& request) {
    uint64_t w = static_cast<uint64_t>(f.Width), h = static_cast<uint64_t>(f.Height);
    if (f.ScalesWhileDecoding) {
        // The largest of 1/2, 1/4, 1/8 whose picture still covers the box.
        const FitSize box = Fit(f.Width, f.Height, request.MaxWidth, request.MaxHeight);
        uint64_t s = 1;
        while (s < 8 && w / (s * 2) >= static_cast<uint64_t>(box.Width) &&
               h / (s * 2) >= static_cast<uint64_t>(box.Height))
            s *= 2;
        w = (w + s - 1) / s;
        h = (h + s - 1) / s;
    }
    // Sides below 2^31 give fewer than 2^62 pixels; capped at 2^58, times at most 16 bytes a
    // pixel, the picture stays below 2^62 and the sum with the file length fits 64 bits.
    const uint64_t pixels = std::min<uint64_t>(w * h, uint64_t{1} << 58);
    const uint64_t picture = pixels * static_cast<uint64_t>(std::max(f.BytesPerPixel, 1));
    return static_cast<int64_t>(std::min<uint64_t>(picture, uint64_t{1} << 62)) +
           std::max<int64_t>(fileLength, 0);
}

int64_t DecodeMemory::Estimate(const std::string& path, const DecodeRequest& request) {
    try {
        ReadOnlyFile file(path);
        const int64_t length = file.Length();
        std::vector<uint8_t> head(static_cast<size_t>(std::min<int64_t>(length, kHeadBytes)));
        head.resize(static_cast<size_t>(
            ReadAt(file.Fd(), head.data(), static_cast<int64_t>(head.size()), 0)));
        if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
            head.resize(static_cast<size_t>(std::min<int64_t>(length, kJpegHeadBytes)));
            head.resize(static_cast<size_t>(
                ReadAt(file.Fd(), head.data(), static_cast<int64_t>(head.size()), 0)));
        }
        const std::optional<HeaderFacts> facts = ReadHeader(head, ExtensionOf(path));
        return facts ? EstimateFor(*facts, length, request) : length;
    } catch (const std::exception&) {
        return 0;  // the decode will say what is wrong with the file
    }
}

}  // namespace lumora
