// The clipboard connection shared between threads (run under xvfb-run, built with
// ThreadSanitizer): readers on several threads take turns on the connection's one thread, each
// stopped from yet another thread or ended by its deadline while a slow owner trickles, and an
// owner's offer is read back while other threads still ask.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "owner/OwnerProcess.h"
#include "x11clip/Clipboard.h"

namespace lumora {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using x11clip::ReadStatus;

TEST(ClipboardThreads, ReadersStoppedAndTimedOutFromOtherThreads) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    testing::TrickleOwner owner("image/png", 1 << 20, 1, 200);
    ASSERT_TRUE(owner.Owning());
    x11clip::Clipboard* clipboard = x11clip::Clipboard::Get();
    ASSERT_NE(clipboard, nullptr);

    constexpr int kReaders = 4;
    std::vector<std::stop_source> stops(kReaders);
    std::vector<ReadStatus> outcomes(kReaders, ReadStatus::Done);
    std::atomic<int> looked{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i)
        readers.emplace_back([&, i] {
            // Even readers are stopped, odd ones run into their deadline.
            const x11clip::ReadControl control{Clock::now() + (i % 2 ? 700ms : 60s),
                                               stops[i].get_token()};
            outcomes[i] = clipboard
                              ->Read(
                                  "image/png", 4,
                                  [&looked](std::span<const uint8_t>) {
                                      looked.fetch_add(1);
                                      return true;
                                  },
                                  1 << 20, control)
                              .Outcome;
        });
    // The stops come from this thread while the readers wait their turn or read.
    for (int round = 0; round < 6; ++round) {
        std::this_thread::sleep_for(150ms);
        for (int i = 0; i < kReaders; i += 2)
            if (round == i + 1) stops[i].request_stop();
    }
    for (int i = 0; i < kReaders; i += 2)
        stops[i].request_stop();
    for (std::thread& t : readers)
        t.join();
    for (int i = 0; i < kReaders; ++i)
        EXPECT_EQ(outcomes[i], i % 2 ? ReadStatus::TimedOut : ReadStatus::Cancelled) << i;

    // Our own offer, taken on one thread while another lists the targets.
    const auto bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
    ASSERT_TRUE(clipboard->Own({{"text/x-lumora-test", bytes}}));
    std::vector<std::string> targets;
    std::thread lister([&] { targets = clipboard->Targets(); });
    const x11clip::ReadResult own = clipboard->Read("text/x-lumora-test", 0, {}, 16);
    lister.join();
    EXPECT_EQ(own.Outcome, ReadStatus::Done);
    EXPECT_EQ(own.Data, *bytes);
    EXPECT_NE(std::find(targets.begin(), targets.end(), "text/x-lumora-test"), targets.end());
}

}  // namespace
}  // namespace lumora
