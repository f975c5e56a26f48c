#include "decode/FileIntegrity.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "common/BufferPool.h"
#include "common/FileRead.h"
#include "metadata/JpegSegments.h"

namespace lumora {

namespace {

constexpr int64_t kTailWindow = 4096;
constexpr int64_t kJpegTailMinimum = 65536;
constexpr int64_t kScanChunk = 1048576;

bool Has(const uint8_t* data, int64_t n, std::string_view pattern) {
    const auto* p = reinterpret_cast<const uint8_t*>(pattern.data());
    return std::search(data, data + n, p, p + pattern.size()) != data + n;
}

}  // namespace

bool FileIntegrity::TailContains(int fd, int64_t length, std::string_view pattern) {
    uint8_t buf[kTailWindow];
    const int64_t n = std::min(length, kTailWindow);
    if (n <= 0) return false;
    const int64_t got = ReadAt(fd, buf, n, length - n);
    return Has(buf, got, pattern);
}

bool FileIntegrity::Contains(int fd, int64_t from, int64_t to, std::string_view pattern) {
    const int64_t plen = static_cast<int64_t>(pattern.size());
    auto buffer = BufferPool::Take(kScanChunk);
    while (from < to) {
        const int64_t got = ReadAt(fd, buffer->data(), std::min(kScanChunk, to - from), from);
        if (got <= 0) return false;
        if (Has(buffer->data(), got, pattern)) return true;
        if (got < plen) return false;
        from += got - (plen - 1);
    }
    return false;
}

bool FileIntegrity::JpegComplete(int fd, int64_t length) {
    static constexpr char kEoi[] = {'\xFF', '\xD9'};
    const std::string_view eoi(kEoi, 2);
    if (length > kJpegTailMinimum && TailContains(fd, length, eoi)) return true;
    auto read = [&](uint64_t at, uint8_t* out) {
        return ReadAt(fd, out, 4, static_cast<int64_t>(at));
    };
    const JpegWalk walk = WalkJpegSegments(read, static_cast<uint64_t>(length),
                                           [](const JpegSegment&) { return true; });
    switch (walk.End) {
        case JpegWalkEnd::Truncated:
            return false;
        case JpegWalkEnd::Sos:
            return Contains(fd, static_cast<int64_t>(walk.Position), length, eoi);
        default:
            // Not a JPEG as far as this walk can tell, or an end marker before any picture
            // data: the decoder is the one to judge such a file.
            return true;
    }
}

bool FileIntegrity::PngComplete(int fd, int64_t length) {
    if (TailContains(fd, length, "IEND")) return true;
    int64_t pos = 8;
    uint8_t head[8];
    while (pos + 12 <= length) {
        if (ReadAt(fd, head, 8, pos) < 8) return false;
        if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
        // Chunk lengths are unsigned 32-bit: the sum stays in 64 bits, so a huge declared
        // length ends the walk instead of wrapping around.
        const uint64_t len = (uint64_t{head[0]} << 24) | (uint64_t{head[1]} << 16) |
                             (uint64_t{head[2]} << 8) | head[3];
        pos += 12 + static_cast<int64_t>(len);
    }
    return false;
}

bool FileIntegrity::Complete(int fd, int64_t length) {
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t head[8] = {};
    const int64_t got = ReadAt(fd, head, std::min<int64_t>(length, 8), 0);
    if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) return JpegComplete(fd, length);
    if (got == 8 && std::memcmp(head, kPng, 8) == 0) return PngComplete(fd, length);
    return true;
}

}  // namespace lumora
