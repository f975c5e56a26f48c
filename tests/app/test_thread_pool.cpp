// The task pool: results and failures travel through tasks, continuations run on the pool and
// never inside the completing call, promises complete once, and background jobs always end
// with `finished`. Also built with ThreadSanitizer (test_threads_tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/Background.h"
#include "common/ThreadPool.h"

using namespace lumora;

TEST(ThreadPool, RunCarriesValuesAndExceptions) {
    ThreadPool pool(3);
    Task<int> ok = pool.Run([] { return 42; });
    Task<int> bad = pool.Run([]() -> int { throw std::runtime_error("boom"); });
    Task<void> nothing = pool.Run([] {});
    EXPECT_EQ(42, ok.Get());
    EXPECT_TRUE(ok.IsCompletedSuccessfully());
    EXPECT_THROW(bad.Get(), std::runtime_error);
    bad.Wait();
    EXPECT_TRUE(bad.IsFaulted());
    EXPECT_FALSE(bad.IsCompletedSuccessfully());
    nothing.Get();
    EXPECT_TRUE(nothing.IsCompletedSuccessfully());
}

TEST(ThreadPool, ManyTasksFromManyThreadsAllRun) {
    ThreadPool pool(4);
    std::atomic<int> sum{0};
    std::vector<std::thread> posters;
    std::vector<Task<void>> tasks[4];
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&, t] {
            for (int i = 1; i <= 250; ++i)
                tasks[t].push_back(pool.Run([&sum, i] { sum += i; }));
        });
    for (auto& p : posters)
        p.join();
    for (auto& list : tasks)
        for (auto& task : list)
            task.Wait();
    EXPECT_EQ(4 * 250 * 251 / 2, sum.load());
}

TEST(ThreadPool, DestructorRunsWhatWasPosted) {
    std::atomic<int> ran{0};
    {
        ThreadPool pool(1);
        for (int i = 0; i < 50; ++i)
            pool.Post([&] { ++ran; });
        pool.Post([] { throw std::runtime_error("a bare post that throws keeps the thread"); });
        for (int i = 0; i < 50; ++i)
            pool.Post([&] { ++ran; });
    }
    EXPECT_EQ(100, ran.load());
}

TEST(Task, ThenRunsOnThePoolNeverInsideTheCompletingCall) {
    ThreadPool pool(2);
    Promise<int> promise;
    const auto completer = std::this_thread::get_id();
    std::atomic<bool> completing{false};
    std::atomic<bool> ranInside{false};
    Task<std::string> next = promise.GetTask().Then(
        [&](const Task<int>& t) {
            if (completing.load() && std::this_thread::get_id() == completer) ranInside = true;
            return std::to_string(t.Get() * 2);
        },
        pool);
    completing = true;
    EXPECT_TRUE(promise.SetValue(21));
    completing = false;
    EXPECT_EQ("42", next.Get());
    EXPECT_FALSE(ranInside.load());

    // Attached after completion: still posted, still runs.
    Task<int> late = promise.GetTask().Then([](const Task<int>& t) { return t.Get() + 1; }, pool);
    EXPECT_EQ(22, late.Get());
}

TEST(Task, ThenSeesFailuresAndCarriesItsOwn) {
    ThreadPool pool(2);
    Task<int> failed = pool.Run([]() -> int { throw std::invalid_argument("bad"); });
    Task<bool> sawIt = failed.Then([](const Task<int>& t) { return t.IsFaulted(); }, pool);
    EXPECT_TRUE(sawIt.Get());
    Task<int> rethrown = failed.Then([](const Task<int>& t) { return t.Get(); }, pool);
    EXPECT_THROW(rethrown.Get(), std::invalid_argument);
    Task<void> throwsItself =
        sawIt.Then([](const Task<bool>&) { throw std::logic_error("in then"); }, pool);
    EXPECT_THROW(throwsItself.Get(), std::logic_error);
}

TEST(Promise, FirstCompletionWinsAcrossThreads) {
    for (int round = 0; round < 50; ++round) {
        Promise<int> p;
        std::atomic<int> wins{0};
        std::latch go(4);
        std::vector<std::thread> racers;
        for (int i = 0; i < 4; ++i)
            racers.emplace_back([&, i] {
                go.arrive_and_wait();
                const bool won =
                    i % 2 ? p.SetValue(i)
                          : p.SetException(std::make_exception_ptr(std::runtime_error("x")));
                if (won) ++wins;
            });
        for (auto& r : racers)
            r.join();
        EXPECT_EQ(1, wins.load());
        EXPECT_TRUE(p.GetTask().IsCompleted());
    }
}

TEST(Task, WaitForTimesOutOnAPendingTask) {
    Promise<void> p;
    EXPECT_FALSE(p.GetTask().WaitFor(std::chrono::milliseconds(20)));
    EXPECT_FALSE(p.GetTask().IsCompleted());
    p.SetValue();
    EXPECT_TRUE(p.GetTask().WaitFor(std::chrono::milliseconds(0)));
    EXPECT_THROW(Task<int>().Wait(), std::logic_error);
}

// Background jobs

namespace {

struct Outcome {
    std::vector<std::string> calls;  // "failed:<message>" and "finished", in order
    bool taskFailed = false;
};

template <class Job>
Outcome RunJob(Job job, bool finishedThrows = false) {
    Outcome o;
    std::mutex m;
    Task<void> t = Background::Run(
        std::move(job),
        [&](const std::string& msg) {
            std::lock_guard lock(m);
            o.calls.push_back("failed:" + msg);
        },
        [&] {
            {
                std::lock_guard lock(m);
                o.calls.push_back("finished");
            }
            if (finishedThrows) throw std::runtime_error("in finished");
        });
    t.Wait();
    o.taskFailed = t.IsFaulted();
    return o;
}

}  // namespace

TEST(Background, CallbacksFollowTheJobsOutcome) {
    using V = std::vector<std::string>;
    EXPECT_EQ(V({"finished"}), RunJob([] {}).calls);
    EXPECT_EQ(V({"failed:no network", "finished"}),
              RunJob([] { throw std::runtime_error("no network"); }).calls);

    // Out of memory skips `failed` but still ends with `finished`; the task fails.
    Outcome oom = RunJob([] { throw std::bad_alloc(); });
    EXPECT_EQ(V({"finished"}), oom.calls);
    EXPECT_TRUE(oom.taskFailed);

    // A job that returns a task is followed asynchronously: its failure arrives later.
    Promise<void> later;
    std::thread completer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        later.SetException(std::make_exception_ptr(std::runtime_error("timed out")));
    });
    Outcome async = RunJob([&] { return later.GetTask(); });
    completer.join();
    EXPECT_EQ(V({"failed:timed out", "finished"}), async.calls);
    EXPECT_FALSE(async.taskFailed);

    Outcome finishedThrew = RunJob([] {}, true);
    EXPECT_EQ(V({"finished"}), finishedThrew.calls);
    EXPECT_TRUE(finishedThrew.taskFailed);
}

TEST(Background, CallbacksRunOffTheCallingThread) {
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> onCaller{false};
    Task<void> t = Background::Run([] {}, [](const std::string&) {},
                                   [&] { onCaller = std::this_thread::get_id() == caller; });
    t.Get();
    EXPECT_FALSE(onCaller.load());
    EXPECT_THROW(Background::Run([] {}, nullptr, [] {}), std::invalid_argument);
    EXPECT_THROW(Background::Run([] {}, [](const std::string&) {}, nullptr), std::invalid_argument);
}
