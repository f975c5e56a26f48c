// The cache share and texture share groups: how the picture caches and the thumbnail textures
// are shared among windows, and that lowering a share releases at once, oldest first, never
// the newest picture or a texture drawn in the current frame.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "browse/BoundedLruCache.h"
#include "browse/ImageSession.h"
#include "browse/ThumbnailTextures.h"
#include "frame/WindowLimits.h"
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

void WindowTests::TextureShare() {
    const struct {
        int32_t windows, expected;
        const char* what;
    } shares[] = {
        {0, 700, "with no window showing thumbnails, the first gets them all"},
        {1, 700, "one window showing thumbnails keeps 700 textures (as in 1.0)"},
        {2, 350, "two share 700"},
        {7, 100, "seven share 700"},
        {16, 96, "the most windows keep 96 each"},
    };
    for (const auto& s : shares)
        SelfTest::Equal(s.expected, WindowLimits::ThumbnailTexturesPerWindow(s.windows), s.what);
    bool within = true;
    for (int32_t n = 1; n <= 16; ++n)
        within = within && n * WindowLimits::ThumbnailTexturesPerWindow(n) <= std::max(n * 96, 700);
    SelfTest::Check(within,
                    "all windows' thumbnail textures stay within 700, or 96 per window (at most "
                    "1536, about 384 MB, instead of 16 x 700)");

    std::vector<ThumbnailTextures::Handle> released;
    ThumbnailTextures textures([&](ThumbnailTextures::Handle h) { released.push_back(h); }, 8);
    auto name = [](int i) { return "p" + std::to_string(i); };
    textures.SetFrame(1);
    for (int i = 1; i <= 8; ++i)
        textures.Add(name(i), static_cast<ThumbnailTextures::Handle>(i));
    SelfTest::Check(textures.Count() == 8 && released.empty(),
                    "textures are kept up to the budget");

    textures.SetFrame(2);
    ThumbnailTextures::Handle found = 0;
    textures.TryGet("p1", found);
    textures.Add("p9", 9);
    SelfTest::Check(textures.Count() == 6 &&
                        released == std::vector<ThumbnailTextures::Handle>{2, 3, 4} &&
                        textures.TryGet("p1", found),
                    "past the budget the least recently drawn quarter goes, in one batch");

    released.clear();
    textures.SetCapacity(2);
    textures.Trim(2);
    SelfTest::Check(textures.Count() == 2 && released.size() == 4 && textures.TryGet("p9", found) &&
                        textures.TryGet("p1", found),
                    "a lower share releases the oldest at once");

    released.clear();
    textures.SetFrame(3);
    for (int i = 10; i <= 14; ++i)
        textures.Add(name(i), static_cast<ThumbnailTextures::Handle>(i));
    SelfTest::Check(
        textures.Count() == 5 && released == std::vector<ThumbnailTextures::Handle>{1, 9},
        "textures drawn in this frame are never released (a big grid goes over the "
        "share for that frame)");

    released.clear();
    textures.ReleaseAll();
    SelfTest::Check(textures.Count() == 0 && released.size() == 5,
                    "a window that stops showing thumbnails releases them all");

    textures.Add("p20", 20);
    released.clear();
    textures.Clear();
    SelfTest::Check(textures.Count() == 0 && released.empty(),
                    "after a device move they are forgotten, not released twice");
}

}  // namespace lumora
