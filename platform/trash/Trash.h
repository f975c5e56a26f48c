// The trash (freedesktop.org Trash specification) standing in for the Recycle Bin.
//
// Offers:
//   MoveToTrash       one file, folder or link into the trash of its own file system, asking a
//                     progress sink (ProgressSink.h) first; nothing is ever copied or unlinked
//   RestoreFromTrash  the newest trashed copy of a path back to that path, never overwriting
//   TrashInfo         the information file's reader and writer (TrashInfo.h)
//   MoveNoReplace     the no-overwrite move every other move here rests on (NoReplace.h)
//
// Where a file goes: the home trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash) when it
// lies on the file's device; otherwise, in the top folder of the file's mount, .Trash/$uid
// (only when .Trash is a real folder with the sticky bit, and $uid is a real folder of ours),
// else .Trash-$uid (made 0700, ours, not a link). Network file systems (NFS, SMB/CIFS, 9P, AFS)
// have no trash: a file there is refused, as is any file no trash on its file system can take,
// so "trashed" never quietly means "copied" or "deleted". The environment is read on every
// call, so tests point XDG_DATA_HOME at a scratch folder.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "trash/ProgressSink.h"
#include "trash/TrashInfo.h"

namespace lumora::trash {

enum class TrashStatus {
    Moved,    // the file is in the trash, its information file beside it
    Aborted,  // the sink refused; nothing changed
    NoTrash,  // no trash on the file's file system can take it; nothing changed
    Failed,   // Error says why; nothing changed
};

struct TrashOutcome {
    TrashStatus Status = TrashStatus::Failed;
    int Error = 0;         // errno of a failure
    std::string FilePath;  // where the file now is (Moved)
    std::string InfoPath;  // its information file (Moved)
};

// Told of the names the trash makes beside the file it takes in: the information file, and where
// the file system can neither refuse to overwrite nor link, an empty placeholder in files/ that
// the rename then replaces. A caller that may be killed in between enters them, so that a later
// run can remove what is left half made. Making comes before the name exists, Made once it
// does, Settled when it needs no tidying any more (the move is done or undone). Called on the
// thread that moves the file.
class TrashEntryLog {
public:
    enum class Kind { Info, Placeholder };
    virtual ~TrashEntryLog() = default;
    // For Info, `other` is the name in files/ that it describes; for a Placeholder, the file
    // that is to replace it.
    virtual void Making(Kind kind, const std::string& path, const std::string& other) = 0;
    virtual void Made(Kind kind, const std::string& path) = 0;
    virtual void Settled(const std::string& path) = 0;
};

// Sends `path` to the trash. `sink` (may be null) gets StartOperations, PreDeleteItem with
// TSF_DELETE_RECYCLE_IF_POSSIBLE only when a trash on the file's device exists (a failure code
// aborts), PostDeleteItem with the outcome, and FinishOperations. The information file is made
// first (O_EXCL, never through a link; a numbered name on a clash), then the file is renamed
// into files/; a failed rename removes the information file again. `recordAs` (a name in the same
// folder as `path`; empty: `path` itself) is the path the information file records and whose name
// the trashed file takes: a file held under a stand-in name while its own name already shows its
// successor is restored to its own name. `log` (may be null) is told of the names made on the way.
TrashOutcome MoveToTrash(const std::string& path, IFileOperationProgressSink* sink,
                         const std::string& recordAs = {}, TrashEntryLog* log = nullptr);

enum class RestoreStatus {
    Restored,
    NoTrash,       // no trash exists for the path's device
    NotInTrash,    // no entry for the path deleted at or after the given time, or its file is gone
    TargetExists,  // something already stands at the path; both are left alone
    Failed,        // Error says why
};

struct RestoreOutcome {
    RestoreStatus Status = RestoreStatus::Failed;
    int Error = 0;
};

// Puts the most recently trashed copy of `path` back. Entries match the path exactly (case
// counts); entries deleted more than 10 seconds before `deletedSinceUnixMs` are passed over
// (deletion times are local wall-clock seconds, taken to UTC through the local zone). Missing
// parent folders are made; the move never overwrites; the information file goes last.
RestoreOutcome RestoreFromTrash(const std::string& path, int64_t deletedSinceUnixMs);

// Whether a trash on the file system of `path` holds an entry recorded for `path` whose file is
// `file` (as lstat saw it; the same device and inode) or a copy of it (a regular file of its
// size and modification time, to FAT's two seconds).
bool HoldsCopyOf(const std::string& path, const struct stat& file);

// The home trash folder by the current environment (it may not exist yet).
std::string HomeTrashFolder();

// Network file systems by statfs type: no trash there.
bool IsNetworkFileSystem(int64_t fsType);
// Replaces the statfs probe (fsType of a folder, or nothing when it cannot be asked) so that
// tests can present a folder as a network share; an empty function restores statfs.
using FileSystemTypeProbe = std::function<std::optional<int64_t>(const std::string& folder)>;
void SetFileSystemTypeProbe(FileSystemTypeProbe probe);

// A wall-clock time of the local zone as seconds since 1970 UTC; nothing when the zone cannot
// place it.
std::optional<int64_t> LocalToUnixSeconds(const LocalDateTime& local);

}  // namespace lumora::trash
