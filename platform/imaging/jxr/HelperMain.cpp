// lumora-jxr-decode: decodes one JPEG XR file for the imaging layer (HelperProtocol.h), with
// Debian's jxrlib (JxrDecode.cpp), inside a locked-down process.
//
// Before a byte of the file is parsed: the process dies with the thread that started it, the
// file is mapped read-only, core dumps are off, the address space, CPU time, memory-file size
// and descriptor count are capped, and a seccomp filter allows only reading, writing, memory
// mapping (never executable), sizing and sealing the output file, and ending. Whatever jxrlib
// then does on a damaged file (reads out of bounds, asserts, prints, loops) ends this process
// only. A finished output is unmapped and sealed against every change before the end.
#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "imaging/Internal.h"
#include "imaging/jxr/JxrDecode.h"

namespace {

using namespace lumora::imaging::jxr;

// [SECTION] Lock-down --------------------------------------------------------------------------

// What jxrlib and the C library need once the file is mapped: memory, reading and writing the
// descriptors already open, sizing the output file, and ending. Everything else (opening files,
// sockets, processes, signals to others, executable memory) kills the process.
bool LockDown() {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!ctx) return false;
    bool ok = true;
    auto allow = [&](int call) { ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) == 0; };
    for (int call : {SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(munmap), SCMP_SYS(mremap),
                     SCMP_SYS(brk), SCMP_SYS(madvise), SCMP_SYS(exit), SCMP_SYS(exit_group),
                     SCMP_SYS(rt_sigreturn), SCMP_SYS(fstat), SCMP_SYS(newfstatat)})
        allow(call);
    // Memory, but never executable: a decoder bug must not become code.
    for (int call : {SCMP_SYS(mmap), SCMP_SYS(mprotect)})
        ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 1,
                                    SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(ftruncate), 1,
                                SCMP_A0(SCMP_CMP_EQ, kOutFd)) == 0;
    ok = ok &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 2, SCMP_A0(SCMP_CMP_EQ, kOutFd),
                          SCMP_A1(SCMP_CMP_EQ, F_ADD_SEALS)) == 0;
    ok = ok && seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return ok;
}

void Limit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit r{soft, hard};
    setrlimit(resource, &r);
}
// [SECTION] Output -----------------------------------------------------------------------------

bool WriteAll(int fd, const void* p, size_t n) {
    const auto* c = static_cast<const uint8_t*>(p);
    while (n > 0) {
        const ssize_t k = write(fd, c, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        c += k;
        n -= size_t(k);
    }
    return true;
}

// The facts go down their pipe; the output is the memory file, sized and mapped here.
class FdSink final : public DecodeSink {
public:
    bool Facts(const lumora::imaging::jxr::Facts& f) override {
        return WriteAll(kFactsFd, &f, sizeof f);
    }
    uint8_t* Output(uint64_t bytes) override {
        if (ftruncate(kOutFd, off_t(bytes)) != 0) return nullptr;
        void* out =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, kOutFd, 0);
        if (out == MAP_FAILED) return nullptr;
        map_ = out;
        bytes_ = size_t(bytes);
        return static_cast<uint8_t*>(out);
    }
    // The output as it now stands is final: no writable mapping may remain for the write seal
    // to be taken, so this process's own goes first.
    bool Seal() {
        if (map_ && munmap(map_, bytes_) != 0) return false;
        map_ = nullptr;
        return fcntl(kOutFd, F_ADD_SEALS, kOutputSeals) == 0;
    }

private:
    void* map_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // Ends with the thread that started it: a viewer that dies leaves no decoder behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1 || argc != 2) return kExitUsage;
    const bool metadataOnly = std::strcmp(argv[1], "metadata") == 0;
    if (!metadataOnly && std::strcmp(argv[1], "decode") != 0) return kExitUsage;
    // Anything jxrlib prints reaches the imaging layer at once, which then ends this run.
    setvbuf(stdout, nullptr, _IONBF, 0);

    struct stat st;
    if (fstat(kFileFd, &st) != 0 || !S_ISREG(st.st_mode)) return kExitUsage;
    if (st.st_size <= 0 || uint64_t(st.st_size) > lumora::imaging::kMaxFileBytes)
        return kExitDamaged;
    const size_t size = size_t(st.st_size);
    void* file = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, kFileFd, 0);
    if (file == MAP_FAILED) return kExitDamaged;
    close(kFileFd);

    Limit(RLIMIT_CORE, 0, 0);
    // The file, the largest output, and room for jxrlib's rows, its tables and the libraries.
    const rlim_t space = rlim_t(size) + rlim_t(kMaxOutputBytes) + (rlim_t(512) << 20);
    Limit(RLIMIT_AS, space, space);
    // The largest picture decodes in well under a minute; SIGXCPU first, then SIGKILL.
    Limit(RLIMIT_CPU, 120, 121);
    Limit(RLIMIT_FSIZE, rlim_t(kMaxOutputBytes), rlim_t(kMaxOutputBytes));
    Limit(RLIMIT_NOFILE, kFactsFd + 1, kFactsFd + 1);
    if (!LockDown()) return kExitUsage;
    // The file is mapped read-only: a stray write of jxrlib's into its input ends this run.
    FdSink sink;
    const int result = Decode(static_cast<uint8_t*>(file), size, metadataOnly, sink);
    if (result == kExitOk && !sink.Seal()) return kExitDamaged;
    return result;
}
