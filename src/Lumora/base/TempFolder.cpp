#include "base/TempFolder.h"

#include <cstdlib>

namespace lumora {

std::string TempFolder::Path() {
    // The runtime folder is the user's own (0700): nobody else can plant a file at the report's
    // or the crash file's fixed name there, as anyone can in a shared /tmp.
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"})
        if (const char* t = std::getenv(name); t && *t) return t;
    return "/tmp";
}

std::string TempFolder::Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    char last = folder.back();
    return (last == '/' || last == '\\') ? folder + name : folder + "/" + name;
}

}  // namespace lumora
