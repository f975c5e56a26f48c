// The program's one door to the trash: sending a file there (the delete command's way and the
// guarded way used before a file is replaced) and bringing one back for undo. Stateless.
//
// Both ways use the same trash mover, which never deletes anything for good: a file that no
// trash on its file system can take (a network share, a read-only disk) stays where it is and
// the answer is false.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/UtcTime.h"

namespace lumora {

class ShellOps {
public:
    // The window asking; the trash shows no dialogs, so it is not used.
    using Owner = unsigned long;

    // Sends one file to the trash; true when it went and nothing is left at `path`. The delete
    // command notes UtcTime::Now() just before, for a later Restore.
    static bool Recycle(Owner owner, const std::string& path);

    // Sends one file to the trash under a RecycleGuard, on a thread of its own ("Lumora
    // recycle"), waiting at most 30 s; true only when the recycle finished, nothing was refused
    // and nothing is left at `path`. After the wait the call is abandoned (its guard refuses
    // everything from then on) and the answer is false; the thread finishes by itself.
    static bool RecycleOnly(const std::string& path);

    // Puts the newest trashed copy of `path` back: nothing on success, else the message for the
    // user. Entries deleted more than 10 s before `deletedSince` are passed over.
    static std::optional<std::string> Restore(const std::string& path, UtcTime deletedSince);

    // RecycleOnly with another wait, for tests.
    static bool RecycleOnlyWithin(const std::string& path, std::chrono::milliseconds wait);
};

}  // namespace lumora
