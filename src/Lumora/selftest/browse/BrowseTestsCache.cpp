// The "browse" suite's cache and payload groups: the byte-budgeted cache's eviction order,
// oversized entries, replacement, removal, clearing and a throwing callback; eight threads on
// one cache; and the single-instance hand-over payload's limits and refusals.
#include <atomic>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/SingleInstance.h"
#include "browse/BoundedLruCache.h"
#include "selftest/SelfTest.h"
#include "selftest/browse/BrowseTests.h"

namespace lumora {

using Bytes = std::vector<uint8_t>;

void BrowseTests::Cache() {
    std::vector<std::string> evicted;
    BoundedLruCache<std::string, Bytes> cache(
        100, [](const Bytes& v) { return static_cast<int64_t>(v.size()); },
        [&evicted](const std::string& k, const Bytes&) { evicted.push_back(k); });
    auto hit = [&](const std::string& k) {
        Bytes v;
        return cache.TryGet(k, v);
    };
    auto joined = [&] {
        std::string s;
        for (size_t i = 0; i < evicted.size(); ++i)
            s += (i ? "," : "") + evicted[i];
        return s;
    };
    auto has = [&](const std::string& k) {
        for (const auto& e : evicted)
            if (e == k) return true;
        return false;
    };

    cache.Set("a", Bytes(40));
    cache.Set("b", Bytes(40));
    SelfTest::Equal(int64_t{80}, cache.Bytes(), "bytes after two sets");
    SelfTest::Check(hit("a"), "hit a (a becomes most recent)");
    cache.Set("c", Bytes(40));
    SelfTest::Check(evicted == std::vector<std::string>{"b"},
                    "least recently used evicted first: " + joined());
    SelfTest::Check(!hit("b") && hit("a") && hit("c"), "contents after eviction");
    SelfTest::Equal(int64_t{80}, cache.Bytes(), "bytes within budget");
    SelfTest::Equal(2, cache.Count(), "count");

    cache.Set("big", Bytes(500));
    SelfTest::Equal(1, cache.Count(), "oversized item stays alone");
    SelfTest::Check(hit("big"), "oversized item is kept");
    SelfTest::Equal(int64_t{500}, cache.Bytes(), "bytes of the oversized item");
    SelfTest::Check(has("a") && has("c"), "others evicted for the oversized item");

    evicted.clear();
    cache.Set("big", Bytes(10));
    SelfTest::Check(evicted == std::vector<std::string>{"big"} && cache.Bytes() == 10,
                    "replace calls onEvict for the old value");
    const bool first = cache.Remove("big");
    const bool second = cache.Remove("big");
    SelfTest::Check(first && !second, "remove");

    cache.Set("x", Bytes(1));
    cache.Set("y", Bytes(1));
    evicted.clear();
    cache.Clear();
    SelfTest::Check(cache.Count() == 0 && cache.Bytes() == 0 && evicted.size() == 2, "clear");

    BoundedLruCache<int, int> throwing(
        1, [](const int&) { return int64_t{1}; },
        [](const int&, const int&) { throw std::logic_error("eviction callback fails"); });
    throwing.Set(1, 1);
    throwing.Set(2, 2);
    SelfTest::Equal(1, throwing.Count(), "a throwing onEvict does not break the cache");
}

void BrowseTests::CacheThreads() {
    std::atomic<int64_t> evictions{0};
    BoundedLruCache<int, Bytes> cache(
        5000, [](const Bytes& v) { return static_cast<int64_t>(v.size()); },
        [&evictions](const int&, const Bytes&) { evictions.fetch_add(1); });
    std::mutex errorsLock;
    std::vector<std::string> errors;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            try {
                std::mt19937 random(static_cast<uint32_t>(i));
                std::uniform_int_distribution<int> keys(0, 199), ops(0, 3);
                for (int n = 0; n < 5000; ++n) {
                    const int key = keys(random);
                    const int op = ops(random);
                    if (op <= 1) {
                        cache.Set(key, Bytes(100));
                    } else if (op == 2) {
                        Bytes v;
                        cache.TryGet(key, v);
                    } else {
                        cache.Remove(key);
                    }
                    (void)cache.Bytes();
                    (void)cache.Count();
                }
            } catch (const std::exception& e) {
                std::lock_guard lock(errorsLock);
                errors.push_back(e.what());
            }
        });
    }
    for (auto& t : threads)
        t.join();
    SelfTest::Equal(0, static_cast<int32_t>(errors.size()), "no exceptions from 8 threads");
    const int64_t b = cache.Bytes();
    SelfTest::Check(b <= 5000,
                    "bytes within budget after concurrent use (" + std::to_string(b) + ")");
    SelfTest::Equal(cache.Bytes(), int64_t{cache.Count()} * 100, "bytes match count");
    SelfTest::Check(evictions.load() > 0, "evictions happened");
}

void BrowseTests::Payload() {
    const std::string path = "C:\\Photos\\ąžuolas 100% #1 фото.jpg";
    const auto e = SingleInstance::Encode(path);
    SelfTest::Check(e && e->size() == 70, "encode length");
    std::optional<std::string> decoded;
    SelfTest::Check(e && SingleInstance::TryDecode(*e, decoded) && decoded == path, "round trip");

    const auto empty = SingleInstance::Encode(std::nullopt);
    std::optional<std::string> none = "x";
    SelfTest::Check(
        empty && *empty == Bytes{0, 0} && SingleInstance::TryDecode(*empty, none) && !none,
        "empty path = bring to front");
    SelfTest::Check(!SingleInstance::Encode(std::string("a\0b", 3)), "encode refuses embedded NUL");
    SelfTest::Check(!SingleInstance::Encode(std::string(20000, 'x')),
                    "encode refuses an oversized path");
    SelfTest::Check(SingleInstance::Encode(std::string(16383, 'x')).has_value(),
                    "largest path fits");

    Bytes largest;
    for (int i = 0; i < 16383; ++i)
        largest.insert(largest.end(), {0x41, 0x00});
    largest.insert(largest.end(), {0x00, 0x00});
    const std::pair<const char*, Bytes> refused[] = {
        {"decode: empty buffer", {}},
        {"decode: one byte", {0x41}},
        {"decode: odd length", {0x41, 0x00, 0x42}},
        {"decode: not terminated", {0x41, 0x00, 0x42, 0x00}},
        {"decode: embedded NUL", {0x41, 0x00, 0x00, 0x00, 0x42, 0x00, 0x00, 0x00}},
        {"decode: lone surrogate", {0x00, 0xD8, 0x41, 0x00, 0x00, 0x00}},
        {"decode: oversized", Bytes(32770, 0)},
    };
    for (const auto& [what, bytes] : refused) {
        std::optional<std::string> p;
        SelfTest::Check(!SingleInstance::TryDecode(bytes, p), what);
    }
    std::optional<std::string> big;
    SelfTest::Check(SingleInstance::TryDecode(largest, big) && big && big->size() == 16383,
                    "decode: largest legal payload");

    std::mt19937 random(7);
    std::uniform_int_distribution<int> lengths(0, 63), bytes(0, 255);
    int accepted = 0;
    for (int n = 0; n < 2000; ++n) {
        Bytes junk(static_cast<size_t>(lengths(random)));
        for (auto& b : junk)
            b = static_cast<uint8_t>(bytes(random));
        std::optional<std::string> p;
        if (SingleInstance::TryDecode(junk, p) && p && !p->empty()) ++accepted;
    }
    SelfTest::Check(accepted < 5, "random junk is almost never accepted");
}

}  // namespace lumora
