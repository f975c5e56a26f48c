// Change notification for folders on inotify: the stand-in for a per-folder change watcher.
//
// Offers: FolderEvents (one inotify descriptor, one reader thread, any number of folder
// subscriptions), FolderEvents::Process() (the one instance the program shares), Subscribe and
// Unsubscribe.
//
// What counts as a change: files created, deleted, moved in or out, written, or given new
// attributes (a folder's own children that are folders are ignored: IN_ISDIR), the watched
// folder itself deleted or moved away, and a queue overflow, which reaches every subscriber
// because the lost events could have been anyone's. Callbacks run on the reader thread, one at
// a time, so they must be short (arm a timer, set a flag).
//
// Watches are counted per inode: two subscriptions of one folder share one inotify watch, which
// goes when the last of them does.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace lumora {

class FolderEvents {
public:
    using Callback = std::function<void()>;

    // Opens the inotify descriptor and starts the reader thread on first Subscribe.
    FolderEvents();
    // Stops the reader thread (through its eventfd) and closes both descriptors. Subscriptions
    // still open are dropped without further calls.
    ~FolderEvents();
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // The process's instance, never destroyed: subscribers may still be disposed while static
    // objects are torn down at exit.
    static FolderEvents& Process();

    // Watches `folder` (not its subfolders). Returns the subscription's id, or 0 when the folder
    // cannot be watched (missing, not a folder, no permission, out of watches); no error.
    uint64_t Subscribe(const std::string& folder, Callback callback);
    // Ends a subscription; unknown ids and 0 are ignored. Once it returns, its callback is not
    // running and never runs again, unless Unsubscribe was called from that callback itself.
    void Unsubscribe(uint64_t id);

    // Open subscriptions and distinct inotify watches (for tests).
    size_t Subscriptions() const;
    size_t Watches() const;

private:
    struct Subscription {
        int Wd = -1;  // -1 once the kernel dropped the watch (folder deleted)
        std::shared_ptr<const Callback> Run;
    };

    bool StartLocked();
    void ReaderLoop();
    void Dispatch(const uint8_t* data, size_t length);
    void ReleaseWatchLocked(int wd);

    mutable std::mutex mutex_;
    std::condition_variable idle_;  // signalled when a callback returns
    int inotify_ = -1;
    int wake_ = -1;  // eventfd: wakes the reader to stop
    bool failed_ = false;
    std::thread reader_;
    uint64_t nextId_ = 1;
    uint64_t running_ = 0;  // id whose callback runs now, 0 for none
    std::unordered_map<uint64_t, Subscription> subs_;
    std::unordered_map<int, int> watchCount_;  // wd -> subscriptions using it
};

}  // namespace lumora
