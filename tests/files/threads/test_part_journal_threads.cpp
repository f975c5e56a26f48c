// The journal of temporaries shared by one run's workers, while a second run writes beside it and
// a third keeps cleaning up: no live run's temporary is ever taken, and each journal ends empty.
// Built from the journal's own sources under ThreadSanitizer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "files/PartJournal.h"
#include "support/TempPath.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

TEST(PartJournalThreads, WorkersOfLiveRunsAndACleanUpAtOnce) {
    std::string pattern = ::lumora::test::TempPath("lumora-journal-threads-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string root = pattern;
    const std::string journals = root + "/journals";
    std::atomic<bool> stop{false};
    std::atomic<int> lost{0}, removed{0};
    {
        PartJournal first(journals), second(journals);
        auto worker = [&](PartJournal& journal, int index) {
            for (int i = 0; i < 60; ++i) {
                std::string part;
                {
                    UniqueFd fd = journal.Create(
                        root + "/w" + std::to_string(index) + "-" + std::to_string(i) + ".png",
                        part);
                    if (::write(fd.Get(), "data", 4) != 4) lost.fetch_add(1);
                }
                struct stat st {};
                if (::lstat(part.c_str(), &st) != 0) lost.fetch_add(1);  // taken while live
                ::unlink(part.c_str());
                journal.Clear(part);
            }
        };
        std::thread cleaner([&] {
            while (!stop.load())
                removed.fetch_add(PartJournal::RemoveLeftovers(journals));
        });
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w)
            workers.emplace_back(worker, std::ref(w < 3 ? first : second), w);
        for (std::thread& t : workers)
            t.join();
        stop.store(true);
        cleaner.join();
    }
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(removed.load(), 0);
    // Every entry was cleared: both journals went with their runs.
    EXPECT_TRUE(fs::is_empty(journals));
    fs::remove_all(root);
}

}  // namespace
}  // namespace lumora
