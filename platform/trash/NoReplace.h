// Moving a file to a name that must not be taken: the one primitive behind every move that may
// never overwrite (into and out of the trash, a finished file into place, a numbered name).
#pragma once

#include <functional>
#include <string>

namespace lumora::trash {

// Moves `from` (relative to the folder descriptor fromDir, or AT_FDCWD) to `to` (relative to
// toDir) only when nothing stands at `to`; links are moved as links, never followed. Returns 0
// or an errno value: EEXIST when `to` is taken, EXDEV across file systems.
//
// Tried in order, so that every file system gets an atomic answer where it can give one:
// renameat2 with RENAME_NOREPLACE; where the file system lacks it, a hard link to the new name
// and the old name's removal; where it has no hard links either (FAT, some FUSE), an empty
// placeholder made with O_EXCL (a folder made with mkdir for a folder) that the rename then
// replaces. The placeholder is ours the moment it exists, so the rename replaces only our own
// empty file; a failed rename removes it again.
// `placeholder` (may be empty) is called with false just before a placeholder is made and with
// true once it stands, so that a caller can enter it first and have it removed after a kill.
int MoveNoReplace(int fromDir, const char* from, int toDir, const char* to,
                  const std::function<void(bool made)>& placeholder = {});
int MoveNoReplace(const std::string& from, const std::string& to);

}  // namespace lumora::trash
