// The user's temporary folder, where the crash file and the self-test's report and scratch
// folder go, and the one way those paths are joined.
#pragma once

#include <optional>
#include <string>

namespace lumora {

struct TempFolder {
    // A folder that only this user may write into, so that nobody can plant, read or swap a
    // file at one of our fixed names there, as anyone can in a shared /tmp: XDG_RUNTIME_DIR (the
    // session's private runtime folder) when it is an absolute path to a folder of this user's
    // that no one else may write into and this process may; else "lumora-<uid>" in TMPDIR (else
    // /tmp), made 0700 when missing and used only when it is a real folder (not a link) of this
    // user's, which is then made 0700 again. None when neither can be had.
    static std::optional<std::string> Private();
    // The session's runtime folder as Private() takes it, else TMPDIR, else /tmp: for the
    // self-test's report and scratch folder, whose writers guard their files themselves.
    static std::string Path();
    // Joins a folder and a name: no separator is doubled, an empty folder gives the name.
    static std::string Join(const std::string& folder, const std::string& name);
};

}  // namespace lumora
