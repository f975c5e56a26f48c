#include "files/ShellOps.h"

#include <pthread.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/Background.h"
#include "files/Dialogs.h"
#include "files/RecycleGuard.h"
#include "portal/Portal.h"
#include "process/Spawn.h"
#include "trash/Trash.h"
#include "x11clip/UriList.h"

namespace lumora {

namespace {

constexpr auto kRecycleWait = std::chrono::seconds(30);

// Anything at the path, a dangling link included. A path that cannot be asked about counts as
// still there: "gone" must never be said of a file we could not see go.
bool StillThere(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

// What the recycle thread and its caller share; whichever ends last frees it.
struct RecycleState {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool ok = false;
};

// The log of the trash moves started on this thread (TrashLogScope).
thread_local std::shared_ptr<trash::TrashEntryLog> t_trashLog;

bool GuardedRecycle(const std::string& path, const std::string& original, RecycleGuard::Call& call,
                    trash::TrashEntryLog* log) {
    trash::IFileOperationProgressSink* sink = call.Block();
    if (!sink) return false;
    return trash::MoveToTrash(path, sink, original, log).Status == trash::TrashStatus::Moved;
}

}  // namespace

bool ShellOps::Recycle(Owner, const std::string& path) {
    if (path.empty()) return false;
    const trash::TrashOutcome outcome = trash::MoveToTrash(path, nullptr);
    return outcome.Status == trash::TrashStatus::Moved && !StillThere(path);
}

bool ShellOps::RecycleOnly(const std::string& path, const std::string& original) {
    return RecycleOnlyWithin(path, kRecycleWait, original);
}

bool ShellOps::RecycleOnlyWithin(const std::string& path, std::chrono::milliseconds wait,
                                 const std::string& original) {
    if (path.empty()) return false;
    auto call = std::make_shared<RecycleGuard::Call>();
    auto state = std::make_shared<RecycleState>();
    // The thread shares the log: it may outlive this call after a time-out.
    std::thread worker([call, state, path, original, log = t_trashLog] {
        ::pthread_setname_np(::pthread_self(), "Lumora recycle");
        bool ok = false;
        try {
            ok = GuardedRecycle(path, original, *call, log.get());
        } catch (...) {
            ok = false;
        }
        call->Free();
        {
            std::lock_guard lock(state->lock);
            state->finished = true;
            state->ok = ok;
        }
        state->done.notify_all();
    });
    worker.detach();

    bool finished = false;
    bool ok = false;
    {
        std::unique_lock lock(state->lock);
        finished = state->done.wait_for(lock, wait, [&] { return state->finished; });
        ok = state->ok;
    }
    if (!finished) {
        call->Abandon();
        return false;
    }
    return ok && !StillThere(path);
}

ShellOps::TrashLogScope::TrashLogScope(std::shared_ptr<trash::TrashEntryLog> log)
    : before_(std::exchange(t_trashLog, std::move(log))) {}

ShellOps::TrashLogScope::~TrashLogScope() {
    t_trashLog = std::move(before_);
}

std::optional<std::string> ShellOps::Restore(const std::string& path, UtcTime deletedSince) {
    const int64_t sinceMs =
        (deletedSince.Ticks() - UtcTime::FromUnix(0).Ticks()) / UtcTime::kTicksPerMillisecond;
    const trash::RestoreOutcome r = trash::RestoreFromTrash(path, sinceMs);
    switch (r.Status) {
        case trash::RestoreStatus::Restored:
            return std::nullopt;
        case trash::RestoreStatus::NoTrash:
            return "The Trash could not be found. Open it to restore the file.";
        case trash::RestoreStatus::NotInTrash:
            return "That file is no longer in the Trash.";
        case trash::RestoreStatus::TargetExists:
            return "A file with that name is already there.";
        case trash::RestoreStatus::Failed:
            break;
    }
    return "Could not restore the file: " + std::generic_category().message(r.Error) + ".";
}

std::optional<std::string> ShellOps::PickFolder(Owner owner, const std::string& title,
                                                const std::string& start) {
    return Dialogs::PickFolder(owner, title, start).Path;
}

std::optional<std::string> ShellOps::SaveFile(Owner owner, const std::string& suggestedName,
                                              std::string_view filter,
                                              const std::string& defaultExtension) {
    return Dialogs::SaveFile(owner, suggestedName, filter, defaultExtension).Path;
}

namespace {

// Starts xdg-open on `target` and hands its end to `done`: nothing on 0, else the sentence.
// False, and `done` untouched, when it could not be started.
bool StartXdgOpen(const std::string& target, const std::string& failure,
                  const ShellOps::Outcome& done) {
    return process::Start({"xdg-open", target}, [failure, done](int exitCode) {
        if (!done) return;
        if (exitCode == 0)
            done(std::nullopt);
        else
            done(ShellOps::XdgOpenFailure(failure, exitCode));
    });
}

void Tell(const ShellOps::Outcome& done, std::optional<std::string> failure) {
    if (done) done(std::move(failure));
}

// The desktop requests that wait for a peer, each on a thread of its own, so that a silent
// file manager never holds an "open with" (or another file's request) behind its wait. A request
// that repeats one still out (the same verb on the same file: a key pressed again while the
// peer is slow) joins it instead of asking the peer twice, and hears the same answer.
class DesktopRequests {
public:
    // Tells every caller waiting on the request so far; the request may tell again later, to
    // callers that joined since. Callable from any thread.
    using Tell = std::function<void(std::optional<std::string>)>;
    // Runs `request(early, finish)`: `finish` ends the request (once, from any thread) and
    // tells the callers not told yet; `early` tells the callers so far and keeps it out.
    using Request = std::function<void(const Tell& early, const Tell& finish)>;

    static void Post(const std::string& key, ShellOps::Outcome done, Request request) {
        DesktopRequests& q = Instance();
        {
            std::lock_guard lock(q.lock_);
            auto out = q.out_.find(key);
            if (out != q.out_.end()) {
                out->second.push_back(std::move(done));
                return;
            }
            q.out_[key].push_back(std::move(done));
        }
        const Tell early = [key](std::optional<std::string> failure) {
            Instance().TellWaiting(key, failure, false);
        };
        const Tell finish = [key](std::optional<std::string> failure) {
            Instance().TellWaiting(key, failure, true);
        };
        try {
            std::thread([request = std::move(request), early, finish] {
                ::pthread_setname_np(::pthread_self(), "Lumora desktop");
                try {
                    request(early, finish);
                } catch (...) {
                    // Each request tells its own end; one that threw ends without a sentence.
                    finish(std::nullopt);
                }
            }).detach();
        } catch (...) {
            // No thread to run on: the request must not stay out for ever.
            std::lock_guard lock(q.lock_);
            q.out_.erase(key);
            throw;
        }
    }

private:
    static DesktopRequests& Instance() {
        // Never destroyed: a request may still end while the process exits.
        static auto* requests = new DesktopRequests();
        return *requests;
    }

    void TellWaiting(const std::string& key, const std::optional<std::string>& failure, bool last) {
        std::vector<ShellOps::Outcome> waiting;
        {
            std::lock_guard lock(lock_);
            auto out = out_.find(key);
            if (out == out_.end()) return;
            waiting.swap(out->second);
            if (last) out_.erase(out);
        }
        for (const ShellOps::Outcome& done : waiting)
            if (done) done(failure);
    }

    std::mutex lock_;
    std::map<std::string, std::vector<ShellOps::Outcome>> out_;  // by verb and file
};

// A D-Bus call that could not even start (libdbus missing) reads as no service at all.
portal::Delivery Deliver(const std::function<portal::Delivery()>& call) {
    try {
        return call();
    } catch (...) {
        return portal::Delivery::Missing;
    }
}

}  // namespace

std::string ShellOps::XdgOpenFailure(const std::string& failure, int exitCode) {
    std::string why;
    switch (exitCode) {
        case 1:
            why = "xdg-open did not understand the request";
            break;
        case 2:
            why = "it is not there any more";
            break;
        case 3:
            why = "xdg-open found no program on this desktop that opens it";
            break;
        case 4:
            why = "the program xdg-open started for it failed";
            break;
        case -1:
            why = "xdg-open was stopped before it finished";
            break;
        default:
            why = "xdg-open ended with code " + std::to_string(exitCode);
            break;
    }
    return failure + ": " + why + ".";
}

void ShellOps::Reveal(const std::string& path, Outcome done) {
    if (path.empty()) return Tell(done, std::nullopt);
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec) return Tell(done, std::nullopt);
    DesktopRequests::Post(
        "reveal " + full.string(), std::move(done),
        [full](const DesktopRequests::Tell& early, const DesktopRequests::Tell& finish) {
            // With xdg-open at hand a silent file manager gets the whole wait before xdg-open
            // opens the folder too: one that was only slow would otherwise show it twice.
            const bool xdgOpen = process::OnPath("xdg-open");
            const std::function<void()> onSilent = xdgOpen ? std::function<void()>() : [&early] {
                early(std::string(kFileManagerSilent));
            };
            const portal::Delivery shown = Deliver([&] {
                return portal::ShowItems({x11clip::FileUri(full.string())}, onSilent, xdgOpen);
            });
            if (shown == portal::Delivery::Taken) return finish(std::nullopt);
            std::filesystem::path folder = full.has_filename() ? full.parent_path() : full;
            if (folder.empty()) folder = "/";
            if (StartXdgOpen(folder.string(), "Could not show the file in its folder", finish))
                return;
            switch (shown) {
                case portal::Delivery::Silent:
                    return finish(std::string(kFileManagerSilent));
                case portal::Delivery::Refused:
                    return finish(std::string(kFileManagerRefused));
                default:
                    return finish(std::string(kNoFileManager));
            }
        });
}

void ShellOps::XdgOpen(const std::string& target, const std::string& failure, Outcome done) {
    if (!StartXdgOpen(target, failure, done))
        Tell(done, failure + ": xdg-open (xdg-utils) is not installed.");
}

void ShellOps::OpenWith(Owner owner, const std::string& path, Outcome done) {
    if (path.empty()) return Tell(done, std::nullopt);
    DesktopRequests::Post(
        "open-with " + path, std::move(done),
        [parent = portal::ParentOf(owner), path](const DesktopRequests::Tell& early,
                                                 const DesktopRequests::Tell& finish) {
            const auto onSilent = [&early] { early(std::string(kChooserSilent)); };
            switch (Deliver([&] { return portal::OpenFile(parent, path, onSilent); })) {
                case portal::Delivery::Taken:
                    return finish(std::nullopt);
                case portal::Delivery::Silent:
                    return finish(std::string(kChooserSilent));
                case portal::Delivery::Refused:
                    return finish(std::string(kChooserRefused));
                case portal::Delivery::Unreadable:
                    return finish(std::string(kUnreadable));
                case portal::Delivery::Missing:
                    break;
            }
            finish(std::string(kNoChooser));
        });
}

}  // namespace lumora
