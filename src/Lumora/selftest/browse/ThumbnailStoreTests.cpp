// The "thumbnails" suite: the background thumbnail producer with fake decoders (no file is
// read): decoding what an owner wants, keeping and fetching the results, waking the owner, not
// decoding twice, remembering failures within a limit, a replaced wish whose dropped names are
// never decoded, and forgetting a thumbnail.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "browse/ThumbnailStore.h"
#include "pixels/TestImage.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"

namespace lumora {

namespace {

using namespace std::chrono_literals;

// Polls rather than waits on the store: the suite watches it from outside, as a window would.
bool WaitUntil(const std::function<bool()>& condition, int milliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

// The names the first store's decoder was asked for, written by its worker.
class Record {
public:
    void Add(const std::string& name) {
        std::lock_guard lock(m_);
        names_.push_back(name);
    }
    size_t Count() {
        std::lock_guard lock(m_);
        return names_.size();
    }
    size_t Times(const std::string& name) {
        std::lock_guard lock(m_);
        return static_cast<size_t>(std::count(names_.begin(), names_.end(), name));
    }

private:
    std::mutex m_;
    std::vector<std::string> names_;
};

std::string FileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool Holds(ThumbnailStore& store, const std::string& path, int32_t* width = nullptr) {
    DecodedImagePtr image;
    if (!store.Cache().TryGet(path, image) || !image) return false;
    if (width) *width = image->Width();
    return true;
}

void FirstStore(ThumbnailStore& f, Record& record, std::atomic<int>& wakes) {
    f.Want(&f, {"a.img", "b.img", "c.img"});
    SelfTest::Check(WaitUntil([&] { return f.Cache().Count() == 3; }, 3000),
                    "wanted thumbnails are decoded");
    int32_t width = 0;
    SelfTest::Check(Holds(f, "b.img", &width) && width == 8, "a finished thumbnail can be fetched");
    SelfTest::Check(wakes.load() >= 3, "the window is woken for each one");

    const size_t n = record.Count();
    f.Want(&f, {"a.img", "b.img"});
    std::this_thread::sleep_for(100ms);
    SelfTest::Check(record.Count() == n, "thumbnails already held are not decoded again");

    f.Want(&f, {"broken.img"});
    SelfTest::Check(WaitUntil([&] { return f.Failed("broken.img"); }, 3000),
                    "a picture that cannot be decoded is marked failed");
    const size_t c = record.Times("broken.img");
    f.Want(&f, {"broken.img"});
    std::this_thread::sleep_for(100ms);
    SelfTest::Check(record.Times("broken.img") == c, "and is not tried again");

    f.Want(&f, {"slow.img", "x1.img", "x2.img", "x3.img"});
    std::this_thread::sleep_for(40ms);
    f.Want(&f, {"y1.img"});
    SelfTest::Check(WaitUntil([&] { return Holds(f, "y1.img"); }, 3000),
                    "the newest wish is decoded");
    std::this_thread::sleep_for(300ms);
    SelfTest::Check(record.Times("x1.img") + record.Times("x2.img") + record.Times("x3.img") == 0,
                    "names that were dropped from the wish are never decoded");

    f.Forget("a.img");
    SelfTest::Check(!Holds(f, "a.img"), "a forgotten thumbnail is gone");
}

void SecondStore(ThumbnailStore& g) {
    for (int j = 0; j < 12; ++j) {
        const std::string name = "bad" + std::to_string(j) + ".img";
        g.Want(&g, {name});
        SelfTest::Check(WaitUntil([&] { return g.Failed(name); }, 3000),
                        "failure " + std::to_string(j) + " is remembered");
        SelfTest::Check(g.FailedCount() < 6,
                        "after failure " + std::to_string(j) + " no more than 5 are held");
    }
}

}  // namespace

void ThumbnailStoreTests::Run() {
    auto record = std::make_shared<Record>();
    auto wakes = std::make_shared<std::atomic<int>>(0);
    constexpr int64_t budget = 100663296;
    // Declared before the stores, so both outlive every worker (the stores join theirs).
    ThumbnailStore f(
        [record](const std::string& path) {
            record->Add(FileName(path));
            if (EndsWith(path, "broken.img")) throw std::runtime_error("broken");
            if (EndsWith(path, "slow.img")) std::this_thread::sleep_for(150ms);
            return TestImage::Generate(8, 8);
        },
        [wakes] { wakes->fetch_add(1); }, 1, budget, 4096);
    ThumbnailStore g([](const std::string&) -> DecodedImage { throw std::runtime_error("broken"); },
                     [] {}, 1, budget, 5);
    // Disposed on every way out, G first; the destructors then join the workers.
    struct DisposeBoth {
        ThumbnailStore& g;
        ThumbnailStore& f;
        ~DisposeBoth() {
            g.Dispose();
            f.Dispose();
        }
    } disposeBoth{g, f};

    FirstStore(f, *record, *wakes);
    SecondStore(g);
}

}  // namespace lumora
