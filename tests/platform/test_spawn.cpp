// Starting other programs: Start hands each program's exit code to its callback on the thread
// that reaped it (also run under ThreadSanitizer, as test_spawn_tsan), Run waits and captures.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "process/Spawn.h"

namespace lumora::process {
namespace {

// Exit codes by key, filled from the reaping threads.
struct Ends {
    std::mutex lock;
    std::condition_variable changed;
    std::map<int, std::vector<int>> codes;

    std::function<void(int)> For(int key) {
        return [this, key](int code) {
            // Notified under the lock: the waiter may end the test and free this at once.
            std::lock_guard guard(lock);
            codes[key].push_back(code);
            changed.notify_all();
        };
    }
    // Waits up to 10 s for `count` keys to have an answer.
    bool WaitFor(size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10),
                                [&] { return codes.size() >= count; });
    }
};

TEST(Spawn, StartReportsEachExitCodeOnce) {
    const struct {
        std::vector<std::string> argv;
        int code;
    } cases[] = {
        {{"sh", "-c", "exit 0"}, 0},
        {{"sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "sleep 0.2; exit 4"}, 4},
        {{"sh", "-c", "kill -9 $$"}, -1},  // ended by a signal
    };
    Ends ends;
    for (size_t i = 0; i < std::size(cases); ++i)
        ASSERT_TRUE(Start(cases[i].argv, ends.For(static_cast<int>(i))));
    ASSERT_TRUE(ends.WaitFor(std::size(cases)));
    std::lock_guard guard(ends.lock);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ends.codes[static_cast<int>(i)], std::vector<int>{cases[i].code}) << i;
}

TEST(Spawn, AProgramThatCannotStartIsNeverReported) {
    Ends ends;
    EXPECT_FALSE(Start({"lumora-no-such-program-anywhere"}, ends.For(0)));
    EXPECT_FALSE(Start({}, ends.For(1)));
    std::lock_guard guard(ends.lock);
    EXPECT_TRUE(ends.codes.empty());
    // Without a callback the program is still reaped, and nothing is called.
    EXPECT_TRUE(Start({"sh", "-c", "exit 0"}));
}

TEST(Spawn, RunWaitsAndCaptures) {
    const auto run = process::Run({"sh", "-c", "printf 'a b'; exit 5"}, true);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->ExitCode, 5);
    EXPECT_EQ(run->Output, "a b");
    EXPECT_FALSE(process::Run({"lumora-no-such-program-anywhere"}, false));
}

}  // namespace
}  // namespace lumora::process
