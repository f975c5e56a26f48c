// Starting the JPEG XR decoder program, watching it, and taking its output (HelperRun.h).
#include "imaging/jxr/HelperRun.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "imaging/Internal.h"

namespace lumora::imaging::jxr {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kHeaderTime = std::chrono::seconds(10);
constexpr double kPixelsPerSecond = 2e6;

// Closes the descriptors it holds when it goes.
struct Fds {
    int fd[8];
    int n = 0;
    int Add(int f) { return fd[n++] = f; }
    ~Fds() {
        for (int i = 0; i < n; ++i)
            if (fd[i] >= 0) ::close(fd[i]);
    }
};

bool ValidFacts(const Facts& f, bool metadataOnly) {
    const bool sides = f.width >= 1 && f.height >= 1 && f.width <= kMaxSide && f.height <= kMaxSide;
    const uint64_t pixels = metadataOnly ? 0 : uint64_t(f.width) * f.height * 4;
    return f.magic == kFactsMagic && sides && f.pixelBytes == pixels && f.orientation >= 1 &&
           f.orientation <= 8 && (f.alpha == 0 || f.alpha == 1) && f.iccSize <= kMaxBlockBytes &&
           f.exifSize <= kMaxBlockBytes;
}

HRESULT FromExit(int status) {
    if (!WIFEXITED(status)) return WINCODEC_ERR_BADIMAGE;
    switch (WEXITSTATUS(status)) {
        case kExitTooLarge:
            return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
        // A pixel format without an 8-bit form, a system where the program cannot lock itself
        // down, or a program whose libraries are missing (the loader's 127): no decoder here.
        case kExitUnsupported:
        case kExitUsage:
        case 127:
            return WINCODEC_ERR_COMPONENTNOTFOUND;
        default:
            return WINCODEC_ERR_BADIMAGE;
    }
}

// Sealable: the program seals its output against every change once written (HelperProtocol.h),
// and this side maps nothing that is not so sealed. A sealed file can never be written again,
// so every run has a file of its own.
int NewMemoryFile() {
    return ::memfd_create("lumora-jxr", MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

static_assert(kOutputSeals == (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW));

// The program's start, as posix_spawn would do it, plus one thing posix_spawn cannot: the
// child is bound to this thread's end (PR_SET_PDEATHSIG) before it runs a line of its own, so a
// program that ignores its parent's end, or never sets that itself, still dies with the viewer.
// vfork: the child borrows this process's memory until it runs the program, so it only makes
// system calls, on values prepared here; every signal stays blocked until the handlers it
// inherited are reset, so none of this process's handlers can run in it.
struct SpawnPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    const int* sources;  // become the child's descriptors 0, 1, 2, ...
    int count;
    pid_t parent;
};

pid_t Spawn(const SpawnPlan& plan) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::vfork();
    if (pid == 0) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            ::sigaction(sig, &dfl, nullptr);  // fails harmlessly for SIGKILL and SIGSTOP
        for (int target = 0; target < plan.count; ++target)
            if (::dup2(plan.sources[target], target) < 0) ::_exit(127);
        // Nothing else of this process reaches the child, whatever another thread opened
        // without close-on-exec meanwhile.
        if (::syscall(SYS_close_range, unsigned(plan.count), ~0u, 0u) != 0) {
            if (errno != ENOSYS) ::_exit(127);
            for (int fd = plan.count; fd < 65536; ++fd)  // kernels before 5.9
                ::close(fd);
        }
        // A group of its own, so that whatever it leaves behind can be found and ended.
        if (::setpgid(0, 0) != 0) ::_exit(127);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != plan.parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(plan.path, plan.argv, plan.envp);
        ::_exit(127);
    }
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return pid;
}

// Waits for the program to end until the deadline: true when it ended (and was reaped, status
// set), false when the deadline passed first. Its pid stays its own until it is reaped. The
// process's descriptor (pidfd) becomes readable when it ends; without one (no descriptor left)
// the wait blocks, as it did before deadlines covered it.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int& status) {
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, pidfd < 0 ? 0 : WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) break;  // not our child any more: nothing to wait for
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ::close(pidfd);
            return false;
        }
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, int(std::min<long long>(left, INT_MAX)));
    }
    if (pidfd >= 0) ::close(pidfd);
    return true;
}

}  // namespace

Output::~Output() {
    if (map_) ::munmap(map_, mapSize_);
}

std::string& HelperPathOverride() {
    static std::string path;
    return path;
}

std::string HelperPath() {
    if (!HelperPathOverride().empty()) return HelperPathOverride();
    const std::string folder = ProgramFolder();
    return folder.empty() ? std::string() : folder + "/" + kHelperName;
}

HRESULT Run(int fd, bool metadataOnly, std::shared_ptr<const Output>& out) {
    out.reset();
    const std::string path = HelperPath();
    if (path.empty() || ::access(path.c_str(), X_OK) != 0) return WINCODEC_ERR_COMPONENTNOTFOUND;

    Fds own;
    const int mem = own.Add(NewMemoryFile());
    int factsPipe[2], strayPipe[2];
    if (mem < 0 || ::pipe2(factsPipe, O_CLOEXEC) != 0) return HrFromErrno(errno);
    own.Add(factsPipe[0]);
    const int factsEnd = own.Add(factsPipe[1]);
    if (::pipe2(strayPipe, O_CLOEXEC) != 0) return HrFromErrno(errno);
    own.Add(strayPipe[0]);
    const int strayEnd = own.Add(strayPipe[1]);
    const int null = own.Add(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (null < 0) return HrFromErrno(errno);

    // The child's descriptors 0 to 4, each from a copy numbered above them, so that no dup2
    // overwrites the source of a later one (a caller's descriptor may well be 3 or 4).
    Fds high;
    const int sources[] = {fd, strayEnd, null, mem, factsEnd};
    for (int s : sources)
        if (high.Add(::fcntl(s, F_DUPFD_CLOEXEC, 10)) < 0) return HrFromErrno(errno);

    char name[] = "lumora-jxr-decode";
    char mode[16];
    std::strcpy(mode, metadataOnly ? "metadata" : "decode");
    char* argv[] = {name, mode, nullptr};
    char* envp[] = {nullptr};
    const SpawnPlan plan{path.c_str(), argv, envp, high.fd, high.n, ::getpid()};
    const pid_t pid = Spawn(plan);
    if (pid < 0)
        return errno == ENOMEM || errno == EAGAIN ? E_OUTOFMEMORY : WINCODEC_ERR_COMPONENTNOTFOUND;

    // Only the child holds the writing ends now: its end closes both pipes.
    for (int i = 0; i < high.n; ++i) {
        ::close(high.fd[i]);
        high.fd[i] = -1;
    }
    for (int* end : {&own.fd[2], &own.fd[4], &own.fd[5]}) {
        ::close(*end);
        *end = -1;
    }

    const auto start = Clock::now();
    auto deadline = start + kHeaderTime;
    Facts facts{};
    size_t got = 0;
    bool factsOpen = true, strayOpen = true, broken = false;
    while ((factsOpen || strayOpen) && !broken) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            broken = true;
            break;
        }
        pollfd p[2] = {{factsPipe[0], short(factsOpen ? POLLIN : 0), 0},
                       {strayPipe[0], short(strayOpen ? POLLIN : 0), 0}};
        const int ready = ::poll(p, 2, int(std::min<long long>(left, INT_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            broken = true;
            break;
        }
        if (p[1].revents) {
            char c;
            const ssize_t n = ::read(strayPipe[0], &c, 1);
            if (n > 0) broken = true;  // output where none belongs: the run is not to be trusted
            if (n == 0) strayOpen = false;
        }
        if (p[0].revents && !broken) {
            uint8_t buf[sizeof(Facts) + 1];
            const ssize_t n = ::read(factsPipe[0], buf, sizeof buf);
            if (n == 0) {
                factsOpen = false;
            } else if (n > 0) {
                if (got + size_t(n) > sizeof facts) {
                    broken = true;
                } else {
                    std::memcpy(reinterpret_cast<uint8_t*>(&facts) + got, buf, size_t(n));
                    got += size_t(n);
                    if (got == sizeof facts) {
                        if (!ValidFacts(facts, metadataOnly)) broken = true;
                        const double pixels = double(facts.width) * facts.height;
                        deadline = start + 2 * kHeaderTime +
                                   std::chrono::milliseconds(
                                       int64_t(metadataOnly ? 0 : pixels / kPixelsPerSecond * 1e3));
                    }
                }
            }
        }
    }
    // The deadline covers the whole run: a program that closed its pipes and stays is waited
    // for no longer than one that kept them open. Its group is ended while its id cannot yet be
    // taken by another process (it is not reaped before).
    int status = 0;
    if (!broken && !WaitUntil(pid, deadline, status)) broken = true;
    if (broken) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WINCODEC_ERR_BADIMAGE;
    }
    // The program cannot start processes under its filter; one of its group alive now was left
    // behind by something else in its place, and may hold the memory file: the run is not to be
    // trusted. While such a process lives, the group's id cannot be given to a new process, so
    // a process of that id means the id went to a stranger's new group, which is left alone.
    if (::kill(-pid, 0) == 0 && ::getpgid(pid) < 0) {
        ::kill(-pid, SIGKILL);
        return WINCODEC_ERR_BADIMAGE;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != kExitOk) return FromExit(status);
    if (got != sizeof facts) return WINCODEC_ERR_BADIMAGE;

    auto result = std::make_shared<Output>();
    result->facts_ = facts;
    const uint64_t total = facts.pixelBytes + facts.iccSize + facts.exifSize;
    if (total > 0) {
        // The program sealed its output before it ended (and had to unmap it to be able to).
        // Whoever else may still hold the file (a process that left the group) can then neither
        // rewrite the pixels nor shrink the file, so what is checked and read here stays as it
        // is for the mapping's life: no picture changes under a reader and no page of it can
        // vanish (SIGBUS). An output that is not sealed so is refused, after shrinking is sealed
        // off here, which also stops a leftover that keeps cutting the file.
        ::fcntl(mem, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
        const int seals = ::fcntl(mem, F_GET_SEALS);
        struct stat st;
        if (seals < 0 || (seals & kOutputSeals) != kOutputSeals || ::fstat(mem, &st) != 0 ||
            st.st_size < 0 || uint64_t(st.st_size) < total)
            return WINCODEC_ERR_BADIMAGE;
        void* map = ::mmap(nullptr, size_t(total), PROT_READ, MAP_SHARED | MAP_POPULATE, mem, 0);
        if (map == MAP_FAILED) return E_OUTOFMEMORY;
        result->map_ = static_cast<uint8_t*>(map);
        result->mapSize_ = size_t(total);
    }
    out = std::move(result);
    return S_OK;
}

}  // namespace lumora::imaging::jxr
