#include "watch/FolderEvents.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace lumora {

namespace {

// Names, attributes, size and last write of the folder's entries, and the folder's own end.
// IN_ONLYDIR makes a watch on a file fail instead of watching the wrong thing.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                           IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The events that concern the watched folder itself: they count even though the kernel marks
// the folder's own events with IN_ISDIR.
constexpr uint32_t kSelf = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// The same size a folder watcher's internal buffer has on the other platforms.
constexpr size_t kBufferBytes = 65536;

}  // namespace

FolderEvents::FolderEvents() = default;

FolderEvents::~FolderEvents() {
    if (reader_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(wake_, &one, sizeof one);
        if (reader_.get_id() == std::this_thread::get_id())
            reader_.detach();
        else
            reader_.join();
    }
    if (inotify_ >= 0) ::close(inotify_);
    if (wake_ >= 0) ::close(wake_);
}

FolderEvents& FolderEvents::Process() {
    static FolderEvents* instance = new FolderEvents();
    return *instance;
}

bool FolderEvents::StartLocked() {
    if (inotify_ >= 0) return true;
    if (failed_) return false;
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotify_ < 0 || wake_ < 0) {
        // Out of inotify instances or descriptors: every watcher is inactive, which is allowed.
        if (inotify_ >= 0) ::close(inotify_);
        if (wake_ >= 0) ::close(wake_);
        inotify_ = wake_ = -1;
        failed_ = true;
        return false;
    }
    reader_ = std::thread([this] { ReaderLoop(); });
    return true;
}

uint64_t FolderEvents::Subscribe(const std::string& folder, Callback callback) {
    if (folder.empty() || !callback) return 0;
    std::lock_guard lock(mutex_);
    if (!StartLocked()) return 0;
    const int wd = ::inotify_add_watch(inotify_, folder.c_str(), kMask);
    if (wd < 0) return 0;
    const uint64_t id = nextId_++;
    subs_[id] = Subscription{wd, std::make_shared<const Callback>(std::move(callback))};
    ++watchCount_[wd];
    return id;
}

void FolderEvents::ReleaseWatchLocked(int wd) {
    auto it = watchCount_.find(wd);
    if (it == watchCount_.end()) return;
    if (--it->second > 0) return;
    watchCount_.erase(it);
    ::inotify_rm_watch(inotify_, wd);
}

void FolderEvents::Unsubscribe(uint64_t id) {
    std::unique_lock lock(mutex_);
    auto it = subs_.find(id);
    if (it == subs_.end()) return;
    const int wd = it->second.Wd;
    subs_.erase(it);
    if (wd >= 0) ReleaseWatchLocked(wd);
    // From its own callback the wait would never end; the caller knows it is inside it.
    if (std::this_thread::get_id() != reader_.get_id())
        idle_.wait(lock, [&] { return running_ != id; });
}

size_t FolderEvents::Subscriptions() const {
    std::lock_guard lock(mutex_);
    return subs_.size();
}

size_t FolderEvents::Watches() const {
    std::lock_guard lock(mutex_);
    return watchCount_.size();
}

void FolderEvents::ReaderLoop() {
    // On this thread's own stack: a thread_local would put 64 KiB into every thread's start.
    alignas(inotify_event) uint8_t buffer[kBufferBytes];
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents & (POLLERR | POLLNVAL)) return;
            continue;
        }
        const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        Dispatch(buffer, static_cast<size_t>(n));
    }
}

void FolderEvents::Dispatch(const uint8_t* data, size_t length) {
    // One call per subscription per read, however many of its events the read held: the
    // subscribers debounce anyway.
    std::unordered_set<int> touched;
    std::vector<int> dropped;
    bool overflow = false;
    std::vector<std::pair<uint64_t, std::shared_ptr<const Callback>>> due;
    {
        std::lock_guard lock(mutex_);
        size_t at = 0;
        while (at + sizeof(inotify_event) <= length) {
            inotify_event e;
            std::memcpy(&e, data + at, sizeof e);
            at += sizeof(inotify_event) + e.len;
            if (e.mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            if ((e.mask & IN_ISDIR) && !(e.mask & kSelf)) continue;
            if (e.mask & IN_IGNORED) {
                // The kernel dropped the watch (folder deleted or unmounted, or our own
                // rm_watch, whose count is gone already): only subscriptions that still name
                // it hear of it, and it is never removed a second time.
                if (watchCount_.erase(e.wd) == 0) continue;
                dropped.push_back(e.wd);
            }
            touched.insert(e.wd);
        }
        for (const auto& [id, sub] : subs_)
            if (overflow || (sub.Wd >= 0 && touched.count(sub.Wd))) due.emplace_back(id, sub.Run);
        for (int wd : dropped)
            for (auto& [id, sub] : subs_)
                if (sub.Wd == wd) sub.Wd = -1;
    }
    for (const auto& [id, run] : due) {
        {
            std::lock_guard lock(mutex_);
            if (!subs_.count(id)) continue;  // unsubscribed meanwhile
            running_ = id;
        }
        try {
            (*run)();
        } catch (...) {
            // A subscriber's failure must not end the reader that serves all the others.
        }
        {
            std::lock_guard lock(mutex_);
            running_ = 0;
        }
        idle_.notify_all();
    }
}

}  // namespace lumora
