#include "files/SafeReplace.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>  // arc4random
#include <mutex>
#include <system_error>

#include "files/FileErrors.h"
#include "files/PartJournal.h"
#include "files/RenameRules.h"
#include "files/ShellOps.h"
#include "posix/UniqueFd.h"

namespace lumora {

namespace {

constexpr int kFirstNumber = 2;
constexpr int kLastNumber = 9999;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether anything (a dangling link too) stands at the path; other failures than "no such
// entry" are thrown, since they leave the answer unknown.
bool Exists(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw std::system_error(errno, std::generic_category(), "cannot look at " + path);
}

// A regular file, or a link that leads to one: what may stand at a target as its old file.
bool IsOldFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Failures name the file the user asked for, not the temporary that stands in for it.
void SyncFile(const std::string& path, const std::string& target) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + target);
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // EINVAL: a file system that keeps nothing to flush (a pipe-like or special one). A full
    // disk often shows only here, when the delayed blocks are allocated.
    if (err != 0 && err != EINVAL)
        throw std::system_error(err, std::generic_category(), "cannot write " + target);
}

// Best effort: the move is done whatever the answer, and a failure here says nothing about the
// file that the caller could act on.
void SyncFolder(const std::string& path) {
    const std::string folder = FolderOf(path);
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The file system cannot do this kind of move at all, as opposed to refusing this one.
bool Unsupported(int err) {
    return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP || err == EPERM;
}

// A move to a free name. Where the file system has neither a rename that refuses to overwrite
// nor hard links (FAT, exFAT, many FUSE mounts), the name is looked at and the file renamed at
// once: the shared no-replace move would first make an empty placeholder there, and a kill
// between the two would leave an empty file under a name where the user expects a picture.
// The look and the rename there are one step for the workers of this process (a batch whose
// outputs share a name); another program could still take the name in between, which no call
// on such a file system can rule out without an empty placeholder.
std::mutex g_lookThenRename;

void Move(const std::string& from, const std::string& to) {
    int err = 0;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    err = errno;
    if (Unsupported(err)) {
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
            if (::unlink(from.c_str()) == 0) return;
            err = errno;
            ::unlink(to.c_str());  // both names lead to the file: give the new one back
        } else {
            err = errno;
            if (Unsupported(err) || err == EMLINK) {
                std::lock_guard lock(g_lookThenRename);
                err = Exists(to) ? EEXIST : ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
                if (err == 0) return;
            }
        }
    }
    throw std::system_error(err, std::generic_category(), "cannot write " + to);
}

// Moves `from` to the first free "stem (n).ext" beside `base`, choosing and taking the name in
// one step: a name another worker or program takes between the look and the move is simply
// passed over for the next number, so two outputs that meet at one name both arrive, and a
// numbered name is never numbered again ("photo (2) (2).png").
std::string MoveToNumbered(const std::string& from, const std::string& base) {
    const NameSplit split = RenameRules::Split(base);
    const std::string folder = FolderOf(base);
    const std::string stem =
        folder.empty() ? split.Stem : (folder == "/" ? "/" : folder + "/") + split.Stem;
    for (int n = kFirstNumber; n <= kLastNumber; ++n) {
        const std::string candidate = stem + " (" + std::to_string(n) + ")" + split.Extension;
        if (Exists(candidate)) continue;
        try {
            Move(from, candidate);
            return candidate;
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::file_exists) throw;
        }
    }
    throw IoError("There is no free file name next to " + FileNameOf(base) + ".");
}

// A free stand-in name beside the target, for a placement without a journal.
std::string HoldName(const std::string& target) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint32_t v = ::arc4random();
        std::string hex(8, '0');
        for (int i = 7; i >= 0; --i, v >>= 4)
            hex[static_cast<size_t>(i)] = kDigits[v & 15];
        std::string name = PartJournal::TemporaryName(target, hex);
        if (!Exists(name)) return name;
    }
    throw std::system_error(EEXIST, std::generic_category(), "cannot write " + target);
}

int CopyData(int in, int out) {
    for (;;) {
        const ssize_t n = ::sendfile(out, in, nullptr, 1 << 20);
        if (n > 0) continue;
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EINVAL && errno != ENOSYS) return errno;
        break;  // no sendfile between these two: by hand
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(out, buffer + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            off += w;
        }
    }
}

// A copy of the old file at `hold`, with its mode and times, flushed: the stand-in where the file
// system has no hard links. Nothing is left at `hold` on failure.
int CopyHold(const std::string& target, const struct stat& old, const std::string& hold) {
    if (S_ISLNK(old.st_mode)) {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), buffer, sizeof buffer - 1);
        if (n < 0) return errno;
        buffer[n] = '\0';
        return ::symlink(buffer, hold.c_str()) == 0 ? 0 : errno;
    }
    UniqueFd in(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return errno;
    UniqueFd out(::open(hold.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        old.st_mode & 07777));
    if (!out) return errno;
    int err = CopyData(in.Get(), out.Get());
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    if (err == 0 && ::fsync(out.Get()) != 0 && errno != EINVAL) err = errno;
    // The time last: a later run knows a whole copy by the old file's size and time.
    if (err == 0) ::futimens(out.Get(), times);
    if (out.Close() != 0 && err == 0) err = errno;
    if (err != 0) ::unlink(hold.c_str());
    return err;
}

// A second name for the old file at the target: a hard link, else a copy.
int MakeHold(const std::string& target, const struct stat& old, const std::string& hold) {
    if (::linkat(AT_FDCWD, target.c_str(), AT_FDCWD, hold.c_str(), 0) == 0) return 0;
    const int err = errno;
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK && err != EXDEV)
        return err;
    return CopyHold(target, old, hold);
}

bool SameEntry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes a stand-in that did not go to the trash, while the old file still stands at the
// target: otherwise the stand-in may be its only copy and stays.
void DropHold(const std::string& hold, const std::string& target, const struct stat& old) {
    struct stat now {};
    if (::lstat(target.c_str(), &now) == 0 && SameEntry(now, old)) ::unlink(hold.c_str());
}

}  // namespace

PlaceResult SafeReplace::Place(const std::string& temporary, const std::string& target,
                               const RecycleFn& recycle, PartJournal* journal) {
    SyncFile(temporary, target);
    CheckReplaceable(target);
    if (!Exists(target)) {
        try {
            Move(temporary, target);
            SyncFolder(target);
            PartJournal::Step("placed");
            return {target, false, false};
        } catch (const std::system_error& e) {
            // Taken meanwhile. With no trash to offer it to, that is the same as finding it
            // taken: the new file gets a number. With one, the file that took the name is
            // someone else's and no reason to trash anything: the failure is the caller's.
            if (recycle || e.code() != std::errc::file_exists) throw;
        }
    }

    struct stat old {};
    if (::lstat(target.c_str(), &old) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot look at " + target);
    bool gone = false;
    if (recycle) {
        const std::string hold = journal ? journal->Holding(target, old) : HoldName(target);
        std::exception_ptr fault;
        if (MakeHold(target, old, hold) == 0) {
            PartJournal::Step("held");
            try {
                // The trash's own names on the way are entered too, on its thread.
                const ShellOps::TrashLogScope entered(journal ? journal->TrashLog() : nullptr);
                gone = recycle(hold, target) && !Exists(hold);
            } catch (...) {
                if (!IsFileSystemFailure(std::current_exception()))
                    fault = std::current_exception();
                gone = false;
            }
            if (gone) {
                PartJournal::Step("recycled");
                if (journal) journal->Trashed(temporary, old);
                PartJournal::Step("trashed");
            } else {
                DropHold(hold, target, old);
            }
        }
        // A stand-in that could not be made (a full disk for the copy) leaves the old file as
        // it is: the new one gets a number.
        if (journal) journal->Clear(hold);
        if (fault) std::rethrow_exception(fault);
    }

    if (!gone) return PlaceBeside(temporary, target);

    // Only over the old file itself: a file that took the name meanwhile is someone else's.
    struct stat now {};
    const bool still = ::lstat(target.c_str(), &now) == 0 && SameEntry(now, old);
    try {
        if (still) {
            if (::rename(temporary.c_str(), target.c_str()) != 0)
                throw std::system_error(errno, std::generic_category(), "cannot write " + target);
        } else {
            Move(temporary, target);
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!IsFileSystemFailure(failure)) throw;
        throw IoError("The old " + FileNameOf(target) +
                          " is in the Trash, but the new file could not be put in its place (" +
                          FailureText(failure) + ")",
                      failure);
    }
    SyncFolder(target);
    PartJournal::Step("placed");
    return {target, true, false};
}

PlaceResult SafeReplace::PlaceBeside(const std::string& temporary, const std::string& target) {
    SyncFile(temporary, target);
    const std::string free = MoveToNumbered(temporary, target);
    SyncFolder(free);
    PartJournal::Step("placed");
    return {free, false, true};
}

void SafeReplace::PlaceLeftover(const std::string& temporary, const std::string& target,
                                bool replaces, PartJournal& journal) {
    Place(temporary, target, replaces ? RecycleFn(&RecycleWithShell) : RecycleFn(), &journal);
}

void SafeReplace::CheckReplaceable(const std::string& target) {
    if (!Exists(target) || IsOldFile(target)) return;
    struct stat st;
    const bool folder = ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // A folder would go to the trash with everything in it, for one picture.
    throw IoError(folder ? "A folder named " + FileNameOf(target) +
                               " stands where the new file should go; it was left as it is."
                         : FileNameOf(target) +
                               " is not a file (a device, a pipe or a broken link); it was left "
                               "as it is.");
}

std::string SafeReplace::FreeName(const std::string& path) {
    const NameSplit split = RenameRules::Split(path);
    const std::string folder = FolderOf(path);
    const std::string base =
        folder.empty() ? split.Stem : (folder == "/" ? "/" : folder + "/") + split.Stem;
    for (int n = kFirstNumber; n <= kLastNumber; ++n) {
        std::string candidate = base + " (" + std::to_string(n) + ")" + split.Extension;
        struct stat st;
        // A candidate that cannot be looked at is offered anyway: the no-overwrite move then
        // reports the real failure instead of "no free name".
        if (::lstat(candidate.c_str(), &st) != 0) return candidate;
    }
    throw IoError("There is no free file name next to " + FileNameOf(path) + ".");
}

bool SafeReplace::RecycleWithShell(const std::string& path, const std::string& original) {
    return ShellOps::RecycleOnly(path, original);
}

}  // namespace lumora
