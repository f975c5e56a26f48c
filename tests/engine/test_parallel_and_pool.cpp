// The data-parallel loop (every index exactly once, errors carried back, nesting kept on one
// thread, the per-thread override, loops from several threads at once sharing the helpers) and the
// recycled buffer pool (reuse, bound, trim).
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/BufferPool.h"
#include "common/Parallel.h"

using namespace lumora;

TEST(ParallelFor, CoversEveryIndexOnceForAnyThreadCountAndGrain) {
    for (int32_t threads : {1, 3, 8, 64})
        for (int64_t count : {0, 1, 7, 1000}) {
            for (int64_t grain : {1, 5, 4096}) {
                ParallelThreadLimit limit(threads);
                std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
                ParallelFor(
                    count,
                    [&](int64_t b, int64_t e) {
                        ASSERT_LT(b, e);
                        for (int64_t i = b; i < e; ++i)
                            seen[static_cast<size_t>(i)]++;
                    },
                    grain);
                for (auto& s : seen)
                    ASSERT_EQ(s.load(), 1) << threads << " " << count;
            }
        }
}

TEST(ParallelFor, CarriesTheFirstErrorBackAndKeepsNestedLoopsOnOneThread) {
    EXPECT_THROW(ParallelFor(1000,
                             [](int64_t b, int64_t) {
                                 if (b > 0) throw std::runtime_error("row failed");
                             }),
                 std::runtime_error);

    std::atomic<int> innerThreads{0};
    ParallelFor(16, [&](int64_t, int64_t) {
        const auto outer = std::this_thread::get_id();
        ParallelFor(64, [&](int64_t, int64_t) {
            if (std::this_thread::get_id() != outer) innerThreads++;
        });
    });
    EXPECT_EQ(innerThreads.load(), 0);

    {
        ParallelThreadLimit two(2);
        EXPECT_EQ(ParallelThreads(), 2);
        {
            ParallelThreadLimit none(0);
            EXPECT_GE(ParallelThreads(), 1);
        }
        EXPECT_EQ(ParallelThreads(), 2);
    }
}

// The helper threads are shared by every caller: loops started from several threads at once
// (with different thread counts, one of them failing every time) must each cover their own
// indices exactly once and get only their own error back. The TSan build of this test checks
// the hand-over of a loop between its caller and the helpers.
TEST(ParallelFor, LoopsFromSeveralThreadsAtOnceStayApart) {
    constexpr int kCallers = 4;
    constexpr int kRounds = 50;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([c, &wrong] {
            ParallelThreadLimit limit(2 + c * 2);
            for (int round = 0; round < kRounds; ++round) {
                const int64_t count = 100 + 37 * c + round;
                std::vector<int> seen(static_cast<size_t>(count));
                const bool fail = c == 0;
                try {
                    ParallelFor(count, [&](int64_t b, int64_t e) {
                        for (int64_t i = b; i < e; ++i)
                            seen[static_cast<size_t>(i)]++;
                        if (fail && b == 0) throw std::runtime_error("caller 0");
                    });
                    if (fail) wrong++;
                } catch (const std::runtime_error& e) {
                    if (!fail || std::string(e.what()) != "caller 0") wrong++;
                }
                if (!fail)
                    for (int s : seen)
                        if (s != 1) wrong++;
            }
        });
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(BufferPool, ReusesLargeBuffersWithinItsBound) {
    BufferPool::Trim();
    const size_t big = size_t{4} << 20;
    const uint8_t* first;
    {
        auto b = BufferPool::Take(big);
        ASSERT_EQ(b->size(), big);
        first = b->data();
    }
    EXPECT_EQ(BufferPool::IdleBytes(), big);
    {
        // A smaller request is served by the idle buffer, without new memory.
        auto b = BufferPool::Take(big / 2);
        EXPECT_EQ(b->size(), big / 2);
        EXPECT_EQ(b->data(), first);
        EXPECT_EQ(BufferPool::IdleBytes(), 0u);
        // Shared as const, the buffer goes back only when the last owner lets go.
        std::shared_ptr<const std::vector<uint8_t>> shared = b;
        b.reset();
        EXPECT_EQ(BufferPool::IdleBytes(), 0u);
    }
    EXPECT_EQ(BufferPool::IdleBytes(), big);

    // Small buffers are not kept; many large ones stay within the bound.
    BufferPool::Take(1000);
    EXPECT_EQ(BufferPool::IdleBytes(), big);
    {
        std::vector<std::shared_ptr<std::vector<uint8_t>>> many;
        for (int i = 0; i < 12; ++i)
            many.push_back(BufferPool::Take(big));
    }
    EXPECT_LE(BufferPool::IdleBytes(), BufferPool::kMaxIdleBuffers * big);
    EXPECT_LE(BufferPool::IdleBytes(), BufferPool::kMaxIdleBytes);
    BufferPool::Trim();
    EXPECT_EQ(BufferPool::IdleBytes(), 0u);
}
