#include "trash/TrashDirs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "trash/Trash.h"

namespace lumora::trash {

namespace {

std::mutex g_probeLock;
FileSystemTypeProbe g_probe;

}  // namespace

bool IsNetworkFileSystem(int64_t fsType) {
    switch (static_cast<uint32_t>(fsType)) {
        case 0x6969u:      // NFS
        case 0x517Bu:      // SMB
        case 0xFF534D42u:  // CIFS
        case 0xFE534D42u:  // SMB2
        case 0x01021997u:  // 9P
        case 0x5346414Fu:  // AFS
        case 0x6B414653u:  // kAFS
            return true;
        default:
            return false;
    }
}

void SetFileSystemTypeProbe(FileSystemTypeProbe probe) {
    std::lock_guard lock(g_probeLock);
    g_probe = std::move(probe);
}

namespace {

std::string Below(const std::string& folder, const char* name) {
    return (folder == "/" ? "" : folder) + "/" + name;
}

}  // namespace

std::string HomeTrashFolder() {
    // An XDG_DATA_HOME that is empty or relative is invalid and must be ignored.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return Below(detail::AbsolutePath(xdg), "Trash");
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        home = h;
    } else {
        struct passwd pw;
        struct passwd* found = nullptr;
        char buf[4096];
        if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
            found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    if (home.empty()) return {};
    return Below(detail::AbsolutePath(home), ".local/share/Trash");
}

namespace detail {

std::string AbsolutePath(const std::string& path) {
    if (path.empty()) return {};
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) p = path;
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string ParentOf(const std::string& absolute) {
    const size_t slash = absolute.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return absolute.substr(0, slash);
}

std::string BaseNameOf(const std::string& absolute) {
    const size_t slash = absolute.rfind('/');
    return slash == std::string::npos ? absolute : absolute.substr(slash + 1);
}

std::string TopFolderOf(const std::string& realFolder, dev_t dev) {
    std::string top = realFolder;
    while (top != "/") {
        const std::string up = ParentOf(top);
        struct stat st;
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
        top = up;
    }
    return top;
}

bool OnNetworkFileSystem(const std::string& folder) {
    {
        std::lock_guard lock(g_probeLock);
        if (g_probe) {
            const std::optional<int64_t> type = g_probe(folder);
            return type && IsNetworkFileSystem(*type);
        }
    }
    struct statfs fs;
    if (::statfs(folder.c_str(), &fs) != 0) return false;
    return IsNetworkFileSystem(static_cast<int64_t>(fs.f_type));
}

namespace {

// Keeps a hard error (no room, no access, I/O) for the caller; a folder that is missing, a link,
// not ours or on another device is simply not a trash and says nothing.
void Note(int& error, int err) {
    if (err != 0 && err != ENOENT && err != ELOOP && err != EPERM && err != ENOTDIR) error = err;
}

// mkdir that counts an existing entry as done: whether it is usable is checked when opened.
int MakeFolder(int at, const char* name, mode_t mode) {
    if (::mkdirat(at, name, mode) == 0 || errno == EEXIST) return 0;
    return errno;
}

// Opens a folder of a trash: never through a link, on device `dev`, owned by us.
int OpenOwnFolder(int at, const char* name, dev_t dev, Fd& out) {
    Fd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno;
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) return errno;
    if (st.st_dev != dev || st.st_uid != ::getuid()) return EPERM;
    out = std::move(fd);
    return 0;
}

// files/ and info/ inside an open trash folder.
bool OpenInside(Fd trash, dev_t dev, bool create, TrashDir& dir, int& error) {
    for (const char* name : {"files", "info"}) {
        if (create) {
            if (const int err = MakeFolder(trash.Get(), name, 0700)) {
                Note(error, err);
                return false;
            }
        }
        Fd& slot = name[0] == 'f' ? dir.Files : dir.Info;
        const int err = OpenOwnFolder(trash.Get(), name, dev, slot);
        if (err != 0) {
            Note(error, err);
            return false;
        }
    }
    return true;
}

// The parent folders of the home trash up to an existing one, made 0700 as the base-directory
// rules ask of data folders the program creates.
int MakeFolders(const std::string& path) {
    if (path.empty() || path == "/") return 0;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    if (const int err = MakeFolders(ParentOf(path))) return err;
    return MakeFolder(AT_FDCWD, path.c_str(), 0700);
}

// The device the folder at `path` is (or would be, once made) on: that of its nearest existing
// ancestor.
std::optional<dev_t> DeviceOf(std::string path) {
    while (true) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) return st.st_dev;
        if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
        if (path == "/" || path.empty()) return std::nullopt;
        path = ParentOf(path);
    }
}

void TryHome(dev_t dev, bool create, std::vector<TrashDir>& out, int& error, bool& onDevice) {
    const std::string home = HomeTrashFolder();
    onDevice = false;
    if (home.empty()) return;
    const std::optional<dev_t> homeDev = DeviceOf(home);
    if (!homeDev || *homeDev != dev) return;
    onDevice = true;
    if (create) {
        if (const int err = MakeFolders(home)) {
            Note(error, err);
            return;
        }
    }
    // The home trash may be a link the user made (a trash on a larger disk); it is theirs.
    Fd trash(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!trash) {
        Note(error, errno);
        return;
    }
    struct stat st;
    if (::fstat(trash.Get(), &st) != 0 || st.st_dev != dev) return;
    TrashDir dir;
    dir.Path = home;
    if (OpenInside(std::move(trash), dev, create, dir, error)) out.push_back(std::move(dir));
}

// $top/.Trash/$uid: an administrator's shared trash. Used only when .Trash is a real folder with
// the sticky bit (so nobody can take another user's entry away) and never created.
void TrySharedTop(dev_t dev, const std::string& top, bool create, std::vector<TrashDir>& out,
                  int& error) {
    Fd topFd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!topFd) return;
    Fd shared(::openat(topFd.Get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!shared) return;
    struct stat st;
    if (::fstat(shared.Get(), &st) != 0 || st.st_dev != dev || !(st.st_mode & S_ISVTX)) return;
    const std::string uid = std::to_string(::getuid());
    if (create && MakeFolder(shared.Get(), uid.c_str(), 0700) != 0) return;
    Fd mine;
    if (OpenOwnFolder(shared.Get(), uid.c_str(), dev, mine) != 0) return;
    TrashDir dir;
    dir.Path = (top == "/" ? "" : top) + "/.Trash/" + uid;
    dir.Top = top;
    if (OpenInside(std::move(mine), dev, create, dir, error)) out.push_back(std::move(dir));
}

// $top/.Trash-$uid: the user's own trash on that mount.
void TryOwnTop(dev_t dev, const std::string& top, bool create, std::vector<TrashDir>& out,
               int& error) {
    Fd topFd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!topFd) {
        Note(error, errno);
        return;
    }
    const std::string name = ".Trash-" + std::to_string(::getuid());
    if (create) {
        if (const int err = MakeFolder(topFd.Get(), name.c_str(), 0700)) {
            Note(error, err);
            return;
        }
    }
    Fd mine;
    if (const int err = OpenOwnFolder(topFd.Get(), name.c_str(), dev, mine)) {
        Note(error, err);
        return;
    }
    TrashDir dir;
    dir.Path = (top == "/" ? "" : top) + "/" + name;
    dir.Top = top;
    if (OpenInside(std::move(mine), dev, create, dir, error)) out.push_back(std::move(dir));
}

}  // namespace

std::vector<TrashDir> TrashDirsFor(dev_t dev, const std::string& top, bool create, int& error) {
    std::vector<TrashDir> out;
    bool homeOnDevice = false;
    TryHome(dev, create, out, error, homeOnDevice);
    // A file on the home trash's device goes there or nowhere: trash folders are not sprayed
    // over the root of the system disk because the home trash could not be made.
    if (create && homeOnDevice) return out;
    const size_t before = out.size();
    TrySharedTop(dev, top, create, out, error);
    if (create && out.size() > before) return out;
    TryOwnTop(dev, top, create, out, error);
    return out;
}

}  // namespace detail
}  // namespace lumora::trash
