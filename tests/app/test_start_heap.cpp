// The start's heap: after Prepare, texture-sized blocks of the UI thread come from memory
// advised for huge pages; without it they are mapped on their own, with no advice. The
// allocator's settings are the whole process's, so each case runs in a child process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "startup/StartHeap.h"

using namespace lumora;

namespace {

// The VmFlags line of the mapping that holds address p, or "" when none does.
std::string FlagsOfMappingAt(const void* p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return "";
}

// 0: the block's mapping is advised for huge pages; 1: it is not; 2: no mapping found.
int ChildOutcome(bool prepare, size_t bytes) {
    if (prepare) StartHeap::Prepare();
    void* block = std::malloc(bytes);
    if (!block) return 3;
    std::memset(block, 1, bytes);
    // The block's last byte: its first up to 2 MiB may lie before the first whole huge page.
    const std::string flags = FlagsOfMappingAt(static_cast<char*>(block) + bytes - 1);
    std::free(block);
    if (flags.empty()) return 2;
    return flags.find(" hg") != std::string::npos ? 0 : 1;
}

}  // namespace

TEST(StartHeap, TheStartsTextureSizedBlocksComeFromHugePageMemory) {
    // A kernel built without transparent huge pages refuses the advice: nothing to see then.
    if (::access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0)
        GTEST_SKIP() << "no transparent huge pages in this kernel";
    struct Case {
        bool prepare;
        size_t bytes;
        int outcome;
    };
    // A 1100 x 720 back buffer, a 1620 x 1080 picture; and the same without the preparation.
    const Case cases[] = {{true, 1100 * 720 * 4, 0},
                          {true, 1620 * 1080 * 4, 0},
                          {false, 1100 * 720 * 4, 1},
                          {false, 1620 * 1080 * 4, 1}};
    for (const Case& c : cases) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) ::_exit(ChildOutcome(c.prepare, c.bytes));
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(c.outcome, WEXITSTATUS(status))
            << (c.prepare ? "prepared, " : "not prepared, ") << c.bytes << " bytes";
    }
}
