// Sections:
//   [SECTION] Names and folder
//   [SECTION] Payload
//   [SECTION] Socket helpers
//   [SECTION] Primary and listener
//   [SECTION] Sender
#include "base/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/Utf8Text.h"

namespace lumora {

// [SECTION] Names and folder

namespace {

std::string InstanceValue() {
    const char* v = std::getenv("LUMORA_INSTANCE");
    return v ? std::string(v) : std::string();
}

std::string MakeFolder() {
    std::string dir;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/')
        dir = std::string(xdg) + "/lumora";
    else
        dir = "/tmp/lumora-" + std::to_string(::geteuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // A folder that someone else made (or a link planted in /tmp) would let them answer in the
    // primary's place or read the paths: only a real folder of this user is used.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok ? dir : std::string();
}

}  // namespace

const std::string& SingleInstance::Suffix() {
    static const std::string s = InstanceValue().empty() ? "" : "." + InstanceValue();
    return s;
}

std::string SingleInstance::FileSuffixFor(const std::string& rawValue) {
    if (rawValue.empty()) return {};
    std::string escaped;
    for (unsigned char c : rawValue) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '-') {
            escaped += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            escaped += buf;
        }
    }
    if (escaped.size() > 64) {
        // Long values keep a short, still distinct name (sun_path holds only 108 bytes).
        uint64_t h = 14695981039346656037ull;
        for (unsigned char c : rawValue) {
            h ^= c;
            h *= 1099511628211ull;
        }
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
        escaped = buf;
    }
    return "." + escaped;
}

const std::string& SingleInstance::FileSuffix() {
    static const std::string s = FileSuffixFor(InstanceValue());
    return s;
}

std::string SingleInstance::DisplayKeyFor(const char* waylandDisplay, const char* x11Display) {
    if (waylandDisplay && *waylandDisplay) return "wayland:" + std::string(waylandDisplay);
    if (!x11Display || !*x11Display) return {};
    const std::string d = x11Display;
    const size_t colon = d.rfind(':');
    if (colon == std::string::npos) return d;
    std::string host = d.substr(0, colon);
    std::string number = d.substr(colon + 1);
    if (host == "unix") host.clear();  // the local socket, as ":N" is
    const size_t dot = number.find('.');
    if (dot != std::string::npos && number.substr(dot + 1) == "0") number.erase(dot);
    return host + ":" + number;
}

const std::string& SingleInstance::DisplayKey() {
    static const std::string s =
        DisplayKeyFor(std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"));
    return s;
}

const std::string& SingleInstance::WindowClassName() {
    static const std::string s = "Lumora.Window" + Suffix();
    return s;
}

const std::string& SingleInstance::Folder() {
    static const std::string s = MakeFolder();
    return s;
}

namespace {

// "primary" + the instance suffix + "@" and the display: both escaped; when the socket's name
// would not fit sun_path (108 bytes), a hash of both stands for them.
const std::string& BaseName() {
    static const std::string name = [] {
        std::string display;
        if (!SingleInstance::DisplayKey().empty())
            display = "@" + SingleInstance::FileSuffixFor(SingleInstance::DisplayKey()).substr(1);
        std::string n = "primary" + SingleInstance::FileSuffix() + display;
        if (SingleInstance::Folder().size() + 1 + n.size() + 5 < 108) return n;
        uint64_t h = 14695981039346656037ull;
        for (unsigned char c : InstanceValue() + '\n' + SingleInstance::DisplayKey()) {
            h ^= c;
            h *= 1099511628211ull;
        }
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
        return "primary#" + std::string(buf);
    }();
    return name;
}

}  // namespace

std::string SingleInstance::LockPath() {
    return Folder().empty() ? std::string() : Folder() + "/" + BaseName() + ".lock";
}

std::string SingleInstance::SocketPath() {
    return Folder().empty() ? std::string() : Folder() + "/" + BaseName() + ".sock";
}

// [SECTION] Payload

namespace {

// Strict UTF-8 to UTF-16: overlong forms, encoded surrogates, values past U+10FFFF and cut
// sequences all fail, since such a path cannot be carried as the UTF-16 the frame holds.
bool Utf8ToUtf16(const std::string& s, std::vector<uint16_t>& out) {
    if (!IsValidUtf8(s)) return false;
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = NextCodePoint(s, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(cp));
        }
    }
    return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> SingleInstance::Encode(const std::optional<std::string>& path) {
    std::vector<uint16_t> units;
    const std::string text = path.value_or("");
    if (text.find('\0') != std::string::npos || !Utf8ToUtf16(text, units)) return std::nullopt;
    if (2 * static_cast<uint64_t>(units.size()) + 2 > MaxPayload) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(units.size() * 2 + 2);
    for (uint16_t u : units) {
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

std::optional<SingleInstance::Frame> SingleInstance::FrameFor(
    const std::optional<std::string>& path) {
    if (auto units = Encode(path)) return Frame{Tag, std::move(*units)};
    const std::string& text = *path;  // none always encodes
    // UTF-8 that Encode refused is too long; the byte form is only for names that are not UTF-8.
    std::vector<uint16_t> units;
    if (Utf8ToUtf16(text, units) || text.find('\0') != std::string::npos ||
        text.size() + 1 > MaxPayload)
        return std::nullopt;
    Frame f{ByteTag, std::vector<uint8_t>(text.begin(), text.end())};
    f.Payload.push_back(0);
    return f;
}

namespace {

// The byte form: 2 to 0x8000 bytes, the last a NUL and no other.
bool TryDecodeBytes(std::span<const uint8_t> bytes, std::optional<std::string>& path) {
    path.reset();
    const size_t n = bytes.size();
    if (n < 2 || n > SingleInstance::MaxPayload || bytes[n - 1] != 0) return false;
    for (size_t i = 0; i + 1 < n; ++i)
        if (bytes[i] == 0) return false;
    path = std::string(bytes.begin(), bytes.end() - 1);
    return true;
}

}  // namespace

bool SingleInstance::TryDecode(std::span<const uint8_t> bytes, std::optional<std::string>& path) {
    path.reset();
    const size_t n = bytes.size();
    if (n < 2 || n > MaxPayload || n % 2 != 0) return false;
    if (bytes[n - 2] != 0 || bytes[n - 1] != 0) return false;
    const size_t count = (n - 2) / 2;
    auto unit = [&](size_t i) {
        return static_cast<uint16_t>(bytes[2 * i] | (static_cast<uint16_t>(bytes[2 * i + 1]) << 8));
    };
    for (size_t i = 0; i < count; ++i)
        if (unit(i) == 0) return false;
    if (count == 0) return true;  // activate only
    std::string text;
    text.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= count) return false;
            const uint16_t low = unit(i + 1);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            AppendUtf8(text,
                       0x10000 + ((static_cast<uint32_t>(u - 0xD800) << 10) | (low - 0xDC00)));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        } else {
            AppendUtf8(text, u);
        }
    }
    path = std::move(text);
    return true;
}

bool SingleInstance::TryReadMessage(const CopyData* message, std::optional<std::string>& path) {
    path.reset();
    if (!message || (message->Data != Tag && message->Data != ByteTag) || !message->Bytes ||
        message->Size == 0 || message->Size > MaxPayload)
        return false;
    try {
        const std::span<const uint8_t> bytes{static_cast<const uint8_t*>(message->Bytes),
                                             message->Size};
        return message->Data == ByteTag ? TryDecodeBytes(bytes, path) : TryDecode(bytes, path);
    } catch (...) {
        path.reset();
        return false;
    }
}

// [SECTION] Socket helpers

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on a non-blocking socket until the deadline; false on timeout or error.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, RemainingMs(deadline));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

enum class ReadEnd { Whole, Closed, TimedOut };

ReadEnd ReadUntil(int fd, uint8_t* out, size_t n, Clock::time_point deadline) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0) {
            return ReadEnd::Closed;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(fd, POLLIN, deadline)) return ReadEnd::TimedOut;
        } else if (errno != EINTR) {
            return ReadEnd::Closed;
        }
    }
    return ReadEnd::Whole;
}

bool ReadExact(int fd, uint8_t* out, size_t n, Clock::time_point deadline) {
    return ReadUntil(fd, out, n, deadline) == ReadEnd::Whole;
}

bool WriteAll(int fd, const uint8_t* data, size_t n, Clock::time_point deadline) {
    size_t put = 0;
    while (put < n) {
        const ssize_t w = ::send(fd, data + put, n - put, MSG_NOSIGNAL);
        if (w >= 0) {
            put += static_cast<size_t>(w);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(fd, POLLOUT, deadline)) return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool PeerIsThisUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
           cred.uid == ::geteuid();
}

bool SocketAddress(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

uint64_t ReadLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void WriteLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// [SECTION] Primary and listener

namespace {

struct PrimaryState {
    std::mutex mutex;
    bool primary = false;
    int lockFd = -1;  // held for the life of the process; the lock ends with it
    std::mutex handlerMutex;
    SingleInstance::Handler handler;
    std::mutex callMutex;  // the handler sees one hand-over at a time, like a window would
    std::atomic<int> serving{0};
};

PrimaryState& P() {
    static PrimaryState* p = new PrimaryState;  // the listener thread outlives static teardown
    return *p;
}

constexpr int kMaxServing = 16;

void Reply(int fd, int64_t value) {
    uint8_t out[8];
    WriteLe(out, static_cast<uint64_t>(value), 8);
    WriteAll(fd, out, sizeof out,
             Clock::now() + std::chrono::milliseconds(SingleInstance::ReplyTimeoutMs));
}

// One connection: a client that stalls is dropped after 2 s; a frame with a wrong tag or size is
// refused before anything more is read from it.
void Serve(int fd) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(SingleInstance::ReplyTimeoutMs);
    uint8_t head[12];
    if (ReadExact(fd, head, sizeof head, deadline)) {
        const uint64_t tag = ReadLe(head, 8);
        const auto size = static_cast<uint32_t>(ReadLe(head + 8, 4));
        if ((tag != SingleInstance::Tag && tag != SingleInstance::ByteTag) || size == 0 ||
            size > SingleInstance::MaxPayload) {
            Reply(fd, 0);
        } else {
            std::vector<uint8_t> body(size);
            if (ReadExact(fd, body.data(), size, deadline)) {
                int64_t answer = 0;
                std::optional<std::string> path;
                const CopyData message{tag, size, body.data()};
                if (SingleInstance::TryReadMessage(&message, path)) {
                    SingleInstance::Handler handler;
                    {
                        std::lock_guard lock(P().handlerMutex);
                        handler = P().handler;
                    }
                    if (handler) {
                        std::lock_guard serial(P().callMutex);
                        try {
                            answer = handler(path) ? 1 : 0;
                        } catch (...) {
                            answer = 0;  // a failing handler refuses; the listener goes on
                        }
                    }
                }
                Reply(fd, answer);
            }
        }
    }
    ::close(fd);
}

void AcceptLoop(int listener) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) return;
            if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no busy spin
            continue;
        }
        // Another user's process could reach the socket only through a folder opened up by
        // hand; it gets no answer at all.
        if (!PeerIsThisUser(fd) || P().serving.load() >= kMaxServing) {
            ::close(fd);
            continue;
        }
        // Each connection on its own thread: one stalled client must not make the next sender
        // wait out its whole reply time.
        P().serving.fetch_add(1);
        try {
            std::thread([fd] {
                Serve(fd);
                P().serving.fetch_sub(1);
            }).detach();
        } catch (...) {
            P().serving.fetch_sub(1);
            ::close(fd);
        }
    }
}

// Binds the socket and starts the listener thread; false when there is no listener.
bool StartListener() {
    sockaddr_un addr;
    if (!SocketAddress(SingleInstance::SocketPath(), addr)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A socket file left by a primary that died is stale: this process holds the lock now.
    ::unlink(addr.sun_path);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        return false;
    }
    try {
        std::thread(AcceptLoop, fd).detach();
    } catch (...) {
        ::close(fd);
        return false;
    }
    return true;
}

}  // namespace

bool SingleInstance::TryBecomePrimary() {
    PrimaryState& p = P();
    std::lock_guard lock(p.mutex);
    if (p.primary) return true;
    const std::string lockPath = LockPath();
    if (lockPath.empty()) return p.primary = true;  // no folder at all: primary, no listener
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return p.primary = true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            ::close(fd);
            return false;  // another process is primary
        }
        p.lockFd = fd;  // locks unsupported here: primary, but nobody can find this process
        return p.primary = true;
    }
    p.lockFd = fd;
    p.primary = true;
    StartListener();
    return true;
}

void SingleInstance::Listen(Handler handler) {
    std::lock_guard lock(P().handlerMutex);
    P().handler = std::move(handler);
}

// [SECTION] Sender

namespace {

enum class SendResult { NoTarget, Accepted, Refused, Failed, Unanswered };

SendResult SendOnce(const std::vector<uint8_t>& frame) {
    sockaddr_un addr;
    if (!SocketAddress(SingleInstance::SocketPath(), addr)) return SendResult::NoTarget;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return SendResult::NoTarget;
    SendResult result = SendResult::NoTarget;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        PeerIsThisUser(fd)) {
        const auto deadline =
            Clock::now() + std::chrono::milliseconds(SingleInstance::ReplyTimeoutMs);
        uint8_t reply[8];
        if (!WriteAll(fd, frame.data(), frame.size(), deadline)) {
            // Part of a frame is refused by the listener when it reads on.
            result = SendResult::Failed;
        } else {
            switch (ReadUntil(fd, reply, sizeof reply, deadline)) {
                case ReadEnd::Whole:
                    result = static_cast<int64_t>(ReadLe(reply, 8)) == 1 ? SendResult::Accepted
                                                                         : SendResult::Refused;
                    break;
                case ReadEnd::Closed:
                    result = SendResult::Failed;  // dropped unanswered, or the primary died
                    break;
                case ReadEnd::TimedOut:
                    // The frame stays in the socket after this end closes: a stopped primary
                    // reads it and takes it once it goes on.
                    result = SendResult::Unanswered;
                    break;
            }
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

SingleInstance::HandOver SingleInstance::SendToPrimary(const std::optional<std::string>& path) {
    const std::optional<Frame> carried = FrameFor(path);
    if (!carried) return HandOver::NotTaken;
    const std::vector<uint8_t>& payload = carried->Payload;
    std::vector<uint8_t> frame(12 + payload.size());
    WriteLe(frame.data(), carried->Tag, 8);
    WriteLe(frame.data() + 8, payload.size(), 4);
    std::memcpy(frame.data() + 12, payload.data(), payload.size());

    const auto start = Clock::now();
    for (;;) {
        const SendResult r = SendOnce(frame);
        if (r == SendResult::Accepted) return HandOver::Taken;
        if (r == SendResult::Failed) return HandOver::NotTaken;
        if (r == SendResult::Unanswered) return HandOver::Unanswered;
        if (Clock::now() - start >= std::chrono::milliseconds(SendWindowMs))
            return HandOver::NotTaken;
        std::this_thread::sleep_for(std::chrono::milliseconds(RetryMs));
    }
}

}  // namespace lumora
