// Inside the trash layer: finding the trash folders of a device and holding them open, so that
// every step after the checks works through folder descriptors (a folder swapped for a link
// between the check and the use is never followed).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "posix/UniqueFd.h"

namespace lumora::trash::detail {

// An open file descriptor, closed on scope exit.
using Fd = UniqueFd;

// One trash folder, open: its files/ and info/ folders, and the folder relative paths in its
// information files start from (empty for the home trash, which writes absolute paths).
struct TrashDir {
    std::string Path;
    std::string Top;
    Fd Files;
    Fd Info;
};

// The path made absolute against the current folder and lexically normal, without a trailing
// '/'; empty for an empty path.
std::string AbsolutePath(const std::string& path);
std::string ParentOf(const std::string& absolute);
std::string BaseNameOf(const std::string& absolute);

// The top folder of the mount holding `realFolder` (a resolved path on device `dev`): the
// highest ancestor still on that device.
std::string TopFolderOf(const std::string& realFolder, dev_t dev);

// True when statfs (or the test probe) says the folder is on a network file system.
bool OnNetworkFileSystem(const std::string& folder);

// The trash folders for a file on device `dev` whose mount's top folder is `top`, in the order
// they are to be tried. `create` makes the missing ones (the home trash, .Trash/$uid,
// .Trash-$uid and their files/ and info/ folders), as trashing does; without it only existing,
// valid ones are opened, as restoring needs. On a hard error (not "missing" or "not valid")
// `error` receives its errno.
std::vector<TrashDir> TrashDirsFor(dev_t dev, const std::string& top, bool create, int& error);

}  // namespace lumora::trash::detail
