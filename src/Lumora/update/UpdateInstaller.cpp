#include "update/UpdateInstaller.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "crypto/Sha256.h"

extern char** environ;

namespace lumora {

namespace {

struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

std::string HashFrom(int fd) {
    Sha256 hash;
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw UpdateInstallError(UpdateInstaller::kChanged);
        }
        if (n == 0) break;
        hash.Update(buffer.data(), static_cast<size_t>(n));
        at += n;
    }
    return Sha256::Hex(hash.Finish());
}

}  // namespace

std::string UpdateInstaller::ProgramFolder() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw UpdateInstallError("The program's own folder could not be found.");
    return exe.parent_path().string();
}

pid_t UpdateInstaller::Start(const UpdateStatus& status) {
    return Start(status, ProgramFolder());
}

pid_t UpdateInstaller::Start(const UpdateStatus& status, const std::string& targetFolder) {
    if (status.Phase != UpdatePhase::Ready || !status.SetupPath || !status.Release ||
        !status.Release->Sha256)
        throw UpdateInstallError("No update is ready to install.");

    OpenFile file;
    // O_NONBLOCK: a FIFO put in the installer's place must not hang the window on open.
    file.fd = ::open(status.SetupPath->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file.fd < 0) throw UpdateInstallError(kChanged);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_size != status.Release->Size)
        throw UpdateInstallError(kChanged);
    if (HashFrom(file.fd) != *status.Release->Sha256) throw UpdateInstallError(kChanged);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        throw UpdateInstallError("The system could not prepare a new process.");
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        throw UpdateInstallError("The system could not prepare a new process.");
    }
    // fd 3 is the checked file (dup2 clears its close-on-exec flag); nothing else of this
    // process leaks into the installer. If the file already sits on 3, dup2 onto itself is
    // specified to clear the flag too.
    int rc = posix_spawn_file_actions_adddup2(&actions, file.fd, 3);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::string shell = "/bin/sh", script = "/dev/fd/3", silent = "--silent", target = "--target";
    std::string folder = targetFolder;
    char* argv[] = {shell.data(),  script.data(), silent.data(),
                    target.data(), folder.data(), nullptr};
    pid_t pid = -1;
    if (rc == 0) rc = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        throw UpdateInstallError(std::string("The installer could not be run: ") +
                                 std::strerror(rc) + ".");
    return pid;
}

}  // namespace lumora
