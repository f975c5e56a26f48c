// The cache share group: how the picture caches share memory among windows, and that lowering
// a cache's budget evicts at once, oldest first, never the newest picture.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/WindowLimits.h"
#include "browse/BoundedLruCache.h"
#include "browse/ImageSession.h"
#include "selftest/SelfTest.h"
#include "selftest/app/WindowTests.h"

namespace lumora {

void WindowTests::CacheShare() {
    SelfTest::Equal(int64_t{268'435'456}, WindowLimits::CacheBytesPerWindow(1),
                    "one window keeps 256 MB of pictures");
    SelfTest::Equal(int64_t{268'435'456}, WindowLimits::CacheBytesPerWindow(3),
                    "three windows keep 256 MB each");
    SelfTest::Equal(int64_t{201'326'592}, WindowLimits::CacheBytesPerWindow(4),
                    "four windows share 768 MB");
    SelfTest::Equal(int64_t{50'331'648}, WindowLimits::CacheBytesPerWindow(16),
                    "the most windows get 48 MB each");
    bool within = true;
    for (int32_t n = 1; n <= 16; ++n)
        within = within && n * WindowLimits::CacheBytesPerWindow(n) <= 805'306'368;
    SelfTest::Check(within, "all windows' caches together stay within 768 MB");

    int32_t evictions = 0;
    BoundedLruCache<std::string, std::vector<uint8_t>> cache(
        100, [](const std::vector<uint8_t>& v) { return static_cast<int64_t>(v.size()); },
        [&evictions](const std::string&, const std::vector<uint8_t>&) { ++evictions; });
    for (const char* key : {"a", "b", "c"})
        cache.Set(key, std::vector<uint8_t>(10));
    cache.SetBudget(15);
    std::vector<uint8_t> found;
    SelfTest::Check(
        cache.Count() == 1 && cache.TryGet("c", found) && evictions == 2 && cache.Bytes() == 10,
        "lowering a cache's budget evicts the oldest at once, never the newest");
    cache.SetBudget(0);
    SelfTest::Check(cache.Count() == 1, "even a zero budget keeps the newest picture");

    ImageSession session(
        [](const std::string&, const DecodeRequest&) -> DecodedImage {
            throw std::logic_error("no decoding in this check");
        },
        [](const std::string&) { return true; }, [] {});
    struct Dispose {
        ImageSession& session;
        ~Dispose() { session.Dispose(); }
    } dispose{session};
    session.Previews().SetBudget(50'331'648);
    SelfTest::Equal(int64_t{50'331'648}, session.Previews().Budget(),
                    "a session's cache budget can be changed");
}

}  // namespace lumora
