#include "base/SettingsStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/SettingsJson.h"
#include "common/FileWrite.h"
#include "posix/Folders.h"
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

std::atomic<std::shared_ptr<const UserSettings>>& Kept() {
    static std::atomic<std::shared_ptr<const UserSettings>> kept;
    return kept;
}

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

// Settings files are shared: two primaries with different instance names write the same file.
// Every save therefore writes a fresh temporary of its own (a random name, created exclusively
// and never through a link), syncs it and renames it over the file, so a reader meets the old
// record or the new one whole, never one writer's half-truncated by another. The data folder is
// created private and the file readable by the user alone. False on a file-system error.
bool WriteWhole(const std::string& file, const std::string& bytes) {
    const std::string parent = std::filesystem::path(file).parent_path().string();
    if (MakeFolders(parent, 0700) != 0) return false;
    try {
        WriteFileReplacing(file, bytes, 0600);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// A start that meets a malformed file looks once more after this long before calling it
// damaged: a writer that replaces the file in place (an older build, an editor) is done by
// then, and a damaged file costs only this much of one start.
constexpr auto kSecondLook = std::chrono::milliseconds(50);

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
    auto parse = [](const std::string& bytes) -> std::optional<UserSettings> {
        try {
            return SettingsJson::Read(bytes);
        } catch (const SettingsFormatError&) {
            return std::nullopt;
        }
    };
    if (std::optional<std::string> bytes = ReadSettingsFile(file)) {
        std::optional<UserSettings> read = parse(*bytes);
        if (!read) {
            std::this_thread::sleep_for(kSecondLook);
            std::optional<std::string> again = ReadSettingsFile(file);
            if (again && *again != *bytes) {
                read = parse(*again);
                bytes = std::move(again);
            }
        }
        if (read) {
            settings = std::move(*read);
        } else if (bytes) {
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
    if (!path) Kept().store(std::make_shared<const UserSettings>(settings));
    return settings;
}

bool SettingsStore::Save(const UserSettings& settings, const std::optional<std::string>& path) {
    const std::string file = path ? *path : DefaultPath();
    const bool saved = WriteWhole(file, SettingsJson::Write(settings));
    if (saved && !path) Kept().store(std::make_shared<const UserSettings>(settings));
    return saved;
}

std::shared_ptr<const UserSettings> SettingsStore::LastKept() {
    return Kept().load();
}

}  // namespace lumora
