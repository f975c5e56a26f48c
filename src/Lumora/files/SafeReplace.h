// Putting a finished file in place of its target without ever destroying the old one: an old
// file goes to the trash first, and when it cannot, the new file is saved beside it under a free
// numbered name. Save-as and batch conversion place every output this way. Stateless; any thread
// may call it.
#pragma once

#include <functional>
#include <string>

namespace lumora {

struct PlaceResult {
    std::string Path;       // where the new file now is: the target or the numbered name
    bool Recycled = false;  // a file stood at the target and went to the trash
    bool Numbered = false;  // a file stood at the target and stayed; the new one got a number
};

class SafeReplace {
public:
    // Sends one file to the trash; true when it went. Recycle functions may throw: an I/O or
    // access failure (IsFileSystemFailure) counts as "not gone", anything else reaches the caller.
    using RecycleFn = std::function<bool(const std::string& path)>;

    // Moves the finished file `temporary` (written beside the target) to `target`. No move ever
    // overwrites, so a name taken meanwhile makes the move fail (std::system_error) instead of
    // replacing that file. The temporary file's data is flushed to disk before anything is moved
    // and the folder after, so a crash cannot leave an empty target while the old file sits in
    // the trash. When the old file went to the trash but the new one cannot take its place, an
    // IoError says so ("The old NAME is in the Trash, but ..."); the temporary file is then left
    // for the caller to remove. An entry at the target that is not a regular file (or a link to
    // one) fails with the IoError of CheckReplaceable before anything is recycled or moved. Takes
    // no lock: callers on several threads serialise `recycle`.
    static PlaceResult Place(const std::string& temporary, const std::string& target,
                             const RecycleFn& recycle);

    // Throws IoError when something other than a regular file (or a link to one) stands at
    // `target`: a folder, a device, a pipe or a dangling link is no old file that may go to the
    // trash for a new one, and nothing is touched. Nothing there, or an old file: no error.
    static void CheckReplaceable(const std::string& target);

    // The first of "stem (2).ext" .. "stem (9999).ext" beside `path` at which nothing exists;
    // IoError "There is no free file name next to NAME." when all are taken.
    static std::string FreeName(const std::string& path);

    // ShellOps::RecycleOnly: the guarded trash, which never deletes for good.
    static bool RecycleWithShell(const std::string& path);
};

}  // namespace lumora
