// Making the folders the program keeps its files in, with a mode of its choosing: the umask only
// ever removes bits, so a folder made 0700 stays private under `umask 000` as well, where the
// C++ library's create_directories would make it writable by everyone.
#pragma once

#include <string>
#include <vector>

namespace lumora {

// Creates `path` and every missing folder above it, each new one with `mode` (less the umask).
// Folders that exist are left as they are; a part that exists must be a folder (a link to one
// counts). Returns 0, or the errno of the first failure (ENOTDIR when a part is not a folder).
// Each folder it made is appended to `made` when given (outermost first), so a caller can take
// back what it added and nothing that was there before.
int MakeFolders(const std::string& path, unsigned mode, std::vector<std::string>* made = nullptr);

}  // namespace lumora
