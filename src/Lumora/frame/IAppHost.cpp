#include "frame/IAppHost.h"

#include <sys/stat.h>
#include <time.h>

namespace lumora {

int64_t IAppHost::TickCount() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

bool IAppHost::FileExists(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    struct stat st {};
    // A regular file only: a folder or a pipe is no picture to open.
    return ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace lumora
