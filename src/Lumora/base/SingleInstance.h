// One primary process per user, display and LUMORA_INSTANCE value shows every viewer window;
// a later start on the same display hands its picture path to the primary and ends. A start on
// another display becomes that display's primary: its windows could not appear on the first.
//
// The primary holds a non-blocking flock on <dir>/primary<suffix><display>.lock for its whole
// life and listens on the UNIX stream socket <dir>/primary<suffix><display>.sock, where <dir> is
// $XDG_RUNTIME_DIR/lumora, else /tmp/lumora-<uid> (mode 0700, used only when it is a real folder
// of this user), and <display> is "@" and the escaped display key (nothing without a display).
// Both ends check the peer's uid.
//
// Frame on the socket, all little-endian: u64 tag, u32 payload size, then the payload, at most
// 0x8000 bytes. Tag 0x41524D4C ("LMRA"): the path as UTF-16LE code units and one NUL unit (the
// NUL alone means "bring the window to the front"). Tag 0x42524D4C ("LMRB"), for a path whose
// name is not UTF-8: its bytes as they are and one NUL byte. The reply is an i64: 1 accepted,
// else refused.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumora {

// A received hand-over as the message carries it.
struct CopyData {
    uint64_t Data = 0;  // the tag
    uint32_t Size = 0;  // payload bytes
    const void* Bytes = nullptr;
};

class SingleInstance {
public:
    static constexpr uint64_t Tag = 0x41524D4C;
    // A path carried as its bytes: Linux names need not be UTF-8, and such a file opens
    // directly, so it must be handed over too.
    static constexpr uint64_t ByteTag = 0x42524D4C;
    static constexpr uint32_t MaxPayload = 0x8000;
    static constexpr int64_t SendWindowMs = 3000;
    static constexpr int64_t ReplyTimeoutMs = 2000;
    static constexpr int64_t RetryMs = 10;

    // "." + LUMORA_INSTANCE when that is set and not empty, else empty; fixed on first use.
    static const std::string& Suffix();
    // The suffix as it may stand in a file name: bytes outside [A-Za-z0-9_-] as %XX, and past 64
    // bytes "." + the FNV-1a hash of the value in hex.
    static const std::string& FileSuffix();
    static std::string FileSuffixFor(const std::string& rawValue);
    // The display the windows would open on: "wayland:" + $WAYLAND_DISPLAY when that is set,
    // else $DISPLAY with ".0" dropped (":1" and ":1.0" are one screen) and "unix:" read as ":";
    // empty without either. Fixed on first use.
    static const std::string& DisplayKey();
    static std::string DisplayKeyFor(const char* waylandDisplay, const char* x11Display);
    // "Lumora.Window" + the raw suffix: the class every viewer window is of.
    static const std::string& WindowClassName();
    // The folder of the lock and socket, made on first use; empty when none can be had.
    static const std::string& Folder();
    static std::string LockPath();
    static std::string SocketPath();

    // True when this process is (now) the primary one. A lock held by another process means
    // false. When no lock can be taken at all (no folder, no file), the process is primary
    // without a listener: one window is better than none.
    static bool TryBecomePrimary();
    // What became of a hand-over.
    enum class HandOver {
        Taken,     // the primary accepted it
        NotTaken,  // refused, nobody listening, or the frame never reached the primary whole
        // The whole frame lies in the primary's socket, but no reply came within 2000 ms: the
        // primary is stopped (SIGSTOP, a debugger) or starved. Its listener still reads the
        // frame and takes it when the process goes on; nothing withdraws it.
        Unanswered,
    };
    // Hands `path` (none: activate only) to the primary: retries every 10 ms within 3000 ms
    // while nothing answers or the answer is a refusal; a primary that does not reply within
    // 2000 ms ends the attempt.
    static HandOver SendToPrimary(const std::optional<std::string>& path);

    // Called on the primary's listener thread for each valid hand-over, one at a time; returns
    // whether it accepted the path. Until a handler is set the listener refuses (replies 0).
    using Handler = std::function<bool(const std::optional<std::string>& path)>;
    static void Listen(Handler handler);

    static bool TryReadMessage(const CopyData* message, std::optional<std::string>& path);
    // The payload for a UTF-8 path (none: the 2-byte activate-only payload); none when the path
    // holds a NUL, is not valid UTF-8, or needs more than 0x3FFF UTF-16 units.
    static std::optional<std::vector<uint8_t>> Encode(const std::optional<std::string>& path);
    // The tag and payload that carry path: the UTF-16 form when Encode takes it, else the byte
    // form for a name that is not UTF-8; none when the path holds a NUL or is too long.
    struct Frame {
        uint64_t Tag = 0;
        std::vector<uint8_t> Payload;
    };
    static std::optional<Frame> FrameFor(const std::optional<std::string>& path);
    // Never throws; every refusal leaves path none.
    static bool TryDecode(std::span<const uint8_t> bytes, std::optional<std::string>& path);
};

}  // namespace lumora
