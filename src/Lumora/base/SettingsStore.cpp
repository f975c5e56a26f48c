#include "base/SettingsStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "base/SettingsJson.h"
#include "posix/UniqueFd.h"

namespace lumora {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    // A service or a stripped environment may run without HOME; the password file still
    // knows the user's home, so the settings do not silently move to the working folder.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        home = found->pw_dir;
    return home;
}

using Fd = UniqueFd;

// The whole file, or nothing when it is missing, unreadable, not a regular file or too big.
// O_NONBLOCK keeps a FIFO planted at the path from blocking the start-up; it is then refused as
// not regular.
std::optional<std::string> ReadSettingsFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > SettingsStore::MaxFileBytes)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        // The file may grow while it is read; the limit holds all the same.
        if (static_cast<int64_t>(bytes.size()) + n > SettingsStore::MaxFileBytes)
            return std::nullopt;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += static_cast<size_t>(w);
    }
    return true;
}

// Writes bytes to <file>.tmp and renames it over file, creating the folders first; false on a
// file-system error.
bool WriteWhole(const std::string& file, const std::string& bytes) {
    const std::filesystem::path parent = std::filesystem::path(file).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return false;
    }

    // O_NOFOLLOW: a link planted at the temporary name is refused, not written through.
    // O_NONBLOCK: a FIFO there fails at once instead of waiting for a reader.
    const std::string tmp = file + ".tmp";
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 0644));
    if (fd.Get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The data reaches the disk before the rename: otherwise a power cut right after a save can
    // leave an empty settings.json in place of the old one, and every setting is lost.
    if (!WriteAll(fd.Get(), bytes) || ::fsync(fd.Get()) != 0 || fd.Close() != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename itself is made durable by syncing the folder. The file is in place whatever
    // this gives (some file systems refuse to sync a folder), so it cannot fail the save.
    const std::string dir = parent.empty() ? std::string(".") : parent.string();
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() >= 0) ::fsync(dirFd.Get());
    return true;
}

}  // namespace

std::string SettingsStore::Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

std::string SettingsStore::Folder() {
    std::string data = Env("LUMORA_DATA");
    if (!data.empty()) return data;
    // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
    const std::string xdg = Env("XDG_DATA_HOME");
    if (!xdg.empty() && xdg.front() == '/') return Join(xdg, "Lumora");
    const std::string home = HomeFolder();
    if (!home.empty()) return Join(home, ".local/share/Lumora");
    return "Lumora";
}

std::string SettingsStore::DefaultPath() {
    return Join(Folder(), "settings.json");
}

UserSettings& SettingsStore::Current() {
    static UserSettings current;
    return current;
}

namespace {

// Left by Load for the first window; taken once.
std::optional<std::string>& ResetNotice() {
    static std::optional<std::string> notice;
    return notice;
}

}  // namespace

std::optional<std::string> SettingsStore::TakeResetNotice() {
    return std::exchange(ResetNotice(), std::nullopt);
}

UserSettings SettingsStore::Load(const std::optional<std::string>& path) {
    const std::string file = path ? *path : DefaultPath();
    UserSettings settings;
    ResetNotice().reset();
    if (auto bytes = ReadSettingsFile(file)) {
        try {
            settings = SettingsJson::Read(*bytes);
        } catch (const SettingsFormatError&) {
            // A damaged file counts as absent and stays on disk until the next save, which
            // replaces it. A copy beside it keeps what the user had (often one bad character
            // from a hand edit) instead of losing every setting without a word; the notice
            // tells the user both.
            const std::string copy = file + DamagedSuffix;
            std::string notice = "Your settings could not be read; they were reset.";
            if (WriteWhole(copy, *bytes))
                notice +=
                    " The old file is " + std::filesystem::path(copy).filename().string() + ".";
            ResetNotice() = std::move(notice);
            settings = UserSettings();
        }
    }
    settings.Normalize();
    Current() = settings;
    return settings;
}

bool SettingsStore::Save(const UserSettings& settings, const std::optional<std::string>& path) {
    const std::string file = path ? *path : DefaultPath();
    return WriteWhole(file, SettingsJson::Write(settings));
}

}  // namespace lumora
