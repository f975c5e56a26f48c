// The thumbnail store with fake decoders: what gets decoded, in which order, how often, and
// what happens to failures, forgotten paths and a store that goes away mid-decode. Decoders
// block on gates the test opens, so no case depends on timing. Also built with
// ThreadSanitizer (test_browse_tsan) and with ASan (test_thumbnails_asan).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "browse/ThumbnailStore.h"

using namespace lumora;
using namespace std::chrono_literals;
using Paths = std::vector<std::string>;

namespace {

DecodedImage Tiny(int32_t side) {
    std::vector<uint8_t> px(static_cast<size_t>(side) * side * 4, 0x80);
    return DecodedImage(std::move(px), ImageInfo{}, side, side, side, side);
}

// Records every decode call, blocks on paths whose gate is shut, and fails paths it is told
// to fail with the given kind of throw.
struct FakeDecoder {
    enum class Throw { Std, NonStd, OutOfMemory };

    std::mutex m;
    std::condition_variable cv;
    Paths record;
    std::set<std::string> shut;
    std::set<std::string> entered;
    std::map<std::string, Throw> failing;
    int wakes = 0;

    // The working bytes of the decodes running now, and the most they came to at once.
    std::map<std::string, int64_t> sizes;
    int64_t runningBytes = 0, peakBytes = 0;
    int running = 0, peakRunning = 0;

    DecodedImage Decode(const std::string& path) {
        std::unique_lock lock(m);
        record.push_back(path);
        entered.insert(path);
        const int64_t size = sizes.count(path) ? sizes[path] : 0;
        runningBytes += size;
        peakBytes = std::max(peakBytes, runningBytes);
        peakRunning = std::max(peakRunning, ++running);
        cv.notify_all();
        cv.wait(lock, [&] { return !shut.count(path); });
        runningBytes -= size;
        --running;
        auto f = failing.find(path);
        if (f != failing.end()) {
            switch (f->second) {
                case Throw::Std:
                    throw std::runtime_error("broken");
                case Throw::NonStd:
                    throw 42;
                case Throw::OutOfMemory:
                    throw std::bad_alloc();
            }
        }
        return Tiny(8);
    }
    void Wake() {
        std::lock_guard lock(m);
        ++wakes;
        cv.notify_all();
    }
    void Shut(const std::string& path) {
        std::lock_guard lock(m);
        shut.insert(path);
    }
    void Open(const std::string& path) {
        std::lock_guard lock(m);
        shut.erase(path);
        cv.notify_all();
    }
    bool WaitEntered(const std::string& path) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 5s, [&] { return entered.count(path) != 0; });
    }
    bool WaitWakes(int n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 5s, [&] { return wakes >= n; });
    }
    Paths Record() {
        std::lock_guard lock(m);
        return record;
    }
    int Wakes() {
        std::lock_guard lock(m);
        return wakes;
    }
    size_t Times(const std::string& path) {
        std::lock_guard lock(m);
        return std::count(record.begin(), record.end(), path);
    }
};

struct StoreCase : ::testing::Test {
    FakeDecoder fake;
    std::unique_ptr<ThumbnailStore> store;
    const int ownerA = 0, ownerB = 0;

    void Make(int32_t workers = 1, int32_t failedLimit = 4096,
              ThumbnailStore::WorkingMemory working = {}) {
        store = std::make_unique<ThumbnailStore>(
            [this](const std::string& p) { return fake.Decode(p); }, [this] { fake.Wake(); },
            workers, 96ll << 20, failedLimit, std::move(working));
    }
    // Three workers sharing a working budget of 100 bytes; the fake's sizes are what the
    // store is told.
    void MakeBudgeted(std::map<std::string, int64_t> sizes) {
        fake.sizes = std::move(sizes);
        Make(3, 4096,
             {[this](const std::string& p) {
                  std::lock_guard lock(fake.m);
                  sized.insert(p);
                  fake.cv.notify_all();
                  return fake.sizes.count(p) ? fake.sizes[p] : int64_t{0};
              },
              100});
    }
    // Paths whose size a worker asked for: it goes for the budget next.
    std::set<std::string> sized;
    bool WaitSized(const std::string& path) {
        std::unique_lock lock(fake.m);
        return fake.cv.wait_for(lock, 5s, [&] { return sized.count(path) != 0; });
    }
    bool Entered(const std::string& path) {
        std::lock_guard lock(fake.m);
        return fake.entered.count(path) != 0;
    }
    bool Cached(const std::string& path) {
        DecodedImagePtr image;
        return store->Cache().TryGet(path, image) && image && image->Width() == 8;
    }
    void TearDown() override {
        // Opens every gate so a worker stuck in a fake decode can end.
        {
            std::lock_guard lock(fake.m);
            fake.shut.clear();
        }
        fake.cv.notify_all();
        store.reset();
    }
};

}  // namespace

TEST_F(StoreCase, WantedPathsAreDecodedOnceAndWakeEachTime) {
    Make(3);
    store->Want(&ownerA, {"a.img", "b.img", "c.img"});
    ASSERT_TRUE(fake.WaitWakes(3));
    EXPECT_EQ(store->Cache().Count(), 3);
    EXPECT_TRUE(Cached("b.img"));
    EXPECT_EQ(fake.Wakes(), 3);

    // Held thumbnails are not decoded again; the one new path is.
    store->Want(&ownerA, {"a.img", "b.img", "d.img"});
    ASSERT_TRUE(fake.WaitWakes(4));
    Paths r = fake.Record();
    std::sort(r.begin(), r.end());
    EXPECT_EQ(r, (Paths{"a.img", "b.img", "c.img", "d.img"}));
}

// Decodes that fit the working budget together run together; one larger than the budget runs
// alone, and one asked for after it waits for it rather than overtake it.
TEST_F(StoreCase, WorkingBudgetLetsLargeDecodesRunAlone) {
    MakeBudgeted({{"small1.img", 30}, {"small2.img", 30}, {"huge.img", 1000}, {"after.img", 10}});
    for (const char* p : {"small1.img", "small2.img", "huge.img", "after.img"})
        fake.Shut(p);
    store->Want(&ownerA, {"small1.img", "small2.img"});
    ASSERT_TRUE(fake.WaitEntered("small1.img"));
    ASSERT_TRUE(fake.WaitEntered("small2.img"));  // 60 of 100: both at once
    // The third worker takes the huge one, which waits for the budget to empty.
    store->Want(&ownerA, {"small1.img", "small2.img", "huge.img", "after.img"});
    ASSERT_TRUE(WaitSized("huge.img"));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(Entered("huge.img"));
    // The first worker free takes the small one; it would fit beside small2 but waits its turn.
    fake.Open("small1.img");
    ASSERT_TRUE(WaitSized("after.img"));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(Entered("after.img"));
    fake.Open("small2.img");
    ASSERT_TRUE(fake.WaitEntered("huge.img"));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(Entered("after.img"));
    fake.Open("huge.img");
    ASSERT_TRUE(fake.WaitEntered("after.img"));
    fake.Open("after.img");
    ASSERT_TRUE(fake.WaitWakes(4));
    std::lock_guard lock(fake.m);
    EXPECT_EQ(fake.peakRunning, 2);
    EXPECT_EQ(fake.peakBytes, 1000);  // the huge one's own size, nothing beside it
}

// A store disposed while a decode waits for the budget ends that worker without decoding.
TEST_F(StoreCase, DisposeWakesADecodeWaitingForTheBudget) {
    MakeBudgeted({{"big1.img", 100}, {"big2.img", 100}});
    fake.Shut("big1.img");
    fake.Shut("big2.img");
    store->Want(&ownerA, {"big1.img", "big2.img"});
    // Whichever took the budget first decodes; the other waits for it.
    {
        std::unique_lock lock(fake.m);
        ASSERT_TRUE(fake.cv.wait_for(lock, 5s, [&] { return !fake.entered.empty(); }));
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fake.Record().size(), 1u);
    store->Dispose();
    fake.Open("big1.img");
    fake.Open("big2.img");
    store.reset();  // joins: the waiting worker must have ended
    EXPECT_EQ(fake.Times("big1.img") + fake.Times("big2.img"), 1u);
}

TEST_F(StoreCase, TwoOwnersWantingOnePathGetOneDecode) {
    Make(2);
    fake.Shut("x.img");
    store->Want(&ownerA, {"x.img"});
    ASSERT_TRUE(fake.WaitEntered("x.img"));
    // In flight: the second owner's wish must not queue it again.
    store->Want(&ownerB, {"x.img", "y.img"});
    fake.Open("x.img");
    ASSERT_TRUE(fake.WaitWakes(2));
    EXPECT_EQ(fake.Times("x.img"), 1u);
    // Held: wanting it again decodes nothing.
    store->Want(&ownerA, {"x.img"});
    store->Want(&ownerB, {"x.img", "y.img"});
    store.reset();
    EXPECT_EQ(fake.Times("x.img"), 1u);
    EXPECT_EQ(fake.Times("y.img"), 1u);
}

TEST_F(StoreCase, NewestWishGoesFirstAndDroppedPathsAreNeverDecoded) {
    Make(1);
    fake.Shut("slow.img");
    store->Want(&ownerA, {"slow.img", "x1.img", "x2.img", "x3.img"});
    ASSERT_TRUE(fake.WaitEntered("slow.img"));
    store->Want(&ownerA, {"y1.img"});
    fake.Open("slow.img");
    ASSERT_TRUE(fake.WaitWakes(2));
    // The three permits of x1..x3 find an empty queue and are spent; the store stays idle.
    store.reset();
    EXPECT_EQ(fake.Record(), (Paths{"slow.img", "y1.img"}));
}

TEST_F(StoreCase, AskerFirstThenOtherOwnersInOrderAndWithdrawDrops) {
    Make(1);
    const int ownerC = 0;
    fake.Shut("block.img");
    store->Want(&ownerA, {"block.img"});
    ASSERT_TRUE(fake.WaitEntered("block.img"));
    store->Want(&ownerB, {"b1.img", "b2.img"});
    store->Want(&ownerC, {"c1.img"});
    store->Want(&ownerA, {"block.img", "a1.img", "b1.img"});
    store->Withdraw(&ownerC);
    fake.Open("block.img");
    ASSERT_TRUE(fake.WaitWakes(4));
    store.reset();
    EXPECT_EQ(fake.Record(), (Paths{"block.img", "a1.img", "b1.img", "b2.img"}));
}

TEST_F(StoreCase, EveryKindOfThrowMarksThePathFailedAndIsNotRetried) {
    Make(1);
    fake.failing = {{"std.img", FakeDecoder::Throw::Std},
                    {"odd.img", FakeDecoder::Throw::NonStd},
                    {"oom.img", FakeDecoder::Throw::OutOfMemory}};
    const Paths bad{"std.img", "odd.img", "oom.img"};
    store->Want(&ownerA, bad);
    ASSERT_TRUE(fake.WaitWakes(3));
    for (const auto& p : bad)
        EXPECT_TRUE(store->Failed(p)) << p;
    EXPECT_EQ(store->FailedCount(), 3);

    // The worker survived all three, and none of them is tried again.
    Paths again = bad;
    again.push_back("good.img");
    store->Want(&ownerA, again);
    ASSERT_TRUE(fake.WaitWakes(4));
    EXPECT_TRUE(Cached("good.img"));
    for (const auto& p : bad)
        EXPECT_EQ(fake.Times(p), 1u) << p;
}

TEST_F(StoreCase, FailedLimitEmptiesTheFullSetBeforeTheNewPath) {
    Make(1, 5);
    for (int j = 0; j < 12; ++j) {
        const std::string name = "bad" + std::to_string(j) + ".img";
        fake.failing[name] = FakeDecoder::Throw::Std;
    }
    for (int j = 0; j < 12; ++j) {
        const std::string name = "bad" + std::to_string(j) + ".img";
        store->Want(&ownerA, {name});
        ASSERT_TRUE(fake.WaitWakes(j + 1));
        EXPECT_TRUE(store->Failed(name)) << j;
        // 1..5 held, then the sixth empties the set and stands alone.
        EXPECT_EQ(store->FailedCount(), j % 5 + 1) << j;
    }
    EXPECT_FALSE(store->Failed("bad0.img"));
}

TEST_F(StoreCase, ForgetDropsTheThumbnailAndTheFailedMark) {
    Make(1);
    fake.failing["bad.img"] = FakeDecoder::Throw::Std;
    store->Want(&ownerA, {"a.img", "bad.img"});
    ASSERT_TRUE(fake.WaitWakes(2));
    store->Forget("a.img");
    store->Forget("bad.img");
    EXPECT_FALSE(Cached("a.img"));
    EXPECT_FALSE(store->Failed("bad.img"));
    EXPECT_EQ(store->FailedCount(), 0);

    fake.failing.clear();
    store->Want(&ownerA, {"a.img", "bad.img"});
    ASSERT_TRUE(fake.WaitWakes(4));
    EXPECT_TRUE(Cached("a.img"));
    EXPECT_TRUE(Cached("bad.img"));
}

TEST_F(StoreCase, ForgetDuringTheDecodeDropsItsResult) {
    Make(1);
    fake.Shut("p.img");
    store->Want(&ownerA, {"p.img"});
    ASSERT_TRUE(fake.WaitEntered("p.img"));
    store->Forget("p.img");
    // Still wanted: the file is read again without a new wish, and only that result is kept.
    fake.Open("p.img");
    ASSERT_TRUE(fake.WaitWakes(2));
    EXPECT_TRUE(Cached("p.img"));
    EXPECT_EQ(fake.Times("p.img"), 2u);

    // No longer wanted: the result is dropped and the path is not read again.
    fake.Shut("q.img");
    store->Want(&ownerA, {"q.img"});
    ASSERT_TRUE(fake.WaitEntered("q.img"));
    store->Want(&ownerA, {});
    store->Forget("q.img");
    fake.Open("q.img");
    ASSERT_TRUE(fake.WaitWakes(3));
    store.reset();
    EXPECT_EQ(fake.Times("q.img"), 1u);
}

TEST_F(StoreCase, CaseTwinsAreTwoPaths) {
    Make(1);
    fake.failing["A.png"] = FakeDecoder::Throw::Std;
    store->Want(&ownerA, {"A.png"});
    ASSERT_TRUE(fake.WaitWakes(1));
    store->Want(&ownerA, {"A.png", "a.png"});
    ASSERT_TRUE(fake.WaitWakes(2));
    EXPECT_TRUE(store->Failed("A.png"));
    EXPECT_FALSE(store->Failed("a.png"));
    EXPECT_TRUE(Cached("a.png"));
    EXPECT_FALSE(Cached("A.png"));
}

TEST_F(StoreCase, DuplicatesAndEmptyPathsAreQueuedOnce) {
    Make(1);
    store->Want(&ownerA, {"p.img", "", "p.img", "", "q.img", "p.img"});
    ASSERT_TRUE(fake.WaitWakes(3));
    store.reset();
    EXPECT_EQ(fake.Record(), (Paths{"p.img", "", "q.img"}));
}

TEST_F(StoreCase, DisposeDuringADecodeKeepsNothingAndQueuesNothing) {
    Make(2);
    fake.Shut("slow.img");
    store->Want(&ownerA, {"slow.img", "later.img"});
    ASSERT_TRUE(fake.WaitEntered("slow.img"));
    ASSERT_TRUE(fake.WaitEntered("later.img"));
    ASSERT_TRUE(fake.WaitWakes(1));
    store->Dispose();
    EXPECT_EQ(store->Cache().Count(), 0);
    store->Want(&ownerA, {"more.img"});
    store->Withdraw(&ownerA);
    store->Dispose();
    fake.Open("slow.img");
    // The destructor joins: the worker finishes "slow.img" first and keeps nothing of it.
    ASSERT_TRUE(fake.WaitWakes(2));
    EXPECT_EQ(store->Cache().Count(), 0);
    store.reset();
    EXPECT_EQ(fake.Times("more.img"), 0u);
}

// The workers are told apart in a debugger or top by name, and run below the UI's priority.
TEST_F(StoreCase, WorkersAreNamedAndRunBelowNormalPriority) {
    Make(3);
    const Paths paths{"w0.img", "w1.img", "w2.img"};
    for (const auto& p : paths)
        fake.Shut(p);
    store->Want(&ownerA, paths);
    for (const auto& p : paths)
        ASSERT_TRUE(fake.WaitEntered(p));
    // Every worker is inside a decode now, so each has named and lowered itself.
    std::map<std::string, int> niceByName;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), {});
        // Fields after the ")" that ends the name: state is field 3, nice field 19.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 19; ++i)
            rest >> field;
        niceByName[name] = std::stoi(field);
    }
    errno = 0;
    const int ours = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    ASSERT_EQ(errno, 0);
    for (const char* name : {"Lumora thumbs 0", "Lumora thumbs 1", "Lumora thumbs 2"}) {
        ASSERT_TRUE(niceByName.count(name)) << name;
        EXPECT_EQ(niceByName[name], std::min(ours + 5, 19)) << name;
    }
}

TEST(ThumbnailStoreArgs, BadArgumentsAndNoWorkers) {
    auto decode = [](const std::string&) { return Tiny(1); };
    EXPECT_THROW(ThumbnailStore(decode, nullptr, 1, -1, 5), std::out_of_range);
    // Zero workers: wishes queue but nothing runs; the store still ends cleanly.
    ThumbnailStore idle(decode, nullptr, 0, 1 << 20, 0);
    int owner = 0;
    idle.Want(&owner, {"a.img"});
    EXPECT_EQ(idle.Cache().Count(), 0);
    EXPECT_EQ(idle.FailedCount(), 0);
}

// The process ends while workers are inside decodes: the owner destroys its store first, the
// destructor joins, and nothing touches freed memory (the ASan build checks the last part).
TEST(ThumbnailStoreExit, ProcessEndsWhileWorkersDecode) {
    // Re-runs the test binary for the child: forking a process that already runs threads is
    // what the sanitizers warn about.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<int> started{0};
            auto store = std::make_unique<ThumbnailStore>(
                [&](const std::string&) {
                    started.fetch_add(1);
                    std::this_thread::sleep_for(20ms);
                    return Tiny(64);
                },
                [] {}, 3, 1 << 20, 5);
            int owner = 0;
            Paths many;
            for (int i = 0; i < 50; ++i)
                many.push_back("p" + std::to_string(i));
            store->Want(&owner, many);
            while (started.load() < 3)
                std::this_thread::yield();
            store.reset();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
