#include "process/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lumora::process {

namespace {

int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Spawns argv with stdin and stderr on /dev/null and stdout on `out` (or /dev/null when -1).
std::optional<pid_t> Spawn(const std::vector<std::string>& argv, int out) {
    if (argv.empty() || argv[0].empty()) return std::nullopt;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
    int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (rc == 0) {
        rc = out >= 0 ? posix_spawn_file_actions_adddup2(&actions, out, 1)
                      : posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    if (rc == 0) rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    return pid;
}

// The executable file `name` names on $PATH (a name with a slash names itself); empty when none.
std::string Find(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    if (!path) return {};
    const std::string all = path;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        const std::string dir = end > start ? all.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// Forks argv tied to the calling thread (see RunTied). Everything the child uses is made
// before the fork: after it, in a process with other threads, only system calls are safe.
std::optional<pid_t> SpawnTied(const std::vector<std::string>& argv, int out) {
    if (argv.empty()) return std::nullopt;
    const std::string file = Find(argv[0]);
    if (file.empty()) return std::nullopt;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The caller ended between the fork and the line above: nothing would kill this one.
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) ::_exit(127);
        ::dup2(null, 0);
        ::dup2(null, 2);
        ::dup2(out >= 0 ? out : null, 1);
        ::execve(file.c_str(), args.data(), environ);
        ::_exit(127);
    }
    return pid;
}

}  // namespace

bool OnPath(const std::string& name) {
    return name.find('/') == std::string::npos && !Find(name).empty();
}

namespace {

template <class SpawnFn>
std::optional<RunResult> RunWith(SpawnFn spawn, bool captureOutput) {
    int pipeFds[2] = {-1, -1};
    if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    const auto pid = spawn(pipeFds[1]);
    if (captureOutput) ::close(pipeFds[1]);
    if (!pid) {
        if (captureOutput) ::close(pipeFds[0]);
        return std::nullopt;
    }
    RunResult result;
    if (captureOutput) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n > 0) {
                result.Output.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        ::close(pipeFds[0]);
    }
    result.ExitCode = WaitFor(*pid);
    return result;
}

}  // namespace

std::optional<RunResult> Run(const std::vector<std::string>& argv, bool captureOutput) {
    return RunWith([&](int out) { return Spawn(argv, out); }, captureOutput);
}

std::optional<RunResult> RunTied(const std::vector<std::string>& argv, bool captureOutput) {
    return RunWith([&](int out) { return SpawnTied(argv, out); }, captureOutput);
}

bool Start(const std::vector<std::string>& argv, std::function<void(int exitCode)> exited) {
    const auto pid = Spawn(argv, -1);
    if (!pid) return false;
    // The program may outlive the caller's interest; someone still has to reap it.
    std::thread([p = *pid, exited = std::move(exited)] {
        const int code = WaitFor(p);
        if (!exited) return;
        try {
            exited(code);
        } catch (...) {
            // Nobody waits on this thread: a failing report has nowhere to go.
        }
    }).detach();
    return true;
}

}  // namespace lumora::process
