// Index:
// [SECTION] Journal lines: escaping, the reader of one journal
// [SECTION] Settling one entry: temporaries, stand-ins, the trash's names, finished pictures
// [SECTION] Dead journals: locked and read together, settled in passes
// [SECTION] PartJournal: entering names as a run makes them
#include "files/PartJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>  // arc4random
#include <ctime>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "posix/Folders.h"

namespace lumora {

// [SECTION] Journal lines: escaping, the reader of one journal

namespace {

constexpr char kSuffix[] = ".journal";
// The first line of every journal; readers pass over lines that are no entry.
constexpr char kHeader[] = "lumora part journal 1";
// A journal still empty this long after it was made belongs to a run that was killed before it
// wrote anything (a live run locks it at once): it is removed.
constexpr time_t kEmptyJournalAge = 60;
// No entry is longer: a longer line is damage and is passed over.
constexpr size_t kMaxLine = 16384;

std::atomic<PartJournal::StepHook> g_stepHook{nullptr};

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

// A stand-in or finished file counts as the one entered when its size matches and its time is
// within this many seconds: FAT keeps modification times to two seconds.
constexpr long long kTimeSlack = 2;

// What one journal says of one name. Kinds: '+' an unfinished temporary made unnamed (device and
// inode), 'c' one made by name (its entry's time), 'f' a finished temporary for Target, 'h' a
// stand-in holding Target's old file, 'i' a trash information file describing Target, 'p' an
// empty placeholder in a trash that Target (Size bytes) was to replace.
struct Entry {
    char Kind = '+';
    unsigned long long Device = 0;
    unsigned long long Inode = 0;
    long long Time = 0;   // when the entry was written
    long long Size = 0;   // 'f' and 'h': the file's size
    long long Mtime = 0;  // 'f' and 'h': the file's time
    bool Replaces = false;
    std::string Target;
    bool Trashed = false;  // 'f': the target's old file is in the trash
    long long OldSize = 0;
    long long OldMtime = 0;
};

// The entries of one journal that were never cleared:
//   "+ <device> <inode> <path>"                          an unfinished temporary made unnamed
//   "c <time> <path>"                                    one about to be made by name
//   "f <time> <size> <mtime> <replaces> <path> <target>" finished, to be placed at target
//   "h <time> <size> <mtime> <path> <target>"            about to hold target's old file
//   "t <size> <mtime> <path>"                            the target's old file is in the trash
//   "i <time> <path> <file>"                             a trash information file, about file
//   "p <time> <size> <path> <source>"                    a trash placeholder for source
//   "- <path>"                                           placed or removed
// Damaged lines (a torn last line after a power cut) are passed over; an entry that cannot be
// read is simply not acted on.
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
    std::unordered_map<std::string, Entry>& Open() { return open_; }

private:
    static std::vector<std::string_view> Fields(std::string_view line) {
        std::vector<std::string_view> out;
        size_t at = 0;
        while (at <= line.size()) {
            const size_t blank = line.find(' ', at);
            const size_t end = blank == std::string_view::npos ? line.size() : blank;
            out.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
    static bool Signed(std::string_view text, long long& value) {
        bool negative = !text.empty() && text[0] == '-';
        if (negative) text.remove_prefix(1);
        unsigned long long v = 0;
        if (!ParseNumber(text, v) || v > 0x7FFFFFFFFFFFFFFFull) return false;
        value = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
        return true;
    }

    void Line(std::string_view line) {
        const std::vector<std::string_view> f = Fields(line);
        if (f.size() < 2 || f[0].size() != 1) return;
        std::string path, target;
        Entry e;
        switch (f[0][0]) {
            case '-':
                if (f.size() == 2 && Unescape(f[1], path)) open_.erase(path);
                return;
            case '+':
                if (f.size() != 4 || !ParseNumber(f[1], e.Device) || !ParseNumber(f[2], e.Inode) ||
                    !Unescape(f[3], path))
                    return;
                e.Kind = '+';
                open_[path] = e;
                return;
            case 'c':
                if (f.size() != 3 || !Signed(f[1], e.Time) || !Unescape(f[2], path)) return;
                e.Kind = 'c';
                open_[path] = e;
                return;
            case 'f':
                if (f.size() != 7 || !Signed(f[1], e.Time) || !Signed(f[2], e.Size) ||
                    !Signed(f[3], e.Mtime) || (f[4] != "0" && f[4] != "1") ||
                    !Unescape(f[5], path) || !Unescape(f[6], target))
                    return;
                e.Kind = 'f';
                e.Replaces = f[4] == "1";
                e.Target = std::move(target);
                open_[path] = e;
                return;
            case 'h':
                if (f.size() != 6 || !Signed(f[1], e.Time) || !Signed(f[2], e.Size) ||
                    !Signed(f[3], e.Mtime) || !Unescape(f[4], path) || !Unescape(f[5], target))
                    return;
                e.Kind = 'h';
                e.Target = std::move(target);
                open_[path] = e;
                return;
            case 'i':
                if (f.size() != 4 || !Signed(f[1], e.Time) || !Unescape(f[2], path) ||
                    !Unescape(f[3], target))
                    return;
                e.Kind = 'i';
                e.Target = std::move(target);
                open_[path] = e;
                return;
            case 'p':
                if (f.size() != 5 || !Signed(f[1], e.Time) || !Signed(f[2], e.Size) ||
                    !Unescape(f[3], path) || !Unescape(f[4], target))
                    return;
                e.Kind = 'p';
                e.Target = std::move(target);
                open_[path] = e;
                return;
            case 't': {
                long long size = 0, mtime = 0;
                if (f.size() != 4 || !Signed(f[1], size) || !Signed(f[2], mtime) ||
                    !Unescape(f[3], path))
                    return;
                const auto it = open_.find(path);
                if (it == open_.end() || it->second.Kind != 'f') return;
                it->second.Trashed = true;
                it->second.OldSize = size;
                it->second.OldMtime = mtime;
                return;
            }
            default:
                return;
        }
    }

    std::string line_;
    bool damaged_ = false;
    std::unordered_map<std::string, Entry> open_;
};

enum class Outcome { Removed, Settled, Failed, Kept };

// [SECTION] Settling one entry: temporaries, stand-ins, the trash's names, finished pictures

long long Seconds(const struct timespec& t) {
    return static_cast<long long>(t.tv_sec);
}

bool NearTime(long long a, long long b) {
    return a - b <= kTimeSlack && b - a <= kTimeSlack;
}

// The entry's file as it stands now; false with `gone` set when nothing stands there.
bool Look(const std::string& path, struct stat& st, bool& gone) {
    gone = false;
    if (::lstat(path.c_str(), &st) == 0) return true;
    gone = errno == ENOENT || errno == ENOTDIR;
    return false;
}

Outcome Unlink(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return Outcome::Removed;
    return errno == ENOENT ? Outcome::Settled : Outcome::Failed;
}

// An unfinished temporary: removed when it is still the very file the run made. Anything else
// at that name (the user's own file, one that took the name after ours was placed) is not ours
// and stays; that settles the entry too.
Outcome SettleUnfinished(const std::string& path, const Entry& e) {
    struct stat st {};
    bool gone = false;
    if (!Look(path, st, gone)) return gone ? Outcome::Settled : Outcome::Failed;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Outcome::Settled;
    if (e.Kind == '+') {
        if (static_cast<unsigned long long>(st.st_dev) != e.Device ||
            static_cast<unsigned long long>(st.st_ino) != e.Inode)
            return Outcome::Settled;
    } else if (Seconds(st.st_mtim) < e.Time - kTimeSlack) {
        return Outcome::Settled;  // older than the entry: a file the run never made
    }
    return Unlink(path);
}

// A finished picture of ours for a target, as its journal entered it.
struct Placement {
    std::string Target;
    long long Size = 0;
    long long Mtime = 0;
};

// Whether the file `at` standing at `target` is a finished picture of ours that was put there.
bool PlacedByUs(const std::string& target, const struct stat& at,
                const std::vector<Placement>& ours) {
    if (!S_ISREG(at.st_mode)) return false;
    for (const Placement& p : ours)
        if (p.Target == target && p.Size == at.st_size && NearTime(p.Mtime, Seconds(at.st_mtim)))
            return true;
    return false;
}

// A stand-in for a target's old file (a second link to it, or a copy). It goes while the old
// file still stands at the target, once a placement of ours replaced the old file there (a
// placement replaces an old file only after it went to the trash), and when the trash holds the
// old file under the target's name. With the target gone it gives the old file back; in any
// other case it stays, as it may be the last copy.
Outcome SettleHold(const std::string& path, const Entry& e, const std::vector<Placement>& ours) {
    struct stat st {};
    bool gone = false;
    if (!Look(path, st, gone)) return gone ? Outcome::Settled : Outcome::Failed;
    if (st.st_uid != ::geteuid() || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        return Outcome::Settled;
    struct stat old {};
    const bool targetThere = Look(e.Target, old, gone);
    if (!targetThere && !gone) return Outcome::Failed;
    if (targetThere && st.st_dev == old.st_dev && st.st_ino == old.st_ino) return Unlink(path);
    // A copy: whole when it has the old file's size and either its time (copied over) or a time
    // after the entry (a file system that keeps no time we set); shorter and made after the
    // entry, a copy cut short by the kill.
    const bool made = Seconds(st.st_mtim) >= e.Time - kTimeSlack;
    const bool whole = st.st_size == e.Size && (NearTime(Seconds(st.st_mtim), e.Mtime) || made);
    const bool partial = S_ISREG(st.st_mode) && st.st_size < e.Size && made;
    if (!whole && !partial) return Outcome::Settled;  // not the copy the run made
    if (!targetThere) {
        if (!whole) return Outcome::Settled;
        if (::rename(path.c_str(), e.Target.c_str()) == 0) return Outcome::Settled;
        return Outcome::Failed;
    }
    const bool oldStill = old.st_size == e.Size && NearTime(Seconds(old.st_mtim), e.Mtime);
    if (partial || oldStill || PlacedByUs(e.Target, old, ours)) return Unlink(path);
    // Another file has the name now; the stand-in is the last copy of the old one unless the
    // trash already holds it under the target's name.
    if (trash::HoldsCopyOf(e.Target, st)) return Unlink(path);
    return Outcome::Settled;
}

// Removes what a settle found to be ours without counting it among the temporaries.
Outcome Tidy(const std::string& path) {
    const Outcome outcome = Unlink(path);
    return outcome == Outcome::Removed ? Outcome::Settled : outcome;
}

// An empty placeholder that a move into a trash made in its files/ folder, to be replaced by the
// file (Target) in a rename. Still empty while that file still stands where it was, or when the
// file had content, the rename never happened: it goes. An empty file after the file itself
// (empty too) went in may be that file: it stays.
Outcome SettlePlaceholder(const std::string& path, const Entry& e) {
    struct stat st {};
    bool gone = false;
    if (!Look(path, st, gone)) return gone ? Outcome::Settled : Outcome::Failed;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size != 0 ||
        Seconds(st.st_mtim) < e.Time - kTimeSlack)
        return Outcome::Settled;
    struct stat source {};
    const bool sourceThere = Look(e.Target, source, gone);
    if (!sourceThere && !gone) return Outcome::Failed;
    if (sourceThere || e.Size > 0) return Tidy(path);
    return Outcome::Settled;
}

// A trash information file made for a file that never arrived in files/ (Target): it describes
// nothing, and would make every later trash of that name numbered. It goes; one whose file is
// there is a whole entry of the trash and stays.
Outcome SettleTrashInfo(const std::string& path, const Entry& e) {
    struct stat st {};
    bool gone = false;
    if (!Look(path, st, gone)) return gone ? Outcome::Settled : Outcome::Failed;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        Seconds(st.st_mtim) < e.Time - kTimeSlack)
        return Outcome::Settled;
    struct stat file {};
    if (Look(e.Target, file, gone)) return Outcome::Settled;
    return gone ? Tidy(path) : Outcome::Failed;
}

// A finished temporary: the only copy of a new picture, never removed. It goes over the target
// when what stands there is our own empty placeholder or the old file that is already in the
// trash; otherwise `place` puts it in place as a run would.
Outcome SettleFinished(const std::string& path, const Entry& e, const PartJournal::Placer& place,
                       const std::string& folder, std::optional<PartJournal>& own) {
    struct stat st {};
    bool gone = false;
    if (!Look(path, st, gone)) return gone ? Outcome::Settled : Outcome::Failed;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size != e.Size ||
        !NearTime(Seconds(st.st_mtim), e.Mtime))
        return Outcome::Settled;  // placed meanwhile, and the name taken by someone else
    struct stat at {};
    const bool targetThere = Look(e.Target, at, gone);
    if (!targetThere && !gone) return Outcome::Failed;
    if (targetThere && S_ISREG(at.st_mode)) {
        // Where moves cannot refuse to overwrite, the run first made the target as an empty file
        // of its own and was killed before the move replaced it.
        const bool placeholder = at.st_size == 0 && e.Size > 0 && at.st_uid == ::geteuid() &&
                                 Seconds(at.st_mtim) >= e.Time - kTimeSlack;
        const bool oldInTrash =
            e.Trashed && at.st_size == e.OldSize && NearTime(Seconds(at.st_mtim), e.OldMtime);
        if (placeholder || oldInTrash) {
            if (::rename(path.c_str(), e.Target.c_str()) != 0) return Outcome::Failed;
            return Outcome::Settled;
        }
    }
    if (!place) return Outcome::Kept;
    try {
        if (!own) own.emplace(folder);
        own->Finished(path, e.Target, e.Replaces && !(e.Trashed && targetThere));
        place(path, e.Target, e.Replaces && !(e.Trashed && targetThere), *own);
        own->Clear(path);
        return Outcome::Settled;
    } catch (...) {
        return Outcome::Failed;  // tried again by a later run
    }
}

// [SECTION] Dead journals: locked and read together, settled in passes

// A journal whose run has ended: locked by this clean-up, read, and removed once every entry is
// settled.
struct DeadJournal {
    UniqueFd Fd;  // holds the lock
    std::string Name;
    std::unordered_map<std::string, Entry> Entries;
    bool Settled = true;
};

// Locks and reads the journal `name` when its run has ended; nothing for a live run's journal,
// one settled meanwhile by another run, or an empty one (removed once old).
std::optional<DeadJournal> OpenDead(int dirFd, const std::string& name) {
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat opened {};
    if (::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid())
        return std::nullopt;
    // A lock we cannot take is a live run's (or a file system without locks, where no one can
    // tell a live run from a dead one: nothing is removed there).
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    // Another run may have settled and removed this journal between our open and our lock.
    struct stat named {};
    if (::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return std::nullopt;
    if (named.st_size == 0) {
        // A run locks its journal right after making it, and only then writes its first line:
        // an empty one is either a run in that instant (young) or one killed in it (old).
        if (::time(nullptr) - named.st_mtime >= kEmptyJournalAge)
            ::unlinkat(dirFd, name.c_str(), 0);
        return std::nullopt;
    }
    Reader reader;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;  // unreadable: left for a later run
        if (n == 0) break;
        reader.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
    DeadJournal dead;
    dead.Fd = std::move(fd);
    dead.Name = name;
    dead.Entries = std::move(reader.Open());
    return dead;
}

// The order in which entries of all dead journals are settled: the trash's placeholders while
// the files they were made for still show whether the rename happened, then its information
// files once a placeholder is gone, then stand-ins while their targets still hold the old files
// (a finished temporary of another journal placed first would make a stand-in look like the
// last copy of a picture that is in the trash), then the temporaries.
int Pass(char kind) {
    switch (kind) {
        case 'p':
            return 0;
        case 'i':
            return 1;
        case 'h':
            return 2;
        default:
            return 3;
    }
}

}  // namespace

// [SECTION] PartJournal: entering names as a run makes them

// Enters the trash's names in the journal for as long as the journal lives; a recycle thread
// that outlives it (given up after a time-out) then enters nothing.
class PartJournal::TrashEntries : public trash::TrashEntryLog {
public:
    explicit TrashEntries(PartJournal* journal) : journal_(journal) {}
    void Detach() {
        std::lock_guard lock(lock_);
        journal_ = nullptr;
    }
    void Making(Kind kind, const std::string& path, const std::string& other) override {
        std::lock_guard lock(lock_);
        if (journal_) journal_->EnterTrashName(kind == Kind::Info ? 'i' : 'p', path, other);
    }
    void Made(Kind kind, const std::string&) override {
        Step(kind == Kind::Info ? "trash-info" : "trash-placeholder");
    }
    void Settled(const std::string& path) override {
        std::lock_guard lock(lock_);
        if (journal_) journal_->Clear(path);
    }

private:
    std::mutex lock_;
    PartJournal* journal_;
};

PartJournal::PartJournal(const std::string& folder)
    : trashLog_(std::make_shared<TrashEntries>(this)) {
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
    trashLog_->Detach();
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
    auto enter = [this](const std::string& name, int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return false;
        std::lock_guard lock(lock_);
        Append("+ " + std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
               std::to_string(static_cast<unsigned long long>(st.st_ino)) + " " +
               Escape(Absolute(name)));
        ++open_;
        return true;
    };
    int err = EEXIST;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = TemporaryName(target, RandomHex8());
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
                    Step("created");
                    return fd;
                }
                err = errno;
                if (entered) Clear(name);  // the name is someone else's, or was never made
                if (err == EEXIST) continue;
                // No hard links here (a FUSE mount that makes unnamed files but cannot name
                // them), or no /proc: the named way.
                unnamed_.store(false);
            }
            // The named way below reports the real failure, if there is one.
        }
        // Entered by name before it exists: its inode may not outlive a remount (FAT, FUSE),
        // its name and time do. A name already taken is never ours: the exclusive create fails
        // and the entry is cleared.
        struct stat taken {};
        if (::lstat(name.c_str(), &taken) == 0) continue;
        {
            std::lock_guard lock(lock_);
            Append("c " + std::to_string(static_cast<long long>(::time(nullptr))) + " " +
                   Escape(Absolute(name)));
            ++open_;
        }
        UniqueFd fd(
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd) {
            err = errno;
            Clear(name);
            if (err == EEXIST) continue;
            break;
        }
        path = name;
        Step("created");
        return fd;
    }
    throw std::system_error(err, std::generic_category(), "cannot write " + target);
}

void PartJournal::Finished(const std::string& path, const std::string& target, bool replaces) {
    // Flushed before it is entered as finished: after a power cut a finished entry must not
    // lead to a torn file that a later run would put in place of a good old one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) throw std::system_error(errno, std::generic_category(), "cannot write " + target);
    struct stat st {};
    // EINVAL: a file system that keeps nothing to flush.
    if ((::fsync(fd.Get()) != 0 && errno != EINVAL) || ::fstat(fd.Get(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + target);
    {
        std::lock_guard lock(lock_);
        Append("f " + std::to_string(static_cast<long long>(::time(nullptr))) + " " +
               std::to_string(static_cast<long long>(st.st_size)) + " " +
               std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + " " +
               (replaces ? "1 " : "0 ") + Escape(Absolute(path)) + " " + Escape(Absolute(target)));
    }
    Step("finished");
}

std::string PartJournal::Holding(const std::string& target, const struct stat& old) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = TemporaryName(target, RandomHex8());
        struct stat taken {};
        if (::lstat(name.c_str(), &taken) == 0) continue;
        std::lock_guard lock(lock_);
        Append("h " + std::to_string(static_cast<long long>(::time(nullptr))) + " " +
               std::to_string(static_cast<long long>(old.st_size)) + " " +
               std::to_string(static_cast<long long>(old.st_mtim.tv_sec)) + " " +
               Escape(Absolute(name)) + " " + Escape(Absolute(target)));
        ++open_;
        return name;
    }
    throw std::system_error(EEXIST, std::generic_category(), "cannot write " + target);
}

void PartJournal::Trashed(const std::string& path, const struct stat& old) {
    std::lock_guard lock(lock_);
    Append("t " + std::to_string(static_cast<long long>(old.st_size)) + " " +
           std::to_string(static_cast<long long>(old.st_mtim.tv_sec)) + " " +
           Escape(Absolute(path)));
}

std::shared_ptr<trash::TrashEntryLog> PartJournal::TrashLog() const {
    return trashLog_;
}

void PartJournal::EnterTrashName(char kind, const std::string& path, const std::string& other) {
    std::string line =
        std::string(1, kind) + " " + std::to_string(static_cast<long long>(::time(nullptr))) + " ";
    if (kind == 'p') {
        // The size of the file to come tells a placeholder that it replaced from one it did not.
        struct stat st {};
        line += std::to_string(::lstat(other.c_str(), &st) == 0 ? static_cast<long long>(st.st_size)
                                                                : 0LL) +
                " ";
    }
    line += Escape(Absolute(path)) + " " + Escape(Absolute(other));
    std::lock_guard lock(lock_);
    Append(line);
    ++open_;
}

std::string PartJournal::TemporaryName(const std::string& target, const std::string& hex) {
    const std::string tail = "." + hex + ".part";
    const size_t slash = target.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string name = target.substr(nameStart);
    if (name.size() + tail.size() > NAME_MAX) {
        size_t keep = NAME_MAX - tail.size();
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
        name.resize(keep);
    }
    return target.substr(0, nameStart) + name + tail;
}

void PartJournal::Clear(const std::string& path) {
    const std::string absolute = Absolute(path);
    std::lock_guard lock(lock_);
    Append("- " + Escape(absolute));
    if (open_ > 0) --open_;
}

int32_t PartJournal::RemoveLeftovers(const std::string& folder, const Placer& place) {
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
    // Every dead journal is locked and read first and settled as one: a clean-up killed while
    // it placed what an earlier run left wrote a journal of its own about the same files.
    std::vector<DeadJournal> dead;
    for (const std::string& name : names)
        if (std::optional<DeadJournal> d = OpenDead(dirFd.Get(), name))
            dead.push_back(std::move(*d));
    std::vector<Placement> ours;
    for (const DeadJournal& d : dead)
        for (const auto& [path, entry] : d.Entries)
            if (entry.Kind == 'f') ours.push_back({entry.Target, entry.Size, entry.Mtime});
    int32_t removed = 0;
    // Finished temporaries placed here are entered in a journal of this clean-up's own, made
    // only when one is needed.
    std::optional<PartJournal> own;
    for (int pass = 0; pass <= 3; ++pass) {
        for (DeadJournal& d : dead) {
            for (const auto& [path, entry] : d.Entries) {
                if (Pass(entry.Kind) != pass) continue;
                Outcome outcome = Outcome::Settled;
                switch (entry.Kind) {
                    case 'p':
                        outcome = SettlePlaceholder(path, entry);
                        break;
                    case 'i':
                        outcome = SettleTrashInfo(path, entry);
                        break;
                    case 'h':
                        outcome = SettleHold(path, entry, ours);
                        break;
                    case 'f':
                        outcome = SettleFinished(path, entry, place, folder, own);
                        break;
                    default:
                        outcome = SettleUnfinished(path, entry);
                        break;
                }
                if (outcome == Outcome::Removed) ++removed;
                // Tried again by a later run.
                if (outcome == Outcome::Failed || outcome == Outcome::Kept) d.Settled = false;
            }
        }
    }
    // Removed while still locked, so that no other clean-up reads them meanwhile.
    for (const DeadJournal& d : dead)
        if (d.Settled) ::unlinkat(dirFd.Get(), d.Name.c_str(), 0);
    return removed;
}

void PartJournal::SetStepHook(StepHook hook) {
    g_stepHook.store(hook);
}

void PartJournal::Step(const char* step) {
    if (const StepHook hook = g_stepHook.load()) hook(step);
}

}  // namespace lumora
