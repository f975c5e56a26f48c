// Replacing a file's whole content safely: the bytes go to a fresh file beside the target
// (created exclusively, never through a link) that is then renamed over it, so a reader never
// sees half a file and a link planted at the target is replaced, not written through.
#pragma once

#include <string>
#include <string_view>

namespace lumora {

// Throws std::system_error (errno) when the file cannot be written; nothing is left behind.
// `mode` is the new file's permission (less the umask); private data passes 0600.
void WriteFileReplacing(const std::string& path, std::string_view bytes, unsigned mode = 0644);

}  // namespace lumora
