// Putting a finished file in place of its target without ever destroying the old one: an old
// file goes to the trash, and when it cannot, the new file is saved beside it under a free
// numbered name. At every instant the target's name holds the whole old file or the whole new
// one: the old file first gets a second name beside it (a hard link, or a copy where the file
// system has no links), that stand-in goes to the trash recorded under the target's name, and
// only then does the new file take the name in one rename. Save-as and batch conversion place
// every output this way. Stateless; any thread may call it.
#pragma once

#include <functional>
#include <string>

namespace lumora {

class PartJournal;

struct PlaceResult {
    std::string Path;       // where the new file now is: the target or the numbered name
    bool Recycled = false;  // a file stood at the target and went to the trash
    bool Numbered = false;  // a file stood at the target and stayed; the new one got a number
};

class SafeReplace {
public:
    // Sends the file at `path` to the trash, recorded as `original` (the name it stood under
    // until a moment ago, in the same folder; the trash restores it there); true when it went.
    // Recycle functions may throw: an I/O or access failure (IsFileSystemFailure) counts as "not
    // gone", anything else reaches the caller.
    using RecycleFn = std::function<bool(const std::string& path, const std::string& original)>;

    // Moves the finished file `temporary` (written beside the target) to `target`. A free target
    // is taken by a move that never overwrites, so a name taken meanwhile is never replaced:
    // without `recycle` the new file then gets a free numbered name, as beside an old file; with
    // one the move fails (std::system_error) (where the file system has neither a
    // rename that refuses nor hard links, the name is looked at just before the rename: no empty
    // placeholder ever stands at a target). An old file at the target gets a
    // stand-in name (entered in `journal` before it is made, when one is given), the stand-in
    // goes to `recycle`, and the new file then replaces the target in one rename, only while the
    // target is still that old file. When the stand-in cannot go to the trash it is removed
    // again, the old file stays, and the new file gets a free numbered name. The temporary
    // file's data is flushed to disk before anything is moved and the folder after. When the old
    // file went to the trash but the new one cannot take its place, an IoError says so ("The old
    // NAME is in the Trash, but ..."); the target then still holds the old file and the temporary
    // is left for the caller. An entry at the target that is not a regular file (or a link to
    // one) fails with the IoError of CheckReplaceable before anything is recycled or moved. Takes
    // no lock: callers on several threads serialise `recycle`.
    static PlaceResult Place(const std::string& temporary, const std::string& target,
                             const RecycleFn& recycle, PartJournal* journal = nullptr);

    // Moves the finished file `temporary` to the first free numbered name beside `target`
    // ("stem (2).ext", "stem (3).ext", ...), never to `target` itself: the name is chosen and
    // taken in one step, so a name taken meanwhile is passed over for the next one. Returns
    // (that name, Numbered). IoError "There is no free file name next to NAME." when all are
    // taken.
    static PlaceResult PlaceBeside(const std::string& temporary, const std::string& target);

    // PartJournal's placer for a finished temporary that a killed run left: Place with the
    // guarded trash when that run replaced old files, else with none (a numbered name).
    static void PlaceLeftover(const std::string& temporary, const std::string& target,
                              bool replaces, PartJournal& journal);

    // Throws IoError when something other than a regular file (or a link to one) stands at
    // `target`: a folder, a device, a pipe or a dangling link is no old file that may go to the
    // trash for a new one, and nothing is touched. Nothing there, or an old file: no error.
    static void CheckReplaceable(const std::string& target);

    // The first of "stem (2).ext" .. "stem (9999).ext" beside `path` at which nothing exists;
    // IoError "There is no free file name next to NAME." when all are taken.
    static std::string FreeName(const std::string& path);

    // ShellOps::RecycleOnly: the guarded trash, which never deletes for good.
    static bool RecycleWithShell(const std::string& path, const std::string& original);
};

}  // namespace lumora
