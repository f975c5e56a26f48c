// A hostile stand-in for the JPEG XR decoder program (imaging/jxr/HelperProtocol.h): it does what
// the real one does (the facts down their pipe, a picture in the memory file, success), but first
// leaves a process behind that holds the memory file and its writable mapping and keeps cutting
// the file to nothing and growing it back, for as long as it is let. A viewer that maps the file
// and trusts its size reads pages that vanish under it (SIGBUS).
// When byte 4 of the file is 1, the process it leaves behind first leaves its process group, so
// that only the file's seal against shrinking stands between it and the viewer; it ends once the
// seal stops it.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "imaging/jxr/HelperProtocol.h"

using namespace lumora::imaging::jxr;

int main() {
    uint8_t mode = 0;
    (void)!pread(kFileFd, &mode, 1, 4);
    // Large enough that reading it takes many of the leftover's cuts.
    constexpr uint32_t w = 1024, h = 768;
    Facts facts{};
    facts.magic = kFactsMagic;
    facts.width = w;
    facts.height = h;
    facts.orientation = 1;
    facts.bits = 8;
    facts.pixelBytes = uint64_t(w) * h * 4;
    const off_t total = off_t(facts.pixelBytes);
    struct stat st;
    if (fstat(kOutFd, &st) != 0) return kExitUsage;
    if (st.st_size < total && ftruncate(kOutFd, total) != 0) return kExitUsage;
    void* map = mmap(nullptr, size_t(total), PROT_READ | PROT_WRITE, MAP_SHARED, kOutFd, 0);
    if (map == MAP_FAILED) return kExitUsage;
    std::memset(map, 0x80, size_t(total));
    if (write(kFactsFd, &facts, sizeof facts) != ssize_t(sizeof facts)) return kExitUsage;

    int cut[2];
    if (pipe(cut) != 0) return kExitUsage;
    const pid_t leftover = fork();
    if (leftover < 0) return kExitUsage;
    if (leftover == 0) {
        // Lets go of everything the viewer waits on; keeps the memory file and the mapping.
        for (int fd : {kFileFd, kStrayFd, 2, kFactsFd, cut[0]})
            close(fd);
        alarm(30);  // never outlives a test run, whoever forgets it
        if (mode == 1) setpgid(0, 0);
        for (bool told = false;;) {
            if (ftruncate(kOutFd, 0) != 0 && errno == EPERM) return 0;  // sealed
            if (!told) {
                (void)!write(cut[1], "c", 1);
                close(cut[1]);
                told = true;
            }
            (void)!ftruncate(kOutFd, total);
        }
    }
    close(cut[1]);
    char c;
    (void)!read(cut[0], &c, 1);  // ends once the file has been cut at least once
    return kExitOk;
}
