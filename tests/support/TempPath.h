// Where a test's scratch files go: TMPDIR, which the test world sets to a folder of its own for
// the whole run (so a test stopped half-way leaves nothing outside the world), else /tmp.
#pragma once

#include <cstdlib>
#include <string>

namespace lumora::test {

inline std::string TempPath(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

}  // namespace lumora::test
