// The user's temporary folder, where the crash file and the self-test's report and scratch
// folder go, and the one way those paths are joined.
#pragma once

#include <string>

namespace lumora {

struct TempFolder {
    // XDG_RUNTIME_DIR (private to the user) when set, else TMPDIR, else /tmp.
    static std::string Path();
    // Joins a folder and a name: no separator is doubled, an empty folder gives the name.
    static std::string Join(const std::string& folder, const std::string& name);
};

}  // namespace lumora
