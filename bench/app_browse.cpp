// Browsing: a FolderListing of 20,000 pictures (enumeration, filter, natural-order sort) against
// a bare readdir + fstatat loop with an ordinal sort of the names, and 1,000,000 mixed Set and
// TryGet calls on the byte-budgeted cache against a std::unordered_map behind a mutex, each pair
// in the same run. Keep the listing at or under 3x its reference and the cache at or under 2x.
//   build/bin/bench_app --benchmark_filter=Browse
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "browse/BoundedLruCache.h"
#include "browse/FolderListing.h"
#include "decode/ImageDecoder.h"

namespace {

// 20,000 empty pictures named as a camera names them, made once for the whole run.
class BigFolder {
public:
    BigFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumora-bench-XXXXXX";
        dir_ = ::mkdtemp(pattern.data());
        for (int n = 0; n < 20000; ++n) {
            const std::string p = dir_ + "/IMG_" + std::to_string(n) + ".jpg";
            const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
    ~BigFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

BigFolder& Folder() {
    static BigFolder f;
    return f;
}

void BM_Browse_List_Lumora(benchmark::State& state) {
    const std::string first = Folder().Dir() + "/IMG_0.jpg";
    for (auto _ : state) {
        lumora::FolderListing listing(first, lumora::ImageDecoder::IsSupported, 0, false);
        if (listing.Count() != 20000) state.SkipWithError("not every file was listed");
        benchmark::DoNotOptimize(listing.Files());
    }
}
BENCHMARK(BM_Browse_List_Lumora)->Unit(benchmark::kMillisecond);

void BM_Browse_List_Reference(benchmark::State& state) {
    const std::string& dirPath = Folder().Dir();
    for (auto _ : state) {
        DIR* dir = ::opendir(dirPath.c_str());
        const int dfd = ::dirfd(dir);
        std::vector<std::string> paths;
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            struct stat st;
            if (::fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            paths.push_back(dirPath + "/" + e->d_name);
        }
        ::closedir(dir);
        std::sort(paths.begin(), paths.end());
        if (paths.size() != 20000) state.SkipWithError("not every file was listed");
        benchmark::DoNotOptimize(paths.data());
    }
}
BENCHMARK(BM_Browse_List_Reference)->Unit(benchmark::kMillisecond);

// The same 1,000,000 operations for both: keys from 1,000 picture paths, 3 TryGet to 1 Set,
// values shared like decoded pictures; the budget holds about half of the keys, so the cache
// also evicts.
struct CacheWork {
    std::vector<std::string> keys;
    std::vector<std::pair<uint16_t, bool>> ops;  // key index, is a Set
    std::shared_ptr<const std::vector<uint8_t>> value =
        std::make_shared<const std::vector<uint8_t>>(64);
    CacheWork() {
        for (int i = 0; i < 1000; ++i)
            keys.push_back("/home/someone/Pictures/holiday/IMG_" + std::to_string(i) + ".jpg");
        std::mt19937 random(11);
        std::uniform_int_distribution<int> key(0, 999), op(0, 3);
        for (int i = 0; i < 1000000; ++i)
            ops.emplace_back(static_cast<uint16_t>(key(random)), op(random) == 0);
    }
};

const CacheWork& Work() {
    static CacheWork w;
    return w;
}

using Picture = std::shared_ptr<const std::vector<uint8_t>>;

void BM_Browse_Cache_Lumora(benchmark::State& state) {
    const CacheWork& w = Work();
    for (auto _ : state) {
        lumora::BoundedLruCache<std::string, Picture> cache(
            500 * 64, [](const Picture& p) { return static_cast<int64_t>(p->size()); });
        int64_t hits = 0;
        Picture got;
        for (const auto& [k, set] : w.ops) {
            if (set)
                cache.Set(w.keys[k], w.value);
            else
                hits += cache.TryGet(w.keys[k], got);
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_Browse_Cache_Lumora)->Unit(benchmark::kMillisecond);

void BM_Browse_Cache_Reference(benchmark::State& state) {
    const CacheWork& w = Work();
    for (auto _ : state) {
        std::mutex m;
        std::unordered_map<std::string, Picture> map;
        int64_t hits = 0;
        Picture got;
        for (const auto& [k, set] : w.ops) {
            std::lock_guard lock(m);
            if (set) {
                map.insert_or_assign(w.keys[k], w.value);
            } else if (auto it = map.find(w.keys[k]); it != map.end()) {
                got = it->second;
                ++hits;
            }
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_Browse_Cache_Reference)->Unit(benchmark::kMillisecond);

}  // namespace
