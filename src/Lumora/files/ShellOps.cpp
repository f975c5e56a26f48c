#include "files/ShellOps.h"

#include <pthread.h>
#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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

bool GuardedRecycle(const std::string& path, const std::string& original,
                    RecycleGuard::Call& call) {
    trash::IFileOperationProgressSink* sink = call.Block();
    if (!sink) return false;
    return trash::MoveToTrash(path, sink, original).Status == trash::TrashStatus::Moved;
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
    std::thread worker([call, state, path, original] {
        ::pthread_setname_np(::pthread_self(), "Lumora recycle");
        bool ok = false;
        try {
            ok = GuardedRecycle(path, original, *call);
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

// The desktop requests that wait for a peer, run on the pool one after another: they share one
// bus connection anyway (a second would only queue behind the first), and a silent peer then
// holds one pool thread for its wait, not one per key press.
class DesktopRequests {
public:
    static void Post(std::function<void()> request) {
        DesktopRequests& q = Instance();
        {
            std::lock_guard lock(q.lock_);
            q.waiting_.push_back(std::move(request));
            if (q.running_) return;
            q.running_ = true;
        }
        try {
            Background::Run([] { Instance().Drain(); }, [](const std::string&) {}, [] {});
        } catch (...) {
            // No pool to run on: nothing may wait for a drain that never comes.
            std::lock_guard lock(q.lock_);
            q.running_ = false;
            q.waiting_.clear();
            throw;
        }
    }

private:
    static DesktopRequests& Instance() {
        // Never destroyed: a drain may still run while the process exits.
        static auto* requests = new DesktopRequests();
        return *requests;
    }

    void Drain() {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(lock_);
                if (waiting_.empty()) {
                    running_ = false;
                    return;
                }
                next = std::move(waiting_.front());
                waiting_.pop_front();
            }
            try {
                next();
            } catch (...) {
                // Each request tells its own end; one that threw must not stop the others.
            }
        }
    }

    std::mutex lock_;
    std::deque<std::function<void()>> waiting_;
    bool running_ = false;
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
    DesktopRequests::Post([full, done] {
        const portal::Delivery shown =
            Deliver([&] { return portal::ShowItems({x11clip::FileUri(full.string())}); });
        if (shown == portal::Delivery::Taken) return Tell(done, std::nullopt);
        // A file manager that refused or kept silent may still be busy starting: xdg-open
        // usually reaches one by another way.
        std::filesystem::path folder = full.has_filename() ? full.parent_path() : full;
        if (folder.empty()) folder = "/";
        if (StartXdgOpen(folder.string(), "Could not show the file in its folder", done)) return;
        Tell(done,
             std::string(shown == portal::Delivery::Silent ? kFileManagerSilent : kNoFileManager));
    });
}

void ShellOps::XdgOpen(const std::string& target, const std::string& failure, Outcome done) {
    if (!StartXdgOpen(target, failure, done))
        Tell(done, failure + ": xdg-open (xdg-utils) is not installed.");
}

void ShellOps::OpenWith(Owner owner, const std::string& path, Outcome done) {
    if (path.empty()) return Tell(done, std::nullopt);
    DesktopRequests::Post([parent = portal::ParentOf(owner), path, done] {
        switch (Deliver([&] { return portal::OpenFile(parent, path); })) {
            case portal::Delivery::Taken:
                return Tell(done, std::nullopt);
            case portal::Delivery::Silent:
                return Tell(done, std::string(kChooserSilent));
            case portal::Delivery::Refused:
                return Tell(done, std::string(kChooserRefused));
            case portal::Delivery::Unreadable:
                return Tell(done, std::string(kUnreadable));
            case portal::Delivery::Missing:
                break;
        }
        Tell(done, std::string(kNoChooser));
    });
}

}  // namespace lumora
