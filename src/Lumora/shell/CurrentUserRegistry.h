// The current user's registry root on this platform: one file, registry.json in the data
// folder, holding the flat key map (key paths and value names without regard to case, the first
// spelling kept; values are texts or empty).
//
// Every writing operation takes an exclusive flock on registry.json.lock, loads the file,
// changes it and writes it back through a temporary file that is flushed to disk and renamed
// into place, the folder flushed after. Two `--register` runs at once therefore lose nothing,
// and a crash never leaves a torn file that would lose the saved previous defaults that
// unregistering gives back. Readers take no lock: the rename makes every read see a whole file.
//
// A damaged file (not JSON, wrong types, oversized, not a regular file) reads as empty and is
// kept as registry.json.bad before the first write replaces it. A link at the store's name is
// never followed: it reads as empty and the first write replaces the link itself.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "shell/IRegistryStore.h"
#include "shell/RegistryKeys.h"

namespace lumora {

class CurrentUserRegistry : public IRegistryStore {
public:
    // registry.json in SettingsStore::Folder(), worked out now.
    CurrentUserRegistry();
    // A store in another file (tests, tools); its lock file is path + ".lock".
    explicit CurrentUserRegistry(std::string path);

    void SetString(const std::string& path, const std::string& name,
                   const std::string& value) override;
    void SetEmpty(const std::string& path, const std::string& name) override;
    void DeleteValue(const std::string& path, const std::string& name) override;
    void DeleteTree(const std::string& path) override;
    std::optional<std::string> GetString(const std::string& path,
                                         const std::string& name) const override;

    // True when the key, or a key below it, exists (a key's parents are implicit here).
    bool HasKey(const std::string& path) const;
    // The whole key map as it is on disk now.
    RegistryKeyMap Keys() const;
    const std::string& FilePath() const { return path_; }

    // While a Batch lives, every store of its file works on one copy of the keys, loaded once
    // under the store's lock (taken before that first read, the data folder and the lock file
    // made for it when missing, and held until the batch ends), and the file is written once
    // at the end, when anything changed: a registration's hundreds of writes cost one read and
    // one replace. The end comes also when an error unwinds, so the writes before it are kept.
    // Temporary files that a run stopped before its rename left are removed under the lock.
    // Throws std::system_error (EINTR) when a stop signal ends the wait for the lock (see
    // DeferredStops). One thread; batches of one file do not nest.
    class Batch {
    public:
        explicit Batch(const CurrentUserRegistry& store);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        // Writes the file now when anything changed; errors reach the caller (the destructor
        // swallows them, as it must).
        void Commit();
        // When no key holds a value (what unregistering leaves), removes the store's file (one
        // unlink: the store is whole or gone), then its lock file and the folders made for the
        // lock file (the lock file names them), once empty: nothing of the program stays in the
        // data folder. True when they were removed, also when there was no store (a run stopped
        // before its first write leaves only the lock). Otherwise writes what changed. A
        // damaged file at the store's name stays. Taken under the lock; a run waiting for it
        // opens the lock file afresh.
        bool RemoveWhenEmpty();
        // Puts the store back as the batch found it, for a command refused after it wrote
        // the store: the file's old bytes (none when there was no file; a damaged file back
        // from .bad; a link as the link it was), and without the lock file and the folders
        // the batch made when they were not there before. The batch is over then: later
        // writes through it are dropped. Throws std::system_error when the file cannot be put
        // back.
        void Undo();
        struct State;  // the source's own

    private:
        std::unique_ptr<State> state_;
    };

    // Files beyond this size are not ours: they count as damaged and are never read whole.
    static constexpr int64_t MaxFileBytes = 16 << 20;

private:
    template <typename Change>
    void Write(bool creates, Change&& change);

    std::string path_;
};

}  // namespace lumora
