// The program's one producer of thumbnails: background workers decode the paths that the
// windows currently want, in the order they want them, into a byte-budgeted cache every window
// reads. Each window states its whole wish at once (`Want`); the queue is rebuilt from the
// wishes each time, so the newest asker's paths come first and paths nobody wants any more are
// never decoded. A path that fails is remembered and not tried again until `Forget`.
//
// Threads: `Want`, `Withdraw`, `Failed`, `FailedCount` and `Forget` are for the UI thread (any
// thread is safe); decode and wake run on the workers. The workers run five nice steps below
// their creator, so below the UI thread and the pool, and carry the names "Lumora thumbs N" (the
// kernel keeps 15 bytes of a thread name). Lock order: the store's lock, then the cache's; the
// cache has no eviction callback, so nothing calls back into the store under either.
//
// Paths compare exactly (with case): "A.png" and "a.png" are two files on Linux, and a failure
// or a thumbnail of one must never stand for the other.
#pragma once

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "browse/BoundedLruCache.h"
#include "image/DecodedImage.h"

namespace lumora {

// What the thumbnail workers' decodes may hold at once: each decode first takes its size (at
// most the whole budget) and gives it back when done, so a picture larger than the budget
// decodes alone. Waiting decodes go in the order they came. No sizer: no limit.
struct ThumbnailWorkingMemory {
    // The bytes decoding a path needs while it runs (the whole picture and the file, for a
    // format without a reduced decode), or 0 when that cannot be told. Called on a worker.
    using Sizer = std::function<int64_t(const std::string& path)>;
    Sizer Size;
    int64_t BudgetBytes = 0;
};

class ThumbnailStore {
public:
    // path -> thumbnail; throws anything on failure (every throw marks the path failed).
    using Decoder = std::function<DecodedImage(const std::string& path)>;
    // Called on a worker after every path finished or failed; should only post a message.
    using Waker = std::function<void()>;
    using ThumbnailCache = BoundedLruCache<std::string, DecodedImagePtr>;

    using Sizer = ThumbnailWorkingMemory::Sizer;
    using WorkingMemory = ThumbnailWorkingMemory;

    // Starts `workers` threads at once (none for 0 or less). A negative budget is
    // std::out_of_range naming "budgetBytes"; a failed limit below 1 counts as 1.
    ThumbnailStore(Decoder decode, Waker wake, int32_t workers, int64_t budgetBytes,
                   int32_t failedLimit, WorkingMemory working = {});
    // Disposes and joins the workers; each first ends the decode it is in.
    ~ThumbnailStore();
    ThumbnailStore(const ThumbnailStore&) = delete;
    ThumbnailStore& operator=(const ThumbnailStore&) = delete;

    // Replaces the owner's wish and requeues with its paths first; wakes one worker per path
    // that was not queued before. Duplicates in `paths` are decoded once. The store keeps the
    // list itself and reads it again at later requeues: the caller hands over a new list each
    // time and never changes one it handed over (a null list is an empty wish).
    using WishList = std::shared_ptr<const std::vector<std::string>>;
    void Want(const void* owner, WishList paths);
    void Want(const void* owner, std::vector<std::string> paths);
    // Braced lists ({} or {"a", "b"}) would fit both forms above; this one takes them.
    void Want(const void* owner, std::initializer_list<std::string> paths) {
        Want(owner, std::vector<std::string>(paths));
    }
    // Drops the owner's wish (when it has one) and requeues the others' in their order.
    void Withdraw(const void* owner);

    bool Failed(const std::string& path) const;
    int32_t FailedCount() const;
    // Removes the path's thumbnail and its failed mark; a later wish decodes it again. A decode
    // of it under way may have read the file as it was: its result is dropped, and the path
    // goes back to the front of the queue when a wish still holds it.
    void Forget(const std::string& path);

    // Finished thumbnails by path; read directly by the filmstrip and the grid.
    ThumbnailCache& Cache() { return cache_; }

    // Empties the queue and the cache and tells every worker to end once its current decode is
    // done; later wishes queue nothing. Does not wait: the destructor joins. Safe to repeat.
    void Dispose();

    static constexpr int32_t ThumbnailBox = 256;

private:
    // One wish per owner, kept in the order the owners first asked: the requeue walks "the
    // other owners" in that order.
    using Wish = std::pair<const void*, WishList>;

    int32_t RequeueLocked(const void* first);
    bool StillWantedLocked(const std::string& path) const;
    void WorkerLoop(int32_t index);
    // Takes `bytes` of the working budget, waiting for its turn; false when the store was
    // disposed meanwhile (nothing taken).
    bool TakeWorkingMemory(int64_t bytes);
    void GiveWorkingMemory(int64_t bytes);

    const Decoder decode_;
    const Waker wake_;
    const int32_t failedLimit_;
    const WorkingMemory working_;
    ThumbnailCache cache_;

    mutable std::mutex mutex_;
    std::vector<Wish> wishes_;
    std::deque<std::string> queue_;
    std::unordered_set<std::string> queued_;
    // Paths being decoded; true once Forget asked to drop the result.
    std::unordered_map<std::string, bool> inFlight_;
    std::unordered_set<std::string> failed_;
    bool disposed_ = false;
    // The working budget: bytes taken by decodes under way, and the turns of those waiting.
    int64_t workingInUse_ = 0;
    uint64_t nextTurn_ = 0;
    std::deque<uint64_t> turns_;
    std::condition_variable workingFreed_;

    // One permit per newly queued path; a worker that finds the queue empty (its path was
    // dropped from the wishes meanwhile) just waits again.
    std::counting_semaphore<INT32_MAX> signal_{0};
    std::vector<std::thread> workers_;
};

}  // namespace lumora
