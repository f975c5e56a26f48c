// Where the per-user data lives and how the settings record is loaded and saved.
//
// The data folder is LUMORA_DATA when set and not empty, else $XDG_DATA_HOME/Lumora (only an
// absolute XDG_DATA_HOME counts), else $HOME/.local/share/Lumora (HOME from the password file
// when unset), else the relative "Lumora". It is worked out on every call and never created
// by asking; error reports and updates keep their files there too.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/UserSettings.h"

namespace lumora {

class SettingsStore {
public:
    static std::string Folder();

    // The process's one record. A default record until Load runs; every window reads and
    // changes this same object on the UI thread.
    static UserSettings& Current();

    // Reads the file (default: settings.json in Folder), normalises the record, stores it in
    // Current and returns a copy. A missing, unreadable, non-regular or malformed file gives
    // the defaults; the file is left as it is, and a malformed one is also copied to
    // <path>.damaged so that the next save cannot lose it, and leaves a notice for the user. A
    // malformed file is read a second time, a moment later, before it counts as damaged.
    static UserSettings Load(const std::optional<std::string>& path = std::nullopt);

    // The sentence that tells the user the last Load reset a malformed file (and where its copy
    // is), once: the first call after that Load has it, later calls and every call after a Load
    // that read its file have none. The first window shows it.
    static std::optional<std::string> TakeResetNotice();

    // Writes the record to a fresh temporary file of its own beside path and renames it over
    // path, creating the folders first (new ones private to the user; a new file 0600). Saves
    // of several processes at once leave one of their records whole. True when the file is in
    // place; false on a file-system error (Current is never touched). Other errors propagate.
    static bool Save(const UserSettings& settings,
                     const std::optional<std::string>& path = std::nullopt);

    // Any thread: the record as the last Load gave it or the last Save to the default path wrote
    // it (null before either). What the file holds, for a save that may not touch Current from
    // another thread (the exit of a lost display).
    static std::shared_ptr<const UserSettings> LastKept();

    // settings.json in Folder.
    static std::string DefaultPath();

    // Joins a folder and a name with "/" unless the folder already ends in "/" or "\"; an
    // empty folder gives the name alone.
    static std::string Join(const std::string& folder, const std::string& name);

    // Settings files beyond this size are not ours: they count as damaged, never read whole.
    static constexpr int64_t MaxFileBytes = 16 << 20;
    // Added to the settings file's name for the copy of a malformed one.
    static constexpr const char* DamagedSuffix = ".damaged";
};

}  // namespace lumora
