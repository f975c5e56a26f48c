#include "files/PartJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>  // arc4random
#include <ctime>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "posix/Folders.h"

namespace lumora {

namespace {

constexpr char kSuffix[] = ".journal";
// The first line of every journal; readers pass over lines that are no entry.
constexpr char kHeader[] = "lumora part journal 1";
// A journal still empty this long after it was made belongs to a run that was killed before it
// wrote anything (a live run locks it at once): it is removed.
constexpr time_t kEmptyJournalAge = 60;
// No entry is longer: a longer line is damage and is passed over.
constexpr size_t kMaxLine = 16384;

std::string RandomHex8() {
    static constexpr char kDigits[] = "0123456789abcdef";
    uint32_t v = ::arc4random();
    std::string s(8, '0');
    for (int i = 7; i >= 0; --i, v >>= 4)
        s[static_cast<size_t>(i)] = kDigits[v & 15];
    return s;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path from the root: a relative one joined to the working folder.
std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return path;  // its entry then simply never matches a file elsewhere
    std::string joined(cwd);
    std::free(cwd);
    if (joined.back() != '/') joined += '/';
    return joined + path;
}

// Paths may hold blanks and line breaks; in the journal every byte up to the blank, DEL and "%"
// is written as %XX, so that an entry is one line of fields separated by blanks.
std::string Escape(const std::string& path) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F || c == '%') {
            out += '%';
            out += kDigits[b >> 4];
            out += kDigits[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Unescape(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int hi = Hex(text[i + 1]), lo = Hex(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return !out.empty();
}

bool ParseNumber(std::string_view text, unsigned long long& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

struct Identity {
    unsigned long long Device = 0;
    unsigned long long Inode = 0;
};

// The entries of one journal that were never cleared: "+ <device> <inode> <path>" enters a
// temporary, "- <path>" clears it. Damaged lines (a torn last line after a power cut) are passed
// over; an entry that cannot be read is simply not removed.
class Reader {
public:
    void Feed(std::string_view bytes) {
        for (const char c : bytes) {
            if (c != '\n') {
                if (line_.size() < kMaxLine)
                    line_ += c;
                else
                    damaged_ = true;
                continue;
            }
            if (!damaged_) Line(line_);
            line_.clear();
            damaged_ = false;
        }
    }
    std::unordered_map<std::string, Identity>& Open() { return open_; }

private:
    void Line(std::string_view line) {
        std::string path;
        if (line.size() > 2 && line.substr(0, 2) == "- ") {
            if (Unescape(line.substr(2), path)) open_.erase(path);
            return;
        }
        if (line.size() < 2 || line.substr(0, 2) != "+ ") return;
        line.remove_prefix(2);
        const size_t a = line.find(' ');
        if (a == std::string_view::npos) return;
        const size_t b = line.find(' ', a + 1);
        if (b == std::string_view::npos) return;
        Identity id;
        if (!ParseNumber(line.substr(0, a), id.Device) ||
            !ParseNumber(line.substr(a + 1, b - a - 1), id.Inode) ||
            !Unescape(line.substr(b + 1), path))
            return;
        open_[path] = id;
    }

    std::string line_;
    bool damaged_ = false;
    std::unordered_map<std::string, Identity> open_;
};

enum class Outcome { Removed, Settled, Failed };

// Removes the temporary at `path` when it is still the file that was entered: the same device
// and inode, a regular file of this user. Anything else at that name (the user's own file, one
// that took the name after ours was placed) is not ours and stays; that settles the entry too.
Outcome RemoveIfOurs(const std::string& path, const Identity& id) {
    UniqueFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return errno == ENOENT || errno == ENOTDIR ? Outcome::Settled : Outcome::Failed;
    const std::string name = NameOf(path);
    struct stat st {};
    if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Outcome::Settled : Outcome::Failed;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        static_cast<unsigned long long>(st.st_dev) != id.Device ||
        static_cast<unsigned long long>(st.st_ino) != id.Inode)
        return Outcome::Settled;
    if (::unlinkat(folder.Get(), name.c_str(), 0) == 0) return Outcome::Removed;
    return errno == ENOENT ? Outcome::Settled : Outcome::Failed;
}

// Settles one journal when its run has ended; returns the temporaries removed.
int32_t SettleJournal(int dirFd, const std::string& name) {
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return 0;
    struct stat opened {};
    if (::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid())
        return 0;
    // A lock we cannot take is a live run's (or a file system without locks, where no one can
    // tell a live run from a dead one: nothing is removed there).
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return 0;
    // Another run may have settled and removed this journal between our open and our lock.
    struct stat named {};
    if (::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return 0;
    if (named.st_size == 0) {
        // A run locks its journal right after making it, and only then writes its first line:
        // an empty one is either a run in that instant (young) or one killed in it (old).
        if (::time(nullptr) - named.st_mtime >= kEmptyJournalAge)
            ::unlinkat(dirFd, name.c_str(), 0);
        return 0;
    }
    Reader reader;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 0;  // unreadable: left for a later run
        if (n == 0) break;
        reader.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
    int32_t removed = 0;
    bool settled = true;
    for (const auto& [path, id] : reader.Open()) {
        switch (RemoveIfOurs(path, id)) {
            case Outcome::Removed:
                ++removed;
                break;
            case Outcome::Settled:
                break;
            case Outcome::Failed:
                settled = false;  // tried again by a later run
                break;
        }
    }
    if (settled) ::unlinkat(dirFd, name.c_str(), 0);
    return removed;
}

}  // namespace

PartJournal::PartJournal(const std::string& folder) {
    if (MakeFolders(folder, 0700) != 0) return;
    for (int attempt = 0; attempt < 8 && !fd_; ++attempt) {
        path_ = folder + "/" + std::to_string(::getpid()) + "-" + RandomHex8() + kSuffix;
        fd_ = UniqueFd(::open(
            path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd_ && errno != EEXIST) break;
    }
    if (!fd_) {
        path_.clear();
        return;
    }
    // Waits for a moment at most: another run's clean-up may hold the lock while it looks at
    // this journal, still empty, and lets go at once. A file system without locks keeps the
    // journal unlocked, and clean-ups there never touch it.
    while (::flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    // Written only once locked: a journal that is still empty is one in that instant, or one
    // whose run was killed in it.
    Append(kHeader);
}

PartJournal::~PartJournal() {
    if (!fd_) return;
    // Removed while still locked, so that no clean-up settles it meanwhile. Entries left open
    // (a temporary that could not be removed) keep the journal for a later run.
    if (open_ == 0) ::unlink(path_.c_str());
}

void PartJournal::Append(const std::string& line) {
    if (!fd_) return;
    // One write per line, appended: lines from several workers never interleave. A line that
    // cannot be written leaves its temporary unrecorded, which only means it is never removed.
    const std::string text = line + "\n";
    size_t off = 0;
    while (off < text.size()) {
        const ssize_t w = ::write(fd_.Get(), text.data() + off, text.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        off += static_cast<size_t>(w);
    }
}

UniqueFd PartJournal::Create(const std::string& target, std::string& path) {
    const std::string folder = FolderOf(target);
    // The clean-up may run from another working folder: entries name the file absolutely.
    const std::string absolute = Absolute(target);
    auto enter = [this, &absolute, &target](const std::string& name, int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return false;
        std::lock_guard lock(lock_);
        Append("+ " + std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
               std::to_string(static_cast<unsigned long long>(st.st_ino)) + " " +
               Escape(absolute + name.substr(target.size())));
        ++open_;
        return true;
    };
    int err = EEXIST;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = target + "." + RandomHex8() + ".part";
        if (unnamed_.load()) {
            // Made without a name, entered, and only then linked under its name: a kill at any
            // moment leaves either no file or an entered one.
            UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
            if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
                unnamed_.store(false);  // a file system (or kernel) without unnamed files
            if (fd) {
                const bool entered = enter(name, fd.Get());
                const std::string self = "/proc/self/fd/" + std::to_string(fd.Get());
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
                    0) {
                    path = name;
                    return fd;
                }
                err = errno;
                if (entered) Clear(name);  // the name is someone else's, or was never made
                if (err == EEXIST) continue;
                if (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) unnamed_.store(false);
            }
            // The named way below reports the real failure, if there is one.
        }
        UniqueFd fd(
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd) {
            err = errno;
            if (err == EEXIST) continue;
            break;
        }
        enter(name, fd.Get());
        path = name;
        return fd;
    }
    throw std::system_error(err, std::generic_category(), "cannot write " + target);
}

void PartJournal::Clear(const std::string& path) {
    const std::string absolute = Absolute(path);
    std::lock_guard lock(lock_);
    Append("- " + Escape(absolute));
    if (open_ > 0) --open_;
}

int32_t PartJournal::RemoveLeftovers(const std::string& folder) {
    UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) return 0;
    DIR* dir = ::fdopendir(::dup(dirFd.Get()));
    if (!dir) return 0;
    std::vector<std::string> names;
    const std::string_view suffix = kSuffix;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n.size() > suffix.size() && n.substr(n.size() - suffix.size()) == suffix)
            names.emplace_back(n);
    }
    ::closedir(dir);
    int32_t removed = 0;
    for (const std::string& name : names)
        removed += SettleJournal(dirFd.Get(), name);
    return removed;
}

}  // namespace lumora
