#include "browse/ThumbnailStore.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>

namespace lumora {

namespace {

int64_t ThumbnailBytes(const DecodedImagePtr& image) {
    return image ? static_cast<int64_t>(image->Pixels().size()) : 0;
}

// Below the UI thread and the pool, so a large folder filling in never makes the window lag.
// Failing to lower it (a sandbox refusing setpriority) only costs that.
void LowerThisThread(int32_t index) {
    // Five steps below the thread that made the store (a new thread starts at its creator's
    // nice value), so a program started under `nice` keeps the workers below it as well;
    // lowering one's own priority needs no privilege.
    const id_t self = static_cast<id_t>(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, self);
    if (errno == 0) setpriority(PRIO_PROCESS, self, std::min(current + 5, 19));
    // The kernel keeps 15 bytes of a name and refuses longer ones outright.
    std::string name = "Lumora thumbs " + std::to_string(index);
    if (name.size() > 15) name.resize(15);
    pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace

ThumbnailStore::ThumbnailStore(Decoder decode, Waker wake, int32_t workers, int64_t budgetBytes,
                               int32_t failedLimit, WorkingMemory working)
    : decode_(std::move(decode)),
      wake_(std::move(wake)),
      failedLimit_(std::max(failedLimit, 1)),
      working_(std::move(working)),
      cache_(budgetBytes < 0
                 ? throw std::out_of_range("budgetBytes: The thumbnail budget cannot be negative.")
                 : budgetBytes,
             ThumbnailBytes) {
    if (!decode_) throw std::invalid_argument("decode: A thumbnail decoder is required.");
    try {
        for (int32_t i = 0; i < workers; ++i)
            workers_.emplace_back([this, i] { WorkerLoop(i); });
    } catch (...) {
        // A thread that could not start must not leave the started ones running on a store
        // that is never built.
        Dispose();
        for (auto& t : workers_)
            t.join();
        throw;
    }
}

ThumbnailStore::~ThumbnailStore() {
    Dispose();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
}

void ThumbnailStore::Want(const void* owner, std::vector<std::string> paths) {
    Want(owner, std::make_shared<const std::vector<std::string>>(std::move(paths)));
}

void ThumbnailStore::Want(const void* owner, WishList paths) {
    if (!paths) paths = std::make_shared<const std::vector<std::string>>();
    int32_t fresh = 0;
    {
        std::lock_guard lock(mutex_);
        if (disposed_) return;
        auto it = std::find_if(wishes_.begin(), wishes_.end(),
                               [owner](const Wish& w) { return w.first == owner; });
        if (it != wishes_.end())
            it->second = std::move(paths);
        else
            wishes_.emplace_back(owner, std::move(paths));
        fresh = RequeueLocked(owner);
    }
    if (fresh > 0) signal_.release(fresh);
}

void ThumbnailStore::Withdraw(const void* owner) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(wishes_.begin(), wishes_.end(),
                           [owner](const Wish& w) { return w.first == owner; });
    if (it != wishes_.end()) wishes_.erase(it);
    if (disposed_) return;
    // Nothing new can be queued by dropping a wish, so no worker needs waking.
    RequeueLocked(nullptr);
}

int32_t ThumbnailStore::RequeueLocked(const void* first) {
    std::unordered_set<std::string> before;
    before.swap(queued_);
    queue_.clear();
    int32_t fresh = 0;
    DecodedImagePtr held;
    auto take = [&](const std::string& path) {
        if (queued_.count(path) || failed_.count(path) || inFlight_.count(path)) return;
        // The lookup also makes a still-wanted thumbnail the most recent, so the cache evicts
        // what nobody shows any more first.
        if (cache_.TryGet(path, held)) return;
        queue_.push_back(path);
        queued_.insert(path);
        // The count becomes semaphore permits; it cannot pass INT32_MAX since the queue holds
        // each path once and a vector of that many strings does not fit in memory first.
        if (!before.count(path)) ++fresh;
    };
    auto wish = std::find_if(wishes_.begin(), wishes_.end(),
                             [first](const Wish& w) { return first && w.first == first; });
    if (wish != wishes_.end())
        for (const auto& p : *wish->second)
            take(p);
    for (auto it = wishes_.begin(); it != wishes_.end(); ++it)
        if (it != wish)
            for (const auto& p : *it->second)
                take(p);
    return fresh;
}

bool ThumbnailStore::StillWantedLocked(const std::string& path) const {
    for (const auto& [owner, paths] : wishes_)
        if (std::find(paths->begin(), paths->end(), path) != paths->end()) return true;
    return false;
}

bool ThumbnailStore::Failed(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return failed_.count(path) != 0;
}

int32_t ThumbnailStore::FailedCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(failed_.size());
}

void ThumbnailStore::Forget(const std::string& path) {
    // All under the store's lock: a worker stores its result under the same lock, so the old
    // file's thumbnail cannot land between the removal and the drop mark.
    std::lock_guard lock(mutex_);
    cache_.Remove(path);
    failed_.erase(path);
    auto it = inFlight_.find(path);
    if (it != inFlight_.end()) it->second = true;
}

void ThumbnailStore::Dispose() {
    size_t workers = 0;
    {
        std::lock_guard lock(mutex_);
        if (disposed_) return;
        disposed_ = true;
        queue_.clear();
        queued_.clear();
        workers = workers_.size();
    }
    signal_.release(static_cast<ptrdiff_t>(workers));
    workingFreed_.notify_all();
    cache_.Clear();
}

bool ThumbnailStore::TakeWorkingMemory(int64_t bytes) {
    std::unique_lock lock(mutex_);
    const uint64_t turn = nextTurn_++;
    turns_.push_back(turn);
    // In turn order: a large decode waiting for the budget to empty is not overtaken for ever
    // by small ones that would still fit.
    workingFreed_.wait(lock, [&] {
        return disposed_ ||
               (turns_.front() == turn && workingInUse_ + bytes <= working_.BudgetBytes);
    });
    turns_.erase(std::find(turns_.begin(), turns_.end(), turn));
    if (disposed_) {
        workingFreed_.notify_all();
        return false;
    }
    workingInUse_ += bytes;
    // The next in turn may fit beside this one.
    workingFreed_.notify_all();
    return true;
}

void ThumbnailStore::GiveWorkingMemory(int64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        workingInUse_ -= bytes;
    }
    workingFreed_.notify_all();
}

void ThumbnailStore::WorkerLoop(int32_t index) {
    LowerThisThread(index);
    for (;;) {
        signal_.acquire();
        std::string path;
        {
            std::lock_guard lock(mutex_);
            if (disposed_) return;
            if (queue_.empty()) continue;
            path = std::move(queue_.front());
            queue_.pop_front();
            queued_.erase(path);
            inFlight_.emplace(path, false);
        }

        // The bytes this decode holds of the working budget: its size, at most the whole
        // budget (a larger picture then decodes alone). A sizer that fails counts as 0.
        int64_t claim = 0;
        if (working_.Size) {
            try {
                claim = std::clamp<int64_t>(working_.Size(path), 0,
                                            std::max<int64_t>(working_.BudgetBytes, 0));
            } catch (...) {
                claim = 0;
            }
            if (!TakeWorkingMemory(claim)) {
                std::lock_guard lock(mutex_);
                inFlight_.erase(path);
                return;
            }
        }

        DecodedImagePtr thumbnail;
        bool failed = false;
        bool requeued = false;
        try {
            thumbnail = std::make_shared<const DecodedImage>(decode_(path));
        } catch (...) {
            // Anything a decoder throws, std or not, out of memory included, fails this path
            // only: a worker never ends on a bad file, and a path that ran out of memory once
            // is not retried by every later wish.
            failed = true;
        }
        if (working_.Size) GiveWorkingMemory(claim);

        {
            std::lock_guard lock(mutex_);
            auto it = inFlight_.find(path);
            const bool dropped = it != inFlight_.end() && it->second;
            if (it != inFlight_.end()) inFlight_.erase(it);
            if (!dropped && !disposed_) {
                if (failed) {
                    if (static_cast<int32_t>(failed_.size()) >= failedLimit_) failed_.clear();
                    failed_.insert(path);
                } else {
                    cache_.Set(path, std::move(thumbnail));
                }
            } else if (dropped && !disposed_ && StillWantedLocked(path) && !queued_.count(path)) {
                // The file changed while it was read: a window that still shows it gets the
                // new picture without having to ask again. It was first in line, so it goes
                // back to the front.
                queue_.push_front(path);
                queued_.insert(path);
                requeued = true;
            }
        }
        if (requeued) signal_.release();
        thumbnail.reset();

        if (wake_) {
            try {
                wake_();
            } catch (...) {
                // The waker only posts messages; its failure must not end the worker.
            }
        }
    }
}

}  // namespace lumora
