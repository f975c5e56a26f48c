// Tells its owner, once per burst, that something in a folder changed: every notification
// (re)starts a one-shot timer of 200 ms, and its expiry raises Changed. A burst of changes closer
// together than that gives one Changed, 200 ms after its last change.
//
// Notifications come from the process's inotify reader (platform/watch); Changed is raised on
// the one timer thread that serves every watcher, outside any lock, so handlers take their own.
// A folder that cannot be watched (missing, not a folder, no permission, out of watches) gives
// an inactive watcher that never raises Changed; that is not an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumora {

class FolderWatcher {
public:
    using Handler = std::function<void()>;
    static constexpr std::chrono::milliseconds DefaultDelay{200};

    // Starts watching; never fails. `delay` is the debounce (tests shorten it).
    explicit FolderWatcher(const std::string& folder,
                           std::chrono::milliseconds delay = DefaultDelay);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Adds a handler of Changed. Handlers run on the timer thread; one that throws is dropped
    // for that call only and does not stop the watcher. Add handlers before changes matter:
    // adding is safe at any time, but a Changed already under way may not see a new handler.
    void Changed(Handler handler);

    // True while the folder is watched and Dispose has not been called.
    bool Active() const;

    // Stops watching and the timer. Once it returns no Changed is running or will run (unless
    // it was called from a Changed handler, which then finishes on its own). A second call does
    // nothing. Since it waits for a running handler, never call it while holding a lock that a
    // handler takes.
    void Dispose();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lumora
