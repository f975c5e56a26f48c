#include "files/RecycleInfo.h"

#include "common/Utf8Text.h"

namespace lumora {

namespace {

constexpr uint64_t kHeaderBytes = 24;
constexpr uint64_t kVersion2Header = 28;
constexpr int64_t kMaxPathUnits = 32767;
// 100 ns ticks from 0001-01-01 (UtcTime's origin) to 1601-01-01 (FILETIME's).
constexpr int64_t kFileTimeOrigin = 504'911'232'000'000'000;

uint64_t ReadU64(std::span<const uint8_t> d, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | d[at + static_cast<size_t>(i)];
    return v;
}

uint32_t ReadU32(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8 |
           static_cast<uint32_t>(d[at + 2]) << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

// UTF-16LE up to the first NUL as UTF-8. A lone surrogate, or a last odd byte, is U+FFFD.
std::string DecodeUtf16Le(std::span<const uint8_t> bytes) {
    std::string out;
    const size_t units = bytes.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        const uint32_t u = bytes[2 * i] | static_cast<uint32_t>(bytes[2 * i + 1]) << 8;
        if (u == 0) return out;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const uint32_t v = bytes[2 * i + 2] | static_cast<uint32_t>(bytes[2 * i + 3]) << 8;
            if (v >= 0xDC00 && v <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(out, u);  // a lone surrogate comes out as U+FFFD
    }
    if (bytes.size() % 2 != 0) AppendUtf8(out, 0xFFFD);
    return out;
}

}  // namespace

std::optional<RecycleInfo> RecycleInfo::Parse(std::span<const uint8_t> data) {
    if (data.size() < kVersion2Header) return std::nullopt;
    const uint64_t version = ReadU64(data, 0);
    const auto size = static_cast<int64_t>(ReadU64(data, 8));
    const auto fileTime = static_cast<int64_t>(ReadU64(data, 16));
    std::span<const uint8_t> pathBytes;
    if (version == 1) {
        pathBytes = data.subspan(kHeaderBytes);
    } else if (version == 2) {
        const auto units = static_cast<int64_t>(static_cast<int32_t>(ReadU32(data, 24)));
        if (units < 1 || units > kMaxPathUnits) return std::nullopt;
        const uint64_t need = kVersion2Header + 2 * static_cast<uint64_t>(units);
        if (need > data.size()) return std::nullopt;
        pathBytes = data.subspan(kVersion2Header, static_cast<size_t>(2 * units));
    } else {
        return std::nullopt;
    }
    std::string path = DecodeUtf16Le(pathBytes);
    if (path.empty()) return std::nullopt;
    if (fileTime <= 0 || fileTime > UtcTime::kMaxTicks - kFileTimeOrigin) return std::nullopt;
    return RecycleInfo{std::move(path), size, UtcTime::FromTicks(fileTime + kFileTimeOrigin)};
}

}  // namespace lumora
