// The worker pool and the process's thread budget: every task once, the first error wins and stops
// the call, calls from many threads at once keep their own tasks and errors, nested calls finish,
// a call never has more threads than LUMORA_THREADS or the budget leave it, and a forked child
// (which has none of the pool's threads) still finishes its calls, and a caller that lowered its
// own priority never hands it to the pool's threads. These tests also run under ThreadSanitizer
// (test_codec_common_tsan).
#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/common.h"
#include "support/ScopedEnv.h"

using namespace lm;

namespace {

// Runs f with LUMORA_THREADS set to n, restoring the environment afterwards.
template <class F>
void WithThreads(int n, F f) {
    const lumora::test::ScopedEnv threads("LUMORA_THREADS", std::to_string(n));
    f();
}

// The threads that ran a call's tasks.
class ThreadSet {
public:
    void Add() {
        std::lock_guard lock(m_);
        ids_.insert(std::this_thread::get_id());
    }
    size_t Size() {
        std::lock_guard lock(m_);
        return ids_.size();
    }
    bool Has(std::thread::id id) {
        std::lock_guard lock(m_);
        return ids_.count(id) != 0;
    }

private:
    std::mutex m_;
    std::set<std::thread::id> ids_;
};

// Keeps n other threads counted as busy in the library until it goes out of scope.
class BusyThreads {
public:
    explicit BusyThreads(int n) : held_(n) {
        for (int i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                BusyScope busy;
                held_.count_down();
                release_.wait();
            });
        held_.wait();
    }
    ~BusyThreads() {
        release_.count_down();
        for (auto& t : threads_)
            t.join();
    }

private:
    std::latch held_;
    std::latch release_{1};
    std::vector<std::thread> threads_;
};

}  // namespace

TEST(WorkerPool, RunsEveryTaskOnceAndStopsAfterAnError) {
    EXPECT_EQ(0, parallel_for_bands(0, [](int32_t) -> int32_t { std::abort(); }));
    for (int threads : {1, 4, 32}) {
        WithThreads(threads, [&] {
            std::vector<std::atomic<int>> hits(1000);
            EXPECT_EQ(0, parallel_for_bands(1000, [&](int32_t i) {
                          hits[i].fetch_add(1);
                          return 0;
                      }));
            for (auto& h : hits)
                EXPECT_EQ(1, h.load());

            std::atomic<int> ran{0};
            int32_t st = parallel_for_bands(100000, [&](int32_t i) -> int32_t {
                ran.fetch_add(1);
                if (i == 5) return -2;
                if (i == 9) return -3;
                if (i == 7) throw std::bad_alloc();
                return 0;
            });
            EXPECT_TRUE(st == -2 || st == -3) << st;
            EXPECT_LT(ran.load(), 100000);  // the error stopped the taking of new tasks
        });
    }
}

// More callers than hardware threads, each alternating calls that fill their own output with
// calls that fail with their own status: the pool threads move between calls, and no task, output
// or error may cross from one call to another.
TEST(WorkerPool, ConcurrentCallsKeepTheirOwnTasksAndErrors) {
    const int callers = thread_budget() + 4;
    constexpr int kRounds = 20, kTasks = 3000;
    std::vector<std::string> faults(static_cast<size_t>(callers));
    std::latch go(callers);
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t)
        threads.emplace_back([&, t] {
            go.arrive_and_wait();
            std::string& fault = faults[static_cast<size_t>(t)];
            std::vector<int32_t> out(kTasks);
            for (int r = 0; r < kRounds && fault.empty(); ++r) {
                const int32_t mark = t * 1000 + r;
                if (r % 2 == 0) {
                    std::fill(out.begin(), out.end(), -1);
                    const int32_t st = parallel_for_bands(kTasks, [&](int32_t i) {
                        out[static_cast<size_t>(i)] = mark ^ i;
                        return 0;
                    });
                    if (st != 0) fault = "a clean call returned " + std::to_string(st);
                    for (int32_t i = 0; i < kTasks && fault.empty(); ++i)
                        if (out[static_cast<size_t>(i)] != (mark ^ i))
                            fault = "task " + std::to_string(i) + " wrote the wrong value";
                } else {
                    const int32_t code = -100 - mark;
                    const int32_t st = parallel_for_bands(
                        kTasks, [&](int32_t i) { return i == (t * 37 + r) % kTasks ? code : 0; });
                    if (st != code) fault = "a failing call returned " + std::to_string(st);
                }
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < callers; ++t)
        EXPECT_EQ("", faults[static_cast<size_t>(t)]) << "caller " << t;
}

// A task may call into the library again (a layer decoded by another codec, a colour conversion
// inside a decode): the inner call runs to its end whether it gets helpers or not.
TEST(WorkerPool, NestedCallsFinish) {
    constexpr int kOuter = 16, kInner = 500;
    std::vector<std::atomic<int64_t>> sums(kOuter);
    EXPECT_EQ(0, parallel_for_bands(kOuter, [&](int32_t o) {
                  return parallel_for_bands(kInner, [&](int32_t i) {
                      sums[static_cast<size_t>(o)].fetch_add(i + 1);
                      return 0;
                  });
              }));
    for (auto& s : sums)
        EXPECT_EQ(int64_t{kInner} * (kInner + 1) / 2, s.load());
}

// LUMORA_THREADS caps one call; the budget caps the process. With every other place taken the
// caller runs all tasks itself instead of waiting for a thread.
TEST(WorkerPool, ThreadsStayWithinTheCallsCapAndTheBudget) {
    const struct {
        int envThreads;
        int othersBusy;  // -1: every place but the caller's
        size_t most;
    } cases[] = {
        {1, 0, 1},
        {2, 0, 2},
        {32, -1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.envThreads) + " threads, " + std::to_string(c.othersBusy) +
                     " busy");
        WithThreads(c.envThreads, [&] {
            BusyThreads others(c.othersBusy < 0 ? thread_budget() - 1 : c.othersBusy);
            ThreadSet ran;
            EXPECT_EQ(0, parallel_for_bands(5000, [&](int32_t) {
                          ran.Add();
                          return 0;
                      }));
            EXPECT_LE(ran.Size(), c.most);
            // Alone, the caller itself has run everything: it never waits for a thread to start.
            if (c.most == 1) {
                EXPECT_TRUE(ran.Has(std::this_thread::get_id()));
            }
        });
    }
}

// A child made by fork() has none of its parent's pool threads (and may have inherited the pool's
// lock held): its calls must run on their caller alone instead of waiting for helpers.
TEST(WorkerPool, AForkedChildRunsItsCallsAlone) {
    EXPECT_EQ(0, parallel_for_bands(1000, [](int32_t) { return 0; }));  // the pool exists now
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<int> hits(1000, 0);
        const int32_t st = parallel_for_bands(1000, [&](int32_t i) {
            ++hits[static_cast<size_t>(i)];
            return 0;
        });
        const bool once = std::all_of(hits.begin(), hits.end(), [](int h) { return h == 1; });
        _exit(st == 0 && once ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The pool starts its threads on first need. When the first caller is a thread that lowered its
// own priority and named itself (as the program's thumbnail workers do), threads started for it
// would keep its nice value and name for the life of the process, and every later call would run
// below normal priority. The pool must exist only after this case begins, so the case runs in a
// fresh copy of this test program.
namespace {

constexpr const char* kFreshPoolVariable = "LM_TEST_FRESH_POOL";
constexpr const char* kLoweredName = "lowered caller";

int NiceOf(pid_t task) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(task));
    return errno == 0 ? nice : 1000;
}

}  // namespace

TEST(WorkerPoolPriority, HelpersKeepTheProcessPriorityAndTheirOwnName) {
    if (!std::getenv(kFreshPoolVariable))
        GTEST_SKIP() << "run by LoweredFirstCallerInAFreshProcess";
    const int processNice = NiceOf(getpid());
    struct Seen {
        pid_t Task;
        int Nice;
        std::string Name;
    };
    std::mutex lock;
    std::vector<Seen> helpers;
    std::atomic<pid_t> lowered{0};
    auto call = [&] {
        return parallel_for_bands(200, [&](int32_t) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            const pid_t self = gettid();
            if (self == lowered.load()) return 0;
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard guard(lock);
            helpers.push_back({self, NiceOf(self), name});
            return 0;
        });
    };
    // In turn: the lowered thread calls first (the pool is made for it), then the main thread
    // (at the process's priority), then the lowered thread again, which the threads started by
    // then may help.
    std::latch firstCallDone(1), normalCallDone(1);
    bool helped = false;
    std::thread low([&] {
        lowered = gettid();
        EXPECT_EQ(0, setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), processNice + 5));
        pthread_setname_np(pthread_self(), kLoweredName);
        EXPECT_EQ(0, call());
        firstCallDone.count_down();
        normalCallDone.wait();
        for (int round = 0; round < 50 && !helped; ++round) {
            size_t before = 0;
            {
                std::lock_guard guard(lock);
                before = helpers.size();
            }
            EXPECT_EQ(0, call());
            std::lock_guard guard(lock);
            helped = helpers.size() > before;
        }
    });
    firstCallDone.wait();
    EXPECT_EQ(0, call());
    normalCallDone.count_down();
    low.join();
    for (const Seen& h : helpers) {
        EXPECT_EQ(processNice, h.Nice) << "task " << h.Task;
        EXPECT_NE(kLoweredName, h.Name) << "task " << h.Task;
    }
    if (thread_budget() > 1) {
        EXPECT_TRUE(helped);
    }
}

TEST(WorkerPoolPriority, LoweredFirstCallerInAFreshProcess) {
    if (std::getenv(kFreshPoolVariable)) GTEST_SKIP() << "already the fresh process";
    const lumora::test::ScopedEnv fresh(kFreshPoolVariable, "1");
    const lumora::test::ScopedEnv threads("LUMORA_THREADS", nullptr);
    std::string filter =
        "--gtest_filter=WorkerPoolPriority.HelpersKeepTheProcessPriorityAndTheirOwnName";
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, exe, nullptr, nullptr, argv, environ));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
