// The program's one door to the desktop for files: sending a file to the trash (the delete
// command's way and the guarded way used before a file is replaced) and bringing one back for
// undo, the folder picker and the save dialog (Dialogs.h), showing a file in the file manager and
// the desktop's "open with" chooser. Stateless, but for the list of requests to the file manager
// and the portal that are still out.
//
// Both ways use the same trash mover, which never deletes anything for good: a file that no
// trash on its file system can take (a network share, a read-only disk) stays where it is and
// the answer is false.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/UtcTime.h"
#include "trash/Trash.h"

namespace lumora {

class ShellOps {
public:
    // The X11 window asking (0 when unknown): the portal's dialogs open over it. The trash shows
    // no dialogs and does not use it.
    using Owner = unsigned long;

    // Sends one file to the trash; true when it went and nothing is left at `path`. The delete
    // command notes UtcTime::Now() just before, for a later Restore.
    static bool Recycle(Owner owner, const std::string& path);

    // Sends one file to the trash under a RecycleGuard, on a thread of its own ("Lumora
    // recycle"), waiting at most 30 s; true only when the recycle finished, nothing was refused
    // and nothing is left at `path`. After the wait the call is abandoned (its guard refuses
    // everything from then on) and the answer is false; the thread finishes by itself.
    // `original` (a name beside `path`; empty: `path`) is the name the trash records, for a file
    // held under a stand-in name while a new file already took its own.
    static bool RecycleOnly(const std::string& path, const std::string& original = {});

    // Puts the newest trashed copy of `path` back: nothing on success, else the message for the
    // user. Entries deleted more than 10 s before `deletedSince` are passed over.
    static std::optional<std::string> Restore(const std::string& path, UtcTime deletedSince);

    // The folder picker; the chosen folder, nothing when cancelled or when no dialog can be
    // shown. Both dialogs return only when the user is done (or a portal's call gave up): a
    // window asks for them on the pool.
    static std::optional<std::string> PickFolder(Owner owner, const std::string& title,
                                                 const std::string& start = {});
    // The save dialog, asking before it replaces a file. `filter` is the NUL-separated list of
    // description and pattern pairs; `defaultExtension` is added to a name typed without one.
    static std::optional<std::string> SaveFile(Owner owner, const std::string& suggestedName,
                                               std::string_view filter,
                                               const std::string& defaultExtension);
    // What a request to the desktop came to, handed over exactly once: nothing when it was done,
    // else the sentence for the user. Called on the caller's thread when the answer is known at
    // once, else later on a thread of the pool or the one that waited for a tool, so it must
    // only hand the answer on (a window posts it to itself).
    using Outcome = std::function<void(std::optional<std::string> failure)>;

    // Reveal and OpenWith return at once: their D-Bus calls wait for a peer that may take its
    // time or never answer (a portal still starting, a hung file manager), so each runs on a
    // thread of its own and ends in `done`; none waits for another, and one that repeats a
    // request still out (same verb, same file) joins it and hears its answer.
    //
    // Shows the file selected in the file manager (FileManager1), else opens its folder with
    // xdg-open. A started xdg-open is done only when it exits with 0; any other end is told
    // with XdgOpenFailure("Could not show the file in its folder", code). A file manager that
    // keeps silent gets the whole wait (25 s) before xdg-open is started, so a slow one never
    // shows the folder twice. Without xdg-open: kNoFileManager, kFileManagerRefused when one
    // answered with an error, or kFileManagerSilent (after 5 s) when one did not answer.
    static void Reveal(const std::string& path, Outcome done);
    // Opens a folder, file or web address with xdg-open and waits for it in the background;
    // `failure` begins the sentence ("Could not open the folder"). Without xdg-open the sentence
    // is `failure` + ": xdg-open (xdg-utils) is not installed."
    static void XdgOpen(const std::string& target, const std::string& failure, Outcome done);
    // `failure` + ": " + why xdg-open ended with `exitCode` (-1: by a signal) + "."; its codes
    // are 1 a bad request, 2 a missing file, 3 no program for it, 4 the program failed.
    static std::string XdgOpenFailure(const std::string& failure, int exitCode);
    // The desktop's "open with" chooser for the file (the portal's OpenURI with "ask"), over the
    // X11 window `owner`. Nothing when the portal took it; otherwise the sentence that says what
    // went wrong: no portal (kNoChooser), a silent one (kChooserSilent, after 5 s; an answer
    // that comes later still counts and is not asked for twice), a refusal
    // (kChooserRefused), a file that cannot be read (kUnreadable).
    static void OpenWith(Owner owner, const std::string& path, Outcome done);
    static constexpr const char* kNoFileManager =
        "No file manager answers, and xdg-open (xdg-utils) is missing.";
    static constexpr const char* kFileManagerRefused =
        "The file manager refused to show the file, and xdg-open (xdg-utils) is missing.";
    static constexpr const char* kFileManagerSilent =
        "The file manager did not answer, and xdg-open (xdg-utils) is missing.";
    static constexpr const char* kNoChooser =
        "Open with needs xdg-desktop-portal, which is not running.";
    static constexpr const char* kChooserSilent =
        "The desktop portal did not answer. Try again in a moment.";
    static constexpr const char* kChooserRefused =
        "The desktop portal could not offer programs for this file.";
    static constexpr const char* kUnreadable = "The file could not be read to hand it on.";

    // While one lives, RecycleOnly calls made on this thread tell `log` (may be null) of the
    // names the trash makes on the way (trash::TrashEntryLog), from the recycle thread.
    class TrashLogScope {
    public:
        explicit TrashLogScope(std::shared_ptr<trash::TrashEntryLog> log);
        ~TrashLogScope();
        TrashLogScope(const TrashLogScope&) = delete;
        TrashLogScope& operator=(const TrashLogScope&) = delete;

    private:
        std::shared_ptr<trash::TrashEntryLog> before_;
    };

    // RecycleOnly with another wait, for tests.
    static bool RecycleOnlyWithin(const std::string& path, std::chrono::milliseconds wait,
                                  const std::string& original = {});
};

}  // namespace lumora
