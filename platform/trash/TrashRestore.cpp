// Putting a trashed file back: search the trash folders of the path's device for the newest
// entry of exactly that path, then move its file home without overwriting anything.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string_view>

#include "trash/NoReplace.h"
#include "trash/Trash.h"
#include "trash/TrashDirs.h"

namespace lumora::trash {

namespace {

using detail::Fd;
using detail::TrashDir;

constexpr std::string_view kInfoSuffix = ".trashinfo";
// Information files are a few hundred bytes; anything past this is not one.
constexpr off_t kMaxInfoBytes = 64 * 1024;
// The caller notes the time just before trashing; the entry's time is written in whole seconds
// by whichever program trashed it, so it may read up to a second (plus clock steps) earlier.
constexpr int64_t kSlackMs = 10'000;
// A copy keeps its original's modification time, which FAT stores to two seconds.
constexpr long long kCopyTimeSlack = 2;

struct Found {
    size_t Dir = 0;
    std::string Name;  // entry name, without ".trashinfo"
    int64_t DeletedMs = 0;
};

// Reads a whole information file without following a link; 0 with `skip` set for entries that
// are not files we read (links, folders, oversized), an errno value for a failed read.
int ReadInfo(int dirFd, const char* name, std::string& out, bool& skip) {
    skip = false;
    Fd fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP || errno == ENOENT || errno == ENXIO) {
            skip = true;
            return 0;
        }
        return errno;
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxInfoBytes) {
        skip = true;
        return 0;
    }
    out.assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t r = ::read(fd.Get(), out.data() + got, out.size() - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return 0;
}

// Calls `match` with the name (without ".trashinfo") and deletion time of every entry of one
// trash folder recorded for `want` (or the same path with its links resolved, `wantReal`).
int ForEachEntryOf(const TrashDir& dir, const std::string& want, const std::string& wantReal,
                   const std::function<void(std::string_view name, int64_t ms)>& match) {
    const int listFd = ::dup(dir.Info.Get());
    if (listFd < 0) return errno;
    DIR* list = ::fdopendir(listFd);
    if (!list) {
        const int err = errno;
        ::close(listFd);
        return err;
    }
    ::rewinddir(list);
    int err = 0;
    while (true) {
        errno = 0;
        const dirent* e = ::readdir(list);
        if (!e) {
            err = errno;
            break;
        }
        const std::string_view name = e->d_name;
        if (name.size() <= kInfoSuffix.size() || !name.ends_with(kInfoSuffix)) continue;
        std::string bytes;
        bool skip = false;
        err = ReadInfo(dir.Info.Get(), e->d_name, bytes, skip);
        if (err != 0) break;
        if (skip) continue;
        const std::optional<TrashInfo> info = TrashInfo::Parse(bytes);
        if (!info) continue;
        std::string original;
        if (info->IsAbsolute())
            original = info->Path;
        else if (dir.Top.empty())
            continue;  // the home trash writes absolute paths; a relative one has no anchor
        else
            original = (dir.Top == "/" ? "" : dir.Top) + "/" + info->Path;
        if (original != want && original != wantReal) continue;
        const std::optional<int64_t> seconds = LocalToUnixSeconds(info->Deleted);
        if (!seconds) continue;
        match(name.substr(0, name.size() - kInfoSuffix.size()), *seconds * 1000);
    }
    ::closedir(list);
    return err;
}

// The trash folders of the device of `path`'s nearest existing folder, with the path as asked
// (`want`) and with the links of its existing part resolved (`wantReal`); nothing when the path
// has no trash. Fills `error` with an errno value of a failure.
std::vector<TrashDir> DirsOf(const std::string& path, std::string& want, std::string& wantReal,
                             int& error) {
    error = 0;
    want = detail::AbsolutePath(path);
    if (want.empty() || want == "/") {
        error = EINVAL;
        return {};
    }
    // The path's device is that of its nearest existing folder; the parents may be gone too.
    std::string anchor = detail::ParentOf(want);
    struct stat st;
    while (::stat(anchor.c_str(), &st) != 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || anchor == "/") {
            error = errno;
            return {};
        }
        anchor = detail::ParentOf(anchor);
    }
    char* resolved = ::realpath(anchor.c_str(), nullptr);
    if (!resolved) {
        error = errno;
        return {};
    }
    const std::string realAnchor = resolved;
    std::free(resolved);
    // Entries of a mount's own trash name the file where it really lay.
    wantReal =
        (realAnchor == "/" ? "" : realAnchor) + want.substr(anchor == "/" ? 0 : anchor.size());
    if (detail::OnNetworkFileSystem(realAnchor)) return {};
    return detail::TrashDirsFor(st.st_dev, detail::TopFolderOf(realAnchor, st.st_dev), false,
                                error);
}

int MakeParents(const std::string& folder) {
    if (folder.empty() || folder == "/") return 0;
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    if (const int err = MakeParents(detail::ParentOf(folder))) return err;
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    return 0;
}

RestoreOutcome Fail(int err) {
    return {RestoreStatus::Failed, err};
}

}  // namespace

std::optional<int64_t> LocalToUnixSeconds(const LocalDateTime& local) {
    std::tm tm{};
    tm.tm_year = local.Year - 1900;
    tm.tm_mon = local.Month - 1;
    tm.tm_mday = local.Day;
    tm.tm_hour = local.Hour;
    tm.tm_min = local.Minute;
    tm.tm_sec = local.Second;
    tm.tm_isdst = -1;  // the zone's own rule for that date decides summer time
    errno = 0;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
    return static_cast<int64_t>(t);
}

RestoreOutcome RestoreFromTrash(const std::string& path, int64_t deletedSinceUnixMs) {
    std::string want, wantReal;
    int dirError = 0;
    std::vector<TrashDir> dirs = DirsOf(path, want, wantReal, dirError);
    if (dirs.empty())
        return dirError != 0 ? Fail(dirError) : RestoreOutcome{RestoreStatus::NoTrash, 0};

    // The newest match; a later find wins a tie.
    std::optional<Found> best;
    for (size_t i = 0; i < dirs.size(); ++i) {
        const int err =
            ForEachEntryOf(dirs[i], want, wantReal, [&](std::string_view name, int64_t ms) {
                if (ms < deletedSinceUnixMs - kSlackMs) return;
                if (!best || ms >= best->DeletedMs) best = Found{i, std::string(name), ms};
            });
        if (err != 0) return Fail(err);
    }
    if (!best) return {RestoreStatus::NotInTrash, 0};
    struct stat st;

    const TrashDir& dir = dirs[best->Dir];
    if (::fstatat(dir.Files.Get(), best->Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {RestoreStatus::NotInTrash, 0};
        return Fail(errno);
    }
    if (::lstat(want.c_str(), &st) == 0) return {RestoreStatus::TargetExists, 0};
    if (errno != ENOENT && errno != ENOTDIR) return Fail(errno);
    if (const int err = MakeParents(detail::ParentOf(want))) return Fail(err);
    const int err = MoveNoReplace(dir.Files.Get(), best->Name.c_str(), AT_FDCWD, want.c_str());
    if (err == EEXIST) return {RestoreStatus::TargetExists, 0};
    if (err != 0) return Fail(err);
    // The file is home; an entry that cannot be removed only leaves a stale line in the trash.
    ::unlinkat(dir.Info.Get(), (best->Name + std::string(kInfoSuffix)).c_str(), 0);
    return {RestoreStatus::Restored, 0};
}

bool HoldsCopyOf(const std::string& path, const struct stat& file) {
    std::string want, wantReal;
    int dirError = 0;
    const std::vector<TrashDir> dirs = DirsOf(path, want, wantReal, dirError);
    bool found = false;
    for (const TrashDir& dir : dirs) {
        ForEachEntryOf(dir, want, wantReal, [&](std::string_view name, int64_t) {
            struct stat st;
            if (found || ::fstatat(dir.Files.Get(), std::string(name).c_str(), &st,
                                   AT_SYMLINK_NOFOLLOW) != 0)
                return;
            const bool same = st.st_dev == file.st_dev && st.st_ino == file.st_ino;
            const bool copy =
                S_ISREG(st.st_mode) && S_ISREG(file.st_mode) && st.st_size == file.st_size &&
                std::llabs(static_cast<long long>(st.st_mtime - file.st_mtime)) <= kCopyTimeSlack;
            found = same || copy;
        });
        if (found) return true;
    }
    return false;
}

}  // namespace lumora::trash
