// The byte-budgeted cache's edge cases: eviction order and what is reported, entries larger than
// the budget, a zero budget, lowering the budget, negative budgets and sizes, callbacks that
// throw or call back in, and values destroyed only after the lock is released.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "browse/BoundedLruCache.h"

using namespace lumora;

namespace {

using Cache = BoundedLruCache<std::string, int64_t>;

// Values are their own sizes; the callback logs "key=value".
struct Logged {
    std::vector<std::string> log;
    Cache cache;
    explicit Logged(int64_t budget)
        : cache(
              budget, [](const int64_t& v) { return v; },
              [this](const std::string& k, const int64_t& v) {
                  log.push_back(k + "=" + std::to_string(v));
              }) {}
    bool Has(const std::string& k) {
        int64_t v;
        return cache.TryGet(k, v);
    }
};

}  // namespace

TEST(BoundedLruCache, ReportsReplacedFirstThenEvictedOldestFirst) {
    Logged c(100);
    c.cache.Set("a", 30);
    c.cache.Set("b", 30);
    c.cache.Set("c", 30);
    c.cache.Set("b", 90);  // replaces b (reported first), then a and c must go, oldest first
    EXPECT_EQ((std::vector<std::string>{"b=30", "a=30", "c=30"}), c.log);
    EXPECT_EQ(1, c.cache.Count());
    EXPECT_EQ(90, c.cache.Bytes());
}

TEST(BoundedLruCache, OversizedEntryStaysAloneAndZeroBudgetKeepsTheNewest) {
    Logged c(0);
    c.cache.Set("a", 5);
    c.cache.Set("b", 7);
    EXPECT_EQ((std::vector<std::string>{"a=5"}), c.log);
    EXPECT_TRUE(c.Has("b"));
    EXPECT_EQ(7, c.cache.Bytes());
    c.cache.Set("b", 0);
    EXPECT_EQ(0, c.cache.Bytes());
    EXPECT_EQ(1, c.cache.Count());
}

TEST(BoundedLruCache, LoweringTheBudgetEvictsOldestButNeverTheNewest) {
    Logged c(1000);
    for (const char* k : {"a", "b", "c", "d"})
        c.cache.Set(k, 100);
    EXPECT_TRUE(c.Has("a"));  // a becomes the most recent: b is now the oldest
    c.cache.SetBudget(250);
    EXPECT_EQ((std::vector<std::string>{"b=100", "c=100"}), c.log);
    c.cache.SetBudget(0);
    EXPECT_EQ(1, c.cache.Count());
    EXPECT_TRUE(c.Has("a"));
    EXPECT_EQ(0, c.cache.Budget());
}

TEST(BoundedLruCache, NegativeBudgetsNameTheirArgument) {
    auto size = [](const int64_t& v) { return v; };
    try {
        Cache bad(-1, size);
        FAIL() << "a negative budget was taken";
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("budgetBytes"));
    }
    Cache c(10, size);
    try {
        c.SetBudget(-5);
        FAIL() << "a negative budget was set";
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("value"));
    }
    EXPECT_EQ(10, c.Budget());
}

TEST(BoundedLruCache, NegativeSizeCountsAsZero) {
    Logged c(10);
    c.cache.Set("a", 10);
    c.cache.Set("minus", -50);
    EXPECT_EQ(2, c.cache.Count());
    EXPECT_EQ(10, c.cache.Bytes());
}

TEST(BoundedLruCache, RemoveClearAndMisses) {
    Logged c(100);
    c.cache.Set("a", 1);
    c.cache.Set("b", 2);
    int64_t v = 99;
    EXPECT_FALSE(c.cache.TryGet("zz", v));
    EXPECT_EQ(0, v);  // a miss gives the default value
    EXPECT_TRUE(c.cache.Remove("a"));
    EXPECT_FALSE(c.cache.Remove("a"));
    EXPECT_EQ((std::vector<std::string>{"a=1"}), c.log);
    c.cache.Set("c", 3);
    c.log.clear();
    c.cache.Clear();
    EXPECT_EQ((std::vector<std::string>{"c=3", "b=2"}), c.log);  // newest first
    EXPECT_EQ(0, c.cache.Count());
    EXPECT_EQ(0, c.cache.Bytes());
}

TEST(BoundedLruCache, ThrowingCallbackStillReportsTheOtherPairs) {
    std::vector<std::string> seen;
    Cache c(
        2, [](const int64_t& v) { return v; },
        [&seen](const std::string& k, const int64_t&) {
            seen.push_back(k);
            throw std::runtime_error("callback fails");
        });
    c.Set("a", 1);
    c.Set("b", 1);
    EXPECT_NO_THROW(c.Set("c", 2));  // evicts a and b: both reported despite the throws
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), seen);
    EXPECT_EQ(1, c.Count());
}

TEST(BoundedLruCache, CallbacksMayCallBackIn) {
    // The size function and the callback run outside the lock: calling in must not deadlock.
    std::unique_ptr<Cache> cache;
    int64_t countSeen = -1;
    cache = std::make_unique<Cache>(
        10,
        [&](const int64_t& v) {
            countSeen = cache->Count();
            return v;
        },
        [&](const std::string& k, const int64_t&) { cache->Remove(k + "-shadow"); });
    cache->Set("a-shadow", 1);
    cache->Set("a", 5);
    cache->Set("b", 10);  // evicts a-shadow, then a: its callback removes nothing more
    EXPECT_EQ(1, cache->Count());
    EXPECT_EQ(2, countSeen);  // measured for b, before anything was evicted
}

namespace {

// A value whose destruction calls into the cache that held it: under the cache's lock that
// would deadlock (std::mutex is not recursive), so the test hangs if values die inside it.
struct Probe {
    std::function<void()> onDestroy;
    Probe() = default;
    explicit Probe(std::function<void()> f) : onDestroy(std::move(f)) {}
    Probe(Probe&& o) noexcept : onDestroy(std::move(o.onDestroy)) { o.onDestroy = nullptr; }
    Probe& operator=(Probe&& o) noexcept {
        Fire();
        onDestroy = std::move(o.onDestroy);
        o.onDestroy = nullptr;
        return *this;
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    ~Probe() { Fire(); }
    void Fire() {
        if (onDestroy) {
            auto f = std::move(onDestroy);
            onDestroy = nullptr;
            f();
        }
    }
};

}  // namespace

TEST(BoundedLruCache, ValuesLeavingTheCacheAreDestroyedAfterTheLock) {
    using ProbeCache = BoundedLruCache<int, std::shared_ptr<Probe>>;
    ProbeCache cache(2, [](const std::shared_ptr<Probe>&) { return int64_t{1}; });
    int destroyed = 0;
    auto make = [&] {
        return std::make_shared<Probe>([&] {
            (void)cache.Count();  // would deadlock under the cache's lock
            ++destroyed;
        });
    };
    cache.Set(1, make());
    cache.Set(2, make());
    cache.Set(3, make());  // evicts 1
    cache.Set(3, make());  // replaces 3
    cache.Remove(2);
    cache.SetBudget(0);  // nothing to evict: only 3 is left
    cache.Clear();
    EXPECT_EQ(4, destroyed);
}
