// Starting the JPEG XR decoder program, watching it, and taking its output (HelperRun.h).
#include "imaging/jxr/HelperRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

// Memory files of finished decodes, kept for the next ones. Whatever a file held is the
// decoder program's to overwrite: it only ever goes to that program, never out of this process.
constexpr size_t kKeptFiles = 2;
constexpr uint64_t kKeptBytes = uint64_t(128) << 20;
struct KeptFiles {
    std::mutex mutex;
    std::vector<int> fds;
};
KeptFiles& Kept() {
    static KeptFiles* kept = new KeptFiles;  // never destroyed: outputs may end at exit
    return *kept;
}

// Sealable, so that the program's output can be made unshrinkable before it is mapped here.
int NewMemoryFile() {
    return ::memfd_create("lumora-jxr", MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

int TakeMemoryFile() {
    {
        KeptFiles& k = Kept();
        std::lock_guard<std::mutex> lock(k.mutex);
        if (!k.fds.empty()) {
            const int fd = k.fds.back();
            k.fds.pop_back();
            return fd;
        }
    }
    return NewMemoryFile();
}

void KeepMemoryFile(int fd) {
    if (fd < 0) return;
    // Its size, not the last mapping's: the file may have been grown past it. Shrinking is
    // sealed off, so a kept file never gets smaller than it is now.
    struct stat st;
    if (::fstat(fd, &st) == 0 && uint64_t(st.st_size) <= kKeptBytes) {
        KeptFiles& k = Kept();
        std::lock_guard<std::mutex> lock(k.mutex);
        if (k.fds.size() < kKeptFiles) {
            k.fds.push_back(fd);
            return;
        }
    }
    ::close(fd);
}

}  // namespace

Output::~Output() {
    if (map_) ::munmap(map_, mapSize_);
    KeepMemoryFile(memory_);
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
    // A metadata run needs no pixel pages: it takes a new file and leaves the kept ones, with
    // their pages, to decodes.
    const int mem = own.Add(metadataOnly ? NewMemoryFile() : TakeMemoryFile());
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

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return E_OUTOFMEMORY;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return E_OUTOFMEMORY;
    }
    int rc = 0;
    for (int target = 0; target < 5 && rc == 0; ++target)
        rc = posix_spawn_file_actions_adddup2(&actions, high.fd[target], target);
    // Nothing else of this process reaches the child, whatever another thread opened without
    // close-on-exec meanwhile.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, kFactsFd + 1);
    // Default dispositions and no blocked signals: the program must die of what it provokes.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
    // A group of its own, so that whatever it leaves behind can be found and ended.
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
    if (rc == 0)
        rc = posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    char name[] = "lumora-jxr-decode";
    char mode[16];
    std::strcpy(mode, metadataOnly ? "metadata" : "decode");
    char* argv[] = {name, mode, nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    if (rc == 0) rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return rc == ENOMEM ? E_OUTOFMEMORY : WINCODEC_ERR_COMPONENTNOTFOUND;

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
    // The program's group until it is reaped: its id cannot be taken by another process yet.
    if (broken) ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (broken) return WINCODEC_ERR_BADIMAGE;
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
        // Whoever else may still hold the file (a process that left the group) cannot shrink
        // it once it is sealed, so the size read after the seal holds for the mapping's life:
        // no page of it can vanish under a reader (SIGBUS). Growth and writes stay allowed, so
        // the file can serve the next decode; neither can take a mapped page away.
        struct stat st;
        if (::fcntl(mem, F_ADD_SEALS, F_SEAL_SHRINK) != 0 || ::fstat(mem, &st) != 0 ||
            st.st_size < 0 || uint64_t(st.st_size) < total)
            return WINCODEC_ERR_BADIMAGE;
        void* map = ::mmap(nullptr, size_t(total), PROT_READ, MAP_SHARED | MAP_POPULATE, mem, 0);
        if (map == MAP_FAILED) return E_OUTOFMEMORY;
        result->map_ = static_cast<uint8_t*>(map);
        result->mapSize_ = size_t(total);
    }
    if (!metadataOnly) {
        result->memory_ = mem;
        own.fd[0] = -1;  // the output keeps it
    }
    out = std::move(result);
    return S_OK;
}

}  // namespace lumora::imaging::jxr
