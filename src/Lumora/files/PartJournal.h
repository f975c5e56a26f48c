// The record of the temporaries ("<target>.<8 hex digits>.part") that this user's runs write
// beside their targets, so that what a killed run left behind can be removed later and nothing
// else ever is: a file that merely looks like a temporary of ours (a user's "h.png.12345678.part")
// is never touched.
//
// Each run keeps its own journal file in the "part-journals" folder of the data folder, locked
// for as long as the run lives. A temporary is entered with its device and inode before it gets
// its name (or, where the file system cannot make unnamed files, right after it is created), and
// is cleared once it has been placed or removed. A later run takes the lock of every journal
// whose run has ended (kill -9 included: the kernel drops the lock with the process) and removes
// the files still entered there that are the very files the run created; a journal whose lock is
// held belongs to a live run and is left alone, so concurrent runs never clean up for each other.
// Any thread may call Create and Clear.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/SettingsStore.h"
#include "posix/UniqueFd.h"

namespace lumora {

class PartJournal {
public:
    // A new journal in `folder` (made 0700 when missing). When it cannot be made (a read-only
    // data folder), the run goes on without one: its temporaries are written and removed as
    // always, and only a kill would leave them for the user.
    explicit PartJournal(const std::string& folder = DefaultFolder());
    // Removes the journal file when every entry was cleared; otherwise leaves it (unlocked) for
    // a later run to finish.
    ~PartJournal();
    PartJournal(const PartJournal&) = delete;
    PartJournal& operator=(const PartJournal&) = delete;

    // The data folder's "part-journals" folder.
    static std::string DefaultFolder() { return SettingsStore::Folder() + "/part-journals"; }

    // A new temporary beside `target` (target + "." + 8 random hex digits + ".part"), created
    // exclusively (never through a link, never over an existing file), mode 0666 less the umask,
    // and entered in the journal. Returns a descriptor open for writing; `path` receives the
    // temporary's name. Throws std::system_error naming the target: the temporary's name means
    // nothing to the user.
    UniqueFd Create(const std::string& target, std::string& path);
    // The temporary at `path` was placed or removed: it is no longer the journal's.
    void Clear(const std::string& path);

    // Removes the temporaries entered in the journals of runs that have ended, each only when
    // the same file (device and inode, a regular file of this user) still stands at its name,
    // and the journals it settled. Returns how many temporaries went; a folder that cannot be
    // read removes nothing.
    static int32_t RemoveLeftovers(const std::string& folder = DefaultFolder());

private:
    void Append(const std::string& line);

    std::string path_;
    UniqueFd fd_;  // the journal, open for appending, holding its lock
    std::mutex lock_;
    int64_t open_ = 0;                 // entries not yet cleared, under lock_
    std::atomic<bool> unnamed_{true};  // the file system makes unnamed files (O_TMPFILE)
};

}  // namespace lumora
