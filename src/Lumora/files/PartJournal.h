// The record of the temporaries ("<target>.<8 hex digits>.part") that this user's runs write
// beside their targets, so that what a killed run left behind can be removed later and nothing
// else ever is: a file that merely looks like a temporary of ours (a user's "h.png.12345678.part")
// is never touched.
//
// Each run keeps its own journal file in the "part-journals" folder of the data folder, locked
// for as long as the run lives. A temporary is entered before it gets its name: with its device
// and inode where the file system makes unnamed files, else by its name and the time it was
// made (memory cards and FUSE mounts give a file another inode after a remount, so an inode
// entered there would never match again). A finished temporary is entered again with its size,
// time and target before it is put in place, and so is every stand-in name that holds an old
// file while it goes to the trash (SafeReplace), so a later run knows what each file is. Entries
// are cleared once placed or removed. So are the information file and the placeholder that a
// move into the trash makes. A later run takes the lock of every journal whose run has
// ended (kill -9 included: the kernel drops the lock with the process) and settles them
// together: an unfinished temporary that is still the very file the run made is removed; a
// finished one is the only copy of a picture and is put in place, never removed; a stand-in is
// removed while the old file still stands at its name, or once a placement of ours replaced
// that old file (which went to the trash first). Stand-ins of every journal are settled before
// any finished temporary is placed, so a stand-in left by a clean-up that was itself killed is
// never mistaken for the last copy. A journal whose lock is held belongs to a live
// run and is left alone, so concurrent runs never clean up for each other. Any thread may call
// Create, Finished, Holding, Trashed and Clear.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/SettingsStore.h"
#include "posix/UniqueFd.h"
#include "trash/Trash.h"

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
    // The temporary at `path` is complete: flushed to disk, then entered with its size and time
    // as the picture for `target`. From now on no clean-up removes it; it puts it in place, and
    // sends an old file at `target` to the trash only when `replaces` (else the picture gets a
    // free numbered name). Throws std::system_error naming the target when it cannot be flushed.
    void Finished(const std::string& path, const std::string& target, bool replaces);
    // A new stand-in name beside `target` for its old file `old` (as lstat saw it): entered
    // before anything is made at that name.
    std::string Holding(const std::string& target, const struct stat& old);
    // The old file of the finished temporary `path` is in the trash: a clean-up may put the
    // temporary over the target while the target is still that old file (`old`).
    void Trashed(const std::string& path, const struct stat& old);
    // The file at `path` was placed or removed: it is no longer the journal's.
    void Clear(const std::string& path);
    // The trash's log for the moves of this journal's placements (ShellOps::TrashLogScope): an
    // information file and an empty placeholder the trash makes are entered before they are
    // made, so that after a kill between them and the file's arrival a later run removes an
    // information file that describes nothing and the placeholder (never a file of the user's).
    // It may outlive the journal: from then on it enters nothing.
    std::shared_ptr<trash::TrashEntryLog> TrashLog() const;

    // The name of a new temporary or stand-in beside `target`: the target's name, a dot, the 8
    // hexadecimal digits `hex` and ".part". Where that would pass the 255 bytes a file name may
    // hold, the target's name in it is cut (never inside a character), so a temporary fits
    // whenever its target does; the journal, not the name, says which target it belongs to.
    static std::string TemporaryName(const std::string& target, const std::string& hex);

    // Puts a finished temporary of a dead run in place of `target`, whose file is not known to
    // be in the trash yet (SafeReplace::PlaceLeftover), entering what it makes in `journal`.
    using Placer = std::function<void(const std::string& temporary, const std::string& target,
                                      bool replaces, PartJournal& journal)>;

    // Settles the journals of runs that have ended: removes each unfinished temporary that is
    // still the file the run made (device and inode, or where entered by name, a regular file of
    // this user made after its entry) and each stand-in while the old file still stands at its
    // target; puts each finished temporary in place (over its own empty placeholder, or over the
    // old file once that is in the trash, else through `place`). A journal is removed once every
    // entry is settled; without `place` a finished temporary that needs it stays with its entry.
    // Returns how many temporaries were removed; a folder that cannot be read removes nothing.
    static int32_t RemoveLeftovers(const std::string& folder = DefaultFolder(),
                                   const Placer& place = {});

    // Tests stop a run between the steps of writing and placing a file; the hook gets the step's
    // name: "created", "finished" (entered as complete), "held" (a stand-in holds the old file),
    // "recycled" (the old file is in the trash, not yet entered as such), "trashed" (entered),
    // "placed" (the new file has the target's name),
    // each before the next step begins; inside the trash's move "trash-info" (its information
    // file stands) and "trash-placeholder" (an empty placeholder stands in its files/ folder).
    // Null (the default) does nothing.
    using StepHook = void (*)(const char* step);
    static void SetStepHook(StepHook hook);
    static void Step(const char* step);

private:
    class TrashEntries;
    void Append(const std::string& line);
    // Enters a name the trash is about to make: 'i' an information file describing `other`,
    // 'p' a placeholder that `other` is to replace.
    void EnterTrashName(char kind, const std::string& path, const std::string& other);

    std::string path_;
    UniqueFd fd_;  // the journal, open for appending, holding its lock
    std::mutex lock_;
    int64_t open_ = 0;                 // entries not yet cleared, under lock_
    std::atomic<bool> unnamed_{true};  // the file system makes unnamed files (O_TMPFILE)
    std::shared_ptr<TrashEntries> trashLog_;
};

}  // namespace lumora
