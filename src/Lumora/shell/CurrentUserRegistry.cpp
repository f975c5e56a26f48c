// The file-backed per-user registry store.
//
//   [SECTION] File form    the JSON text of the key map, strict reading
//   [SECTION] File access  lock, load, durable replace
//   [SECTION] Operations
#include "shell/CurrentUserRegistry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "base/SettingsStore.h"
#include "common/JsonRead.h"
#include "common/JsonText.h"
#include "posix/DeferredStops.h"
#include "posix/Folders.h"
#include "posix/UniqueFd.h"

namespace lumora {

namespace {

// [SECTION] File form
//
// {
//   "format": 1,
//   "keys": {
//     "Software\\Classes\\.jpg": { "": "Lumora.Image" },
//     "Software\\Classes\\.jpg\\OpenWithProgids": { "Lumora.Image": null }
//   }
// }
//
// null is the empty value. Keys are written in folded order, so the file diffs cleanly.

constexpr int32_t FileFormat = 1;

std::string Quote(const std::string& text) {
    return JsonText::Quote(text, JsonText::Escaping::Ascii);
}

std::string ToJson(const RegistryKeyMap& keys) {
    std::string out = "{\n  \"format\": " + std::to_string(FileFormat) + ",\n  \"keys\": {";
    bool firstKey = true;
    for (const auto& [path, values] : keys) {
        out += firstKey ? "\n    " : ",\n    ";
        firstKey = false;
        out += Quote(path) + ": {";
        bool firstValue = true;
        for (const auto& [name, value] : values) {
            out += firstValue ? " " : ", ";
            firstValue = false;
            out += Quote(name) + ": " + (value ? Quote(*value) : std::string("null"));
        }
        out += values.empty() ? "}" : " }";
    }
    out += firstKey ? "}\n}\n" : "\n  }\n}\n";
    return out;
}

// Throws JsonReadError when the text is not the store's form. Spellings that fold together
// (a hand-edited file) merge into the first one met.
RegistryKeyMap FromJson(std::string_view text) {
    const JsonRead::Json doc = JsonRead::Parse(text);
    if (!doc.is_object()) throw JsonReadError("the registry file is not a JSON object");
    if (JsonRead::Int32(doc, "format", FileFormat) != FileFormat)
        throw JsonReadError("the registry file has an unknown format");
    RegistryKeyMap keys;
    auto found = doc.find("keys");
    if (found == doc.end()) return keys;
    if (!found->is_object()) throw JsonReadError("\"keys\" is not an object");
    for (const auto& [path, values] : found->items()) {
        if (!values.is_object()) throw JsonReadError("a key is not an object");
        RegistryValueMap& map = keys[path];
        for (const auto& [name, value] : values.items()) {
            if (value.is_null())
                map.emplace(name, std::nullopt);
            else if (value.is_string())
                map.emplace(name, value.get<std::string>());
            else
                throw JsonReadError("a value is neither text nor null");
        }
    }
    return keys;
}

// [SECTION] File access

[[noreturn]] void Fail(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

using Fd = UniqueFd;

enum class FileState { Missing, Good, Damaged, Link };

struct Loaded {
    FileState state = FileState::Missing;
    RegistryKeyMap keys;
    std::string text;  // the bytes of a good file, as read
};

Loaded Load(const std::string& path) {
    Loaded loaded;
    // O_NONBLOCK: a FIFO planted at the name must not hang the registration.
    const int raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (raw < 0) {
        if (errno == ENOENT) return loaded;
        if (errno == ELOOP) {
            loaded.state = FileState::Link;
            return loaded;
        }
        Fail(errno, "cannot read " + path);
    }
    Fd fd(raw);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) Fail(errno, "cannot read " + path);
    if (!S_ISREG(st.st_mode) || st.st_size > CurrentUserRegistry::MaxFileBytes) {
        loaded.state = FileState::Damaged;
        return loaded;
    }
    std::string text;
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    for (;;) {
        if (got == text.size()) text.resize(got + 4096);  // the file may have grown
        const ssize_t n = ::read(fd.Get(), text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(errno, "cannot read " + path);
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
        if (got > static_cast<size_t>(CurrentUserRegistry::MaxFileBytes)) {
            loaded.state = FileState::Damaged;
            return loaded;
        }
    }
    text.resize(got);
    loaded.text = text;
    try {
        loaded.keys = FromJson(text);
        loaded.state = FileState::Good;
    } catch (const JsonReadError&) {
        loaded.state = FileState::Damaged;
    } catch (const nlohmann::json::exception&) {
        loaded.state = FileState::Damaged;
    }
    return loaded;
}

std::string FolderOf(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            Fail(errno, "cannot write " + path);
        }
        off += static_cast<size_t>(w);
    }
}

// Temporary file, fsync, rename, fsync of the folder: after a crash the store is either the
// old file or the new one, and once this returns the new one survives a power loss.
void Replace(const std::string& path, const std::string& text, bool keepOldAsBad) {
    const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
    // Only a crashed run of a process with the same id leaves this name; we hold the lock.
    ::unlink(tmp.c_str());
    const int raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0) Fail(errno, "cannot write " + path);
    Fd fd(raw);
    try {
        WriteAll(fd.Get(), text, path);
        if (::fsync(fd.Get()) != 0) Fail(errno, "cannot write " + path);
        if (fd.Close() != 0) Fail(errno, "cannot write " + path);
        if (keepOldAsBad && ::rename(path.c_str(), (path + ".bad").c_str()) != 0 && errno != ENOENT)
            Fail(errno, "cannot keep the damaged " + path);
        if (::rename(tmp.c_str(), path.c_str()) != 0) Fail(errno, "cannot write " + path);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    const std::string folder = FolderOf(path);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) Fail(errno, "cannot flush " + folder);
    Fd dirFd(dir);
    if (::fsync(dirFd.Get()) != 0 && errno != EINVAL) Fail(errno, "cannot flush " + folder);
}

// Holds the store's exclusive lock for one read-change-write cycle, or for a whole batch.
class StoreLock {
public:
    // The lock file is removed (under the lock) when the store goes: a lock taken on a file
    // that is no longer at its name guards nothing, so it is taken again on the file there now.
    // `made`: the folders just made for the lock file, written into it (one a line), so that
    // whoever removes the lock file later removes them too once they are empty, also when the
    // run that made them was stopped before it wrote the store. A wait for the lock ends with
    // EINTR when Ctrl+C (or SIGTERM, SIGHUP) comes meanwhile under DeferredStops.
    // The store's folder is made here (0700: the data folder is the user's alone, whatever the
    // umask), again when a run that held the lock removed it meanwhile; each folder made is
    // appended to `made` when given.
    explicit StoreLock(const std::string& path, std::vector<std::string>* made = nullptr) {
        const std::string lockPath = path + ".lock";
        std::vector<std::string> ours;
        for (;;) {
            const size_t had = ours.size();
            const int err = MakeFolders(FolderOf(path), 0700, &ours);
            if (made) made->insert(made->end(), ours.begin() + static_cast<long>(had), ours.end());
            if (err != 0) Fail(err, "cannot create the folder of " + path);
            fd_ = Fd(Open(lockPath));
            while (::flock(fd_.Get(), LOCK_EX) != 0) {
                if (errno != EINTR) Fail(errno, "cannot lock " + path);
                if (DeferredStops::Caught() != 0)
                    Fail(EINTR, "stopped while waiting for another Lumora to finish with " + path);
            }
            struct stat held {
            }, named{};
            if (::fstat(fd_.Get(), &held) != 0) Fail(errno, "cannot lock " + path);
            if (::lstat(lockPath.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
                named.st_ino == held.st_ino) {
                // Best effort: on a full disk the lock still locks, and the batch that made the
                // folders takes them back itself when it is refused. A cut line names no folder.
                if (!ours.empty() && held.st_size == 0) {
                    std::string text;
                    for (const std::string& f : ours)
                        text += f + "\n";
                    try {
                        WriteAll(fd_.Get(), text, lockPath);
                    } catch (const std::system_error&) {
                    }
                }
                return;
            }
        }
    }
    // Closing the descriptor releases the lock.

private:
    static int Open(const std::string& lockPath) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) Fail(errno, "cannot open " + lockPath);
        return fd;
    }
    Fd fd_;
};

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The folders the lock file says were made for it: only the store's folder and those above it
// (the root and the home never), whatever a damaged lock file holds.
std::vector<std::string> FoldersOfLock(const std::string& path) {
    std::vector<std::string> folders;
    const int raw =
        ::open((path + ".lock").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (raw < 0) return folders;
    Fd fd(raw);
    char buf[8192];
    std::string text;
    ssize_t n = 0;
    while ((n = ::read(fd.Get(), buf, sizeof buf)) > 0 && text.size() < 65536)
        text.append(buf, static_cast<size_t>(n));
    const char* homeEnv = std::getenv("HOME");
    const std::string home = homeEnv ? homeEnv : "";
    const std::string folder = FolderOf(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string f = text.substr(start, end - start);
        start = end + 1;
        if (f.empty() || f.front() != '/' || f == "/" || f == home) continue;
        if (folder == f || (folder.size() > f.size() && folder.compare(0, f.size(), f) == 0 &&
                            folder[f.size()] == '/'))
            folders.push_back(f);
    }
    return folders;
}

// Removes the temporary files of runs stopped before their rename ("registry.json.tmp-<pid>");
// taken under the lock, so none is a running writer's.
void RemoveTemporaries(const std::string& path) {
    const std::string prefix = std::filesystem::path(path).filename().string() + ".tmp-";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(FolderOf(path), ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
        ::unlink(e.path().c_str());
    }
}

void RemoveFoldersDeepestFirst(std::vector<std::string> folders) {
    std::sort(folders.begin(), folders.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& f : folders)
        ::rmdir(f.c_str());
}

}  // namespace

// [SECTION] Batches

struct CurrentUserRegistry::Batch::State {
    std::string path;
    std::optional<StoreLock> lock;
    Loaded loaded;
    RegistryKeyMap before;
    bool created = false;  // the folder exists (made on the first write)
    // What Undo puts back: the file as the batch found it (its state, a good file's bytes, a
    // link's target), whether the lock file was there, the folders the first write made, and
    // whether a commit replaced the file (a damaged one went to .bad).
    Loaded found;
    std::string linkTarget;
    bool lockFound = false;
    std::vector<std::string> madeFolders;
    bool replaced = false, keptBad = false;
    bool undone = false;
};

namespace {

CurrentUserRegistry::Batch::State* activeBatch = nullptr;

CurrentUserRegistry::Batch::State* BatchOf(const std::string& path) {
    return activeBatch && activeBatch->path == path ? activeBatch : nullptr;
}

}  // namespace

CurrentUserRegistry::Batch::Batch(const CurrentUserRegistry& store)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.path = store.path_;
    s.lockFound = Exists(s.path + ".lock");
    // The lock is held from before the first read to the batch's end, so that two commands at
    // once never work from one reading: the data folder is made for it when there is none
    // (Undo and RemoveWhenEmpty take it back). Where it cannot be made (a data folder that may
    // not be written), a store that is not there reads as empty, and the first write refuses.
    std::vector<std::string> made;
    try {
        s.lock.emplace(s.path, &made);
    } catch (const std::system_error& e) {
        RemoveFoldersDeepestFirst(made);
        if (e.code().value() == EINTR || Exists(s.path)) throw;
        made.clear();
    }
    s.madeFolders = made;
    if (s.lock) {
        RemoveTemporaries(s.path);
        s.loaded = Load(s.path);
        s.created = true;
    }
    state_->before = state_->loaded.keys;
    state_->found = state_->loaded;
    if (state_->found.state == FileState::Link) {
        std::error_code ec;
        state_->linkTarget = std::filesystem::read_symlink(state_->path, ec).string();
    }
    if (!activeBatch) activeBatch = state_.get();
}

void CurrentUserRegistry::Batch::Commit() {
    State& s = *state_;
    if (s.undone || s.loaded.keys == s.before) return;
    const bool damaged = s.loaded.state == FileState::Damaged;
    Replace(s.path, ToJson(s.loaded.keys), damaged);
    s.replaced = true;
    s.keptBad = s.keptBad || damaged;
    s.before = s.loaded.keys;
    s.loaded.state = FileState::Good;
}

void CurrentUserRegistry::Batch::Undo() {
    State& s = *state_;
    if (s.undone) return;
    s.undone = true;
    if (s.replaced) {
        switch (s.found.state) {
            case FileState::Missing:
                if (::unlink(s.path.c_str()) != 0 && errno != ENOENT)
                    Fail(errno, "cannot remove " + s.path);
                break;
            case FileState::Good:
                Replace(s.path, s.found.text, false);
                break;
            case FileState::Damaged:
                if (s.keptBad && ::rename((s.path + ".bad").c_str(), s.path.c_str()) != 0)
                    Fail(errno, "cannot put back " + s.path);
                break;
            case FileState::Link:
                if (::unlink(s.path.c_str()) != 0 && errno != ENOENT)
                    Fail(errno, "cannot remove " + s.path);
                if (!s.linkTarget.empty() && ::symlink(s.linkTarget.c_str(), s.path.c_str()) != 0)
                    Fail(errno, "cannot put back " + s.path);
                break;
        }
    }
    // The lock file last, while it is held, as RemoveWhenEmpty does; then the folders the
    // first write made, deepest first, each only while empty.
    if (!s.lockFound && s.lock) ::unlink((s.path + ".lock").c_str());
    s.lock.reset();
    for (auto f = s.madeFolders.rbegin(); f != s.madeFolders.rend(); ++f)
        ::rmdir(f->c_str());
    s.created = false;
    s.loaded = Loaded{};
    s.before = {};
}

bool CurrentUserRegistry::Batch::RemoveWhenEmpty() {
    State& s = *state_;
    bool empty = !s.undone;
    for (const auto& [path, values] : s.loaded.keys)
        empty = empty && values.empty();
    // A damaged file (or a link, a folder) at the store's name is not ours to remove.
    if (!empty || !s.created ||
        (s.loaded.state != FileState::Good && s.loaded.state != FileState::Missing)) {
        Commit();
        return empty && !s.created && !Exists(s.path);
    }
    // One step from the whole store to none: a run stopped here leaves either.
    if (s.loaded.state == FileState::Good && ::unlink(s.path.c_str()) != 0 && errno != ENOENT)
        Fail(errno, "cannot remove " + s.path);
    // The lock file last, while it is held: a run that waits for it finds it gone and takes
    // the lock of a new one. Then the folders made for it, once empty.
    std::vector<std::string> folders = FoldersOfLock(s.path);
    folders.insert(folders.end(), s.madeFolders.begin(), s.madeFolders.end());
    ::unlink((s.path + ".lock").c_str());
    s.lock.reset();
    RemoveFoldersDeepestFirst(folders);
    s.created = false;
    s.loaded = Loaded{};
    s.before = {};
    return true;
}

CurrentUserRegistry::Batch::~Batch() {
    if (activeBatch == state_.get()) activeBatch = nullptr;
    try {
        Commit();
    } catch (...) {
        // Commit() reports it when called; here only the lock goes.
    }
    // A batch that found no store and wrote none leaves no lock file or folder of its own.
    State& s = *state_;
    if (s.lock && !s.lockFound && !s.replaced && !Exists(s.path)) {
        ::unlink((s.path + ".lock").c_str());
        s.lock.reset();
        RemoveFoldersDeepestFirst(s.madeFolders);
    }
}

// [SECTION] Operations

CurrentUserRegistry::CurrentUserRegistry()
    : path_(SettingsStore::Join(SettingsStore::Folder(), "registry.json")) {}

CurrentUserRegistry::CurrentUserRegistry(std::string path) : path_(std::move(path)) {}

template <typename Change>
void CurrentUserRegistry::Write(bool creates, Change&& change) {
    if (Batch::State* batch = BatchOf(path_)) {
        if (!batch->created) {
            if (!creates) return;
            if (batch->undone) return;
            batch->lock.emplace(path_, &batch->madeFolders);
            batch->loaded = Load(path_);
            batch->before = batch->loaded.keys;
            batch->created = true;
        }
        change(batch->loaded.keys);
        return;
    }
    // A delete on a store that was never written has nothing to remove: it creates neither the
    // data folder nor the file. (A writer racing it orders after it.)
    if (!creates && !Exists(path_)) return;
    StoreLock lock(path_);
    Loaded loaded = Load(path_);
    const RegistryKeyMap before = loaded.keys;  // empty unless the file was good
    change(loaded.keys);
    // Nothing changed: the file stays as it is, a damaged one or a link included (a link is
    // never written through, only replaced by a write that changes something).
    if (loaded.keys == before) return;
    Replace(path_, ToJson(loaded.keys), loaded.state == FileState::Damaged);
}

void CurrentUserRegistry::SetString(const std::string& path, const std::string& name,
                                    const std::string& value) {
    Write(true, [&](RegistryKeyMap& keys) { RegistryKeys::SetValue(keys, path, name, value); });
}

void CurrentUserRegistry::SetEmpty(const std::string& path, const std::string& name) {
    Write(true,
          [&](RegistryKeyMap& keys) { RegistryKeys::SetValue(keys, path, name, std::nullopt); });
}

void CurrentUserRegistry::DeleteValue(const std::string& path, const std::string& name) {
    Write(false, [&](RegistryKeyMap& keys) { RegistryKeys::DeleteValue(keys, path, name); });
}

void CurrentUserRegistry::DeleteTree(const std::string& path) {
    Write(false, [&](RegistryKeyMap& keys) { RegistryKeys::DeleteTree(keys, path); });
}

std::optional<std::string> CurrentUserRegistry::GetString(const std::string& path,
                                                          const std::string& name) const {
    if (const Batch::State* batch = BatchOf(path_))
        return RegistryKeys::GetString(batch->loaded.keys, path, name);
    return RegistryKeys::GetString(Load(path_).keys, path, name);
}

bool CurrentUserRegistry::HasKey(const std::string& path) const {
    if (const Batch::State* batch = BatchOf(path_))
        return RegistryKeys::HasKeyOrBelow(batch->loaded.keys, path);
    return RegistryKeys::HasKeyOrBelow(Load(path_).keys, path);
}

RegistryKeyMap CurrentUserRegistry::Keys() const {
    if (const Batch::State* batch = BatchOf(path_)) return batch->loaded.keys;
    return Load(path_).keys;
}

}  // namespace lumora
