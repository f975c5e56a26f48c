// Replacing a file's whole content safely: the bytes go to a fresh file beside the target
// (created exclusively, never through a link) that is then renamed over it, so a reader never
// sees half a file and a link planted at the target is replaced, not written through.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace lumora {

// Throws std::system_error (errno) when the file cannot be written; nothing is left behind.
// `mode` is the new file's permission (less the umask): 0600 for files that hold private paths.
void WriteFileReplacing(const std::string& path, std::string_view bytes, mode_t mode = 0644);

}  // namespace lumora
