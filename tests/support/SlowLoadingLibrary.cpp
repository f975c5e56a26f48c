// A library whose load takes long: its constructor runs while the loader holds its lock, as the
// GPU driver's does for about 100 ms at the program's start. Before it waits it writes one byte
// to the descriptor named by LUMORA_TEST_SLOW_LOAD_FD, so a test knows the lock is held now.
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void HoldTheLoader() {
    if (const char* fd = std::getenv("LUMORA_TEST_SLOW_LOAD_FD")) {
        const char byte = 1;
        (void)!::write(std::atoi(fd), &byte, 1);
    }
    ::usleep(1500 * 1000);
}

}  // namespace
