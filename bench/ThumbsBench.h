// What the thumbnail store's benchmarks share: a counter of finished paths, so a run waits on
// the store instead of polling it, and the removal at exit of a benchmark's folder of files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Done.h"

namespace lumora::bench {

// Removes the folder of `files()`'s first path at exit. Called once the list is built, so the
// exit handler runs before the list is destroyed (handlers and static destructors run in the
// reverse order of their registration).
template <const std::vector<std::string>& (*Files)()>
void RemoveFolderAtExit() {
    static const bool registered =
        (std::atexit([] {
             std::error_code ec;
             std::filesystem::remove_all(std::filesystem::path(Files().front()).parent_path(), ec);
         }),
         true);
    (void)registered;
}

}  // namespace lumora::bench
