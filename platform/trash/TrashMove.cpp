// Sending one file to the trash: find a trash on its file system, put the question to the sink,
// write the information file, rename the file in. Nothing here ever copies or unlinks a user's
// file: a file no trash can take stays where it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "trash/NoReplace.h"
#include "trash/Trash.h"
#include "trash/TrashDirs.h"

namespace lumora::trash {

namespace {

using detail::Fd;
using detail::TrashDir;

constexpr std::string_view kInfoSuffix = ".trashinfo";
// Clashing names are numbered this far before the trash counts as unable to take the file.
constexpr int kMaxNumber = 99999;
// Longest extension kept at the end of a numbered or shortened name, so the trash still shows
// the right kind of file; anything longer is treated as part of the stem.
constexpr size_t kMaxKeptExtension = 16;

// The name a trashed file gets in files/: its own, numbered from 2 on a clash ("photo.2.png"),
// cut so that NAME.trashinfo still fits a file name (255 bytes), never inside a UTF-8 sequence.
std::string TrashName(const std::string& base, int n) {
    std::string stem = base;
    std::string ext;
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0 && base.size() - dot <= kMaxKeptExtension) {
        stem = base.substr(0, dot);
        ext = base.substr(dot);
    }
    const std::string number = n > 1 ? "." + std::to_string(n) : std::string();
    const size_t room = NAME_MAX - kInfoSuffix.size();
    const size_t fixed = number.size() + ext.size();
    if (stem.size() + fixed > room) {
        size_t keep = room > fixed ? room - fixed : 0;
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
            --keep;
        stem.resize(keep);
        if (stem.empty()) stem = "file";
    }
    return stem + number + ext;
}

LocalDateTime LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

int WriteAll(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        off += static_cast<size_t>(w);
    }
    // The entry must outlive a crash that the rename into files/ survives: a file in the trash
    // without its information file cannot be found or restored.
    if (::fsync(fd) != 0) return errno;
    return 0;
}

// The Path key: absolute for the home trash; relative to the mount's top folder for the others,
// so the entry stays right wherever the disk is mounted next time.
std::string KeyPath(const TrashDir& dir, const std::string& absolute, const std::string& realPath) {
    if (dir.Top.empty()) return absolute;
    if (dir.Top == "/") return realPath.substr(1);
    return realPath.substr(dir.Top.size() + 1);
}

// Writes the information file and renames the file in, numbering on a clash. Returns 0 and the
// names used, or an errno value; on failure nothing of this attempt is left.
int MoveInto(TrashDir& dir, const std::string& absolute, const std::string& recorded,
             const std::string& realPath, std::string& trashName, TrashEntryLog* log) {
    const std::string base = detail::BaseNameOf(recorded);
    const std::string info = TrashInfo::Format(KeyPath(dir, recorded, realPath), LocalNow());
    for (int n = 1; n <= kMaxNumber; ++n) {
        const std::string name = TrashName(base, n);
        const std::string infoName = name + std::string(kInfoSuffix);
        const std::string infoPath = dir.Path + "/info/" + infoName;
        const std::string filePath = dir.Path + "/files/" + name;
        // Entered before it is made: a kill before the file is in would leave an entry that
        // describes nothing, and every later trash of the same name numbered.
        if (log) log->Making(TrashEntryLog::Kind::Info, infoPath, filePath);
        const int fd = ::openat(dir.Info.Get(), infoName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int openError = errno;
            if (log) log->Settled(infoPath);
            if (openError == EEXIST) continue;
            return openError;
        }
        if (log) log->Made(TrashEntryLog::Kind::Info, infoPath);
        int err = WriteAll(fd, info);
        if (::close(fd) != 0 && err == 0) err = errno;
        bool placeholder = false;
        if (err == 0)
            err = MoveNoReplace(AT_FDCWD, absolute.c_str(), dir.Files.Get(), name.c_str(),
                                [log, &filePath, &absolute, &placeholder](bool made) {
                                    if (!log) return;
                                    placeholder = true;
                                    if (made)
                                        log->Made(TrashEntryLog::Kind::Placeholder, filePath);
                                    else
                                        log->Making(TrashEntryLog::Kind::Placeholder, filePath,
                                                    absolute);
                                });
        // Replaced by the file, or removed again: nothing of it is left to tidy.
        if (placeholder) log->Settled(filePath);
        if (err == 0) {
            if (log) log->Settled(infoPath);
            trashName = name;
            return 0;
        }
        ::unlinkat(dir.Info.Get(), infoName.c_str(), 0);
        if (log) log->Settled(infoPath);
        // A file left in files/ without its entry (another program's crash) keeps its name.
        if (err != EEXIST) return err;
    }
    return EEXIST;
}

}  // namespace

TrashOutcome MoveToTrash(const std::string& path, IFileOperationProgressSink* sink,
                         const std::string& recordAs, TrashEntryLog* log) {
    TrashOutcome outcome;
    const std::string absolute = detail::AbsolutePath(path);
    const std::string recorded = recordAs.empty() ? absolute : detail::AbsolutePath(recordAs);
    struct stat st;
    // The recorded name must lie in the file's own folder: its trash and its top folder are the
    // file's.
    if (absolute.empty() || absolute == "/" || recorded.empty() || recorded == "/" ||
        detail::ParentOf(recorded) != detail::ParentOf(absolute)) {
        outcome.Error = EINVAL;
        return outcome;
    }
    if (::lstat(absolute.c_str(), &st) != 0) {
        outcome.Error = errno;
        return outcome;
    }
    // The file's folder with its links resolved: the mount and the relative Path key are those
    // of where the file really lies.
    char* resolved = ::realpath(detail::ParentOf(absolute).c_str(), nullptr);
    if (!resolved) {
        outcome.Error = errno;
        return outcome;
    }
    const std::string realFolder = resolved;
    std::free(resolved);
    const std::string realPath =
        (realFolder == "/" ? "" : realFolder) + "/" + detail::BaseNameOf(recorded);

    std::vector<TrashDir> dirs;
    int dirError = 0;
    if (!detail::OnNetworkFileSystem(realFolder))
        dirs = detail::TrashDirsFor(st.st_dev, detail::TopFolderOf(realFolder, st.st_dev), true,
                                    dirError);

    const ShellItem item{absolute.c_str()};
    const uint32_t flags = dirs.empty() ? TSF_NORMAL : TSF_DELETE_RECYCLE_IF_POSSIBLE;
    HRESULT hr = com::S_OK;
    if (sink) hr = sink->lpVtbl->StartOperations(sink);
    if (sink && com::Succeeded(hr)) hr = sink->lpVtbl->PreDeleteItem(sink, flags, &item);
    if (com::Failed(hr)) {
        if (sink) sink->lpVtbl->FinishOperations(sink, hr);
        outcome.Status = TrashStatus::Aborted;
        return outcome;
    }

    std::string created;
    if (dirs.empty()) {
        outcome.Status = TrashStatus::NoTrash;
        outcome.Error = dirError;
        hr = com::E_FAIL;
    } else {
        std::string name;
        int err = 0;
        for (TrashDir& dir : dirs) {
            err = MoveInto(dir, absolute, recorded, realPath, name, log);
            if (err == 0) {
                outcome.Status = TrashStatus::Moved;
                outcome.FilePath = dir.Path + "/files/" + name;
                outcome.InfoPath = dir.Path + "/info/" + name + std::string(kInfoSuffix);
                created = outcome.FilePath;
                break;
            }
            // Same device number yet another mount (a bind mount): try the next trash.
            if (err != EXDEV) break;
        }
        if (err != 0) {
            outcome.Status = err == EXDEV ? TrashStatus::NoTrash : TrashStatus::Failed;
            outcome.Error = err;
            hr = com::HResultFromWin32(static_cast<uint32_t>(err));
        }
    }
    if (sink) {
        const ShellItem newItem{created.c_str()};
        sink->lpVtbl->PostDeleteItem(sink, flags, &item, hr, created.empty() ? nullptr : &newItem);
        sink->lpVtbl->FinishOperations(sink, hr);
    }
    return outcome;
}

}  // namespace lumora::trash
