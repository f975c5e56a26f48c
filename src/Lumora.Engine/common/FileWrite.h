// Replacing a file's whole content safely: the bytes go to a fresh file beside the target under
// a random name (created exclusively, never through a link), are synced, and the file is renamed
// over the target and its folder synced, so a reader never sees half a file, a name planted in
// a shared folder cannot block the write, and a link planted at the target is replaced, not
// written through. An existing target's permissions are kept.
#pragma once

#include <string>
#include <string_view>

namespace lumora {

// Throws std::system_error (errno) when the file cannot be written; nothing is left behind.
// `mode` is a new file's permission (less the umask); private data passes 0600. A file that
// already exists keeps its own.
void WriteFileReplacing(const std::string& path, std::string_view bytes, unsigned mode = 0644);

}  // namespace lumora
