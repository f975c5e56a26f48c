// A hostile stand-in for the JPEG XR decoder program (imaging/jxr/HelperProtocol.h) that does not
// let go. Byte 4 of the file it is given chooses what it does:
//   2  closes every descriptor the viewer waits on and stays, ignoring the usual requests to end
//      and never binding itself to its parent's end. Bytes 8 on, up to a zero byte, name a file
//      it writes its process id into, so that a test can look for it afterwards.
//   3  writes a picture of grey 0x80 and its facts like the real program, but leaves behind a
//      process outside its group that holds the memory file (no mapping of it) and, once this
//      program has ended, rewrites the pixels as 0x40 for as long as the file lets it.
//   4  the same, but seals its output as the real program does before it ends.
//   5  takes two seconds, as a large damaged file does, then ends as the real program does on
//      a damaged file.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/jxr/HelperProtocol.h"

using namespace lumora::imaging::jxr;

namespace {

int Stay() {
    char path[256] = {};
    (void)!pread(kFileFd, path, sizeof path - 1, 8);
    if (path[0]) {
        const int f = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (f >= 0) {
            const std::string pid = std::to_string(getpid());
            (void)!write(f, pid.data(), pid.size());
            close(f);
        }
    }
    for (int fd : {kFileFd, kStrayFd, kOutFd, kFactsFd})
        close(fd);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT})
        signal(sig, SIG_IGN);
    alarm(120);  // never outlives a test run by much, whoever forgets it
    for (;;)
        pause();
}

int Rewrite(bool seal) {
    constexpr uint32_t w = 256, h = 128;
    Facts facts{};
    facts.magic = kFactsMagic;
    facts.width = w;
    facts.height = h;
    facts.orientation = 1;
    facts.bits = 8;
    facts.pixelBytes = uint64_t(w) * h * 4;
    const size_t total = size_t(facts.pixelBytes);
    if (ftruncate(kOutFd, off_t(total)) != 0) return kExitUsage;
    void* map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, kOutFd, 0);
    if (map == MAP_FAILED) return kExitUsage;
    std::memset(map, 0x80, total);
    munmap(map, total);

    int go[2];
    if (pipe(go) != 0) return kExitUsage;
    const pid_t outsider = fork();
    if (outsider < 0) return kExitUsage;
    if (outsider == 0) {
        for (int fd : {kFileFd, kStrayFd, 2, kFactsFd, go[1]})
            close(fd);
        setpgid(0, 0);
        alarm(30);
        char c;
        (void)!read(go[0], &c, 1);  // returns once the program has ended
        const std::vector<uint8_t> grey(total, 0x40);
        for (int round = 0; round < 100000; ++round)
            if (pwrite(kOutFd, grey.data(), total, 0) < 0) return 0;  // sealed
        return 0;
    }
    // Out of the group before this program ends, whichever of the two runs first: one still in
    // it at the end is a leftover the viewer refuses the run for, which is another case.
    setpgid(outsider, outsider);
    close(go[0]);
    if (seal && fcntl(kOutFd, F_ADD_SEALS, kOutputSeals) != 0) return kExitUsage;
    if (write(kFactsFd, &facts, sizeof facts) != ssize_t(sizeof facts)) return kExitUsage;
    return kExitOk;  // go[1] closes with this process: the outsider starts
}

}  // namespace

int main() {
    uint8_t mode = 0;
    (void)!pread(kFileFd, &mode, 1, 4);
    if (mode == 2) return Stay();
    if (mode == 3 || mode == 4) return Rewrite(mode == 4);
    if (mode == 5) {
        sleep(2);
        return kExitDamaged;
    }
    return kExitUsage;
}
