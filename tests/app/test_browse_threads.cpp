// Code that browsing shares between threads: the cache from eight threads at once, the folder
// watcher's debounce (with a 20 ms delay), its Dispose against a running handler, and the
// process's inotify service with shared watches. Also built with ThreadSanitizer
// (test_browse_tsan, tests tsan.browse.*).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "BrowseTestFolder.h"
#include "browse/BoundedLruCache.h"
#include "browse/FolderWatcher.h"
#include "watch/FolderEvents.h"

using namespace lumora;
using namespace std::chrono_literals;
using lumora::testing::ScratchFolder;
using Clock = std::chrono::steady_clock;

namespace {

// Counts Changed calls and lets a test wait for them instead of sleeping.
struct ChangeCounter {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    std::vector<Clock::time_point> times;

    void Hit() {
        std::lock_guard lock(m);
        ++count;
        times.push_back(Clock::now());
        cv.notify_all();
    }
    // Waits until at least n calls arrived (false after `limit`).
    bool WaitFor(int n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, limit, [&] { return count >= n; });
    }
    int Count() {
        std::lock_guard lock(m);
        return count;
    }
};

}  // namespace

TEST(CacheThreads, EightThreadsKeepTheBudgetAndTheCount) {
    std::atomic<int64_t> evictions{0};
    BoundedLruCache<int, std::vector<uint8_t>> cache(
        5000, [](const std::vector<uint8_t>& v) { return static_cast<int64_t>(v.size()); },
        [&](const int&, const std::vector<uint8_t>&) { evictions.fetch_add(1); });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&cache, i] {
            std::mt19937 random(static_cast<uint32_t>(i));
            std::uniform_int_distribution<int> keys(0, 199), ops(0, 4);
            for (int n = 0; n < 5000; ++n) {
                const int key = keys(random);
                switch (ops(random)) {
                    case 0:
                    case 1:
                        cache.Set(key, std::vector<uint8_t>(100));
                        break;
                    case 2: {
                        std::vector<uint8_t> v;
                        if (cache.TryGet(key, v)) ASSERT_EQ(100u, v.size());
                        break;
                    }
                    case 3:
                        cache.Remove(key);
                        break;
                    default:
                        // Budgets change while others set: the newest entry always stays.
                        cache.SetBudget(n % 2 ? 5000 : 1000);
                        break;
                }
                EXPECT_LE(cache.Count(), 50);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    cache.SetBudget(5000);
    EXPECT_LE(cache.Bytes(), 5000);
    EXPECT_EQ(cache.Bytes(), int64_t{cache.Count()} * 100);
    EXPECT_GT(evictions.load(), 0);
    cache.Clear();
    EXPECT_EQ(0, cache.Count());
}

TEST(FolderWatcher, BurstGivesOneChangedAfterTheDelay) {
    ScratchFolder dir;
    ChangeCounter changes;
    FolderWatcher w(dir.Path(), 20ms);
    ASSERT_TRUE(w.Active());
    w.Changed([&] { changes.Hit(); });

    // A loaded machine may pause between two writes, or inside one (its create and its close
    // are two events), for longer than the delay; each such gap may rightly split the burst,
    // so the test allows one more Changed per gap it saw.
    Clock::time_point lastStart;
    Clock::time_point previous = Clock::now();
    int gaps = 0;
    for (int n = 0; n < 20; ++n) {
        lastStart = Clock::now();
        if (lastStart - previous >= 15ms) ++gaps;
        dir.Write("w" + std::to_string(n) + ".jpg", 4);
        previous = Clock::now();
        if (previous - lastStart >= 15ms) ++gaps;
    }
    ASSERT_TRUE(changes.WaitFor(1));
    std::this_thread::sleep_for(150ms);  // room for a wrong second call
    {
        std::lock_guard lock(changes.m);
        EXPECT_GE(changes.count, 1);
        EXPECT_LE(changes.count, 1 + gaps);
        // Never before the delay has passed since the last change began.
        EXPECT_GE(changes.times.back() - lastStart, 20ms);
    }
    const int before = changes.Count();
    dir.Write("later.jpg", 4);
    ASSERT_TRUE(changes.WaitFor(before + 1));

    w.Dispose();
    w.Dispose();  // harmless
    EXPECT_FALSE(w.Active());
    const int after = changes.Count();
    dir.Write("after-dispose.jpg", 4);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(after, changes.Count());
}

TEST(FolderWatcher, FolderEventsAreFilesOnlyAndThrowingHandlersAreDropped) {
    ScratchFolder dir;
    ChangeCounter changes;
    FolderWatcher w(dir.Path(), 20ms);
    w.Changed([] { throw std::runtime_error("handler fails"); });
    w.Changed([&] { changes.Hit(); });
    // A subfolder being made is not a change of the folder's files.
    std::filesystem::create_directory(dir / "sub");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(0, changes.Count());
    dir.Write("a.jpg");
    ASSERT_TRUE(changes.WaitFor(1));  // the throwing handler did not stop the second
    dir.Write("b.jpg");
    ASSERT_TRUE(changes.WaitFor(2));  // nor the watcher
}

TEST(FolderWatcher, DisposeWaitsForARunningHandler) {
    ScratchFolder dir;
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false, finished = false;
    FolderWatcher w(dir.Path(), 10ms);
    w.Changed([&] {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        finished = true;
    });
    dir.Write("a.jpg");
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return entered; }));
    }
    std::atomic<bool> disposed{false};
    bool finishedWhenDisposed = false;
    std::thread disposer([&] {
        w.Dispose();
        disposed = true;
        std::lock_guard lock(m);
        finishedWhenDisposed = finished;
    });
    std::this_thread::sleep_for(50ms);  // room for Dispose to return too early
    EXPECT_FALSE(disposed.load());
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    disposer.join();
    EXPECT_TRUE(finishedWhenDisposed);
}

TEST(FolderWatcher, DisposeFromItsOwnHandlerReturns) {
    ScratchFolder dir;
    ChangeCounter changes;
    auto w = std::make_unique<FolderWatcher>(dir.Path(), 10ms);
    w->Changed([&] {
        w->Dispose();
        changes.Hit();
    });
    dir.Write("a.jpg");
    ASSERT_TRUE(changes.WaitFor(1));
    EXPECT_FALSE(w->Active());
    w.reset();
}

TEST(FolderWatcher, MissingFolderOrFileGivesAnInactiveWatcher) {
    ScratchFolder dir;
    const std::string file = dir.Write("a.jpg");
    for (const std::string& path : {dir / "not-there", file, std::string()}) {
        FolderWatcher w(path);
        EXPECT_FALSE(w.Active()) << path;
        w.Dispose();
    }
}

TEST(FolderEvents, OneWatchPerFolderSharedBySubscriptions) {
    ScratchFolder dir;
    ChangeCounter a, b;
    FolderEvents events;  // its own instance, ended before what its callbacks use
    const uint64_t first = events.Subscribe(dir.Path(), [&] { a.Hit(); });
    const uint64_t second = events.Subscribe(dir.Path() + "/.", [&] { b.Hit(); });
    ASSERT_NE(0u, first);
    ASSERT_NE(0u, second);
    EXPECT_EQ(2u, events.Subscriptions());
    EXPECT_EQ(1u, events.Watches());
    dir.Write("x.jpg");
    EXPECT_TRUE(a.WaitFor(1));
    EXPECT_TRUE(b.WaitFor(1));
    events.Unsubscribe(first);
    EXPECT_EQ(1u, events.Watches());  // still needed by the second
    const int aBefore = a.Count(), bBefore = b.Count();
    dir.Write("y.jpg");
    EXPECT_TRUE(b.WaitFor(bBefore + 1));
    EXPECT_EQ(aBefore, a.Count());  // b heard of y.jpg, so a would have by now
    events.Unsubscribe(second);
    events.Unsubscribe(second);  // unknown ids are ignored
    EXPECT_EQ(0u, events.Watches());
    EXPECT_EQ(0u, events.Subscribe(dir / "missing", [] {}));
}

TEST(FolderEvents, QueueOverflowReachesEverySubscriber) {
    int limit = 0;
    if (std::ifstream f("/proc/sys/fs/inotify/max_queued_events"); !(f >> limit) || limit > 40000)
        GTEST_SKIP() << "the event queue is too long to fill quickly here";
    ScratchFolder busy, quiet;
    // The first callback holds the reader, so the kernel's queue fills while it waits.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    ChangeCounter quietChanges;
    FolderEvents events;  // ended (its reader stopped) before the objects above
    ASSERT_NE(0u, events.Subscribe(busy.Path(), [&] {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    }));
    ASSERT_NE(0u, events.Subscribe(quiet.Path(), [&] { quietChanges.Hit(); }));
    busy.Write("first.jpg");
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return entered; }));
    }
    // Each new file gives at least a creation and a close after writing.
    for (int n = 0; n < limit / 2 + 100; ++n)
        busy.Write("f" + std::to_string(n));
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // Nothing happened in the quiet folder, but the lost events could have been its own.
    EXPECT_TRUE(quietChanges.WaitFor(1));
}
