// The services a window hands to its session with the real decoder: the open dialog's filter
// text, and a picture deleted after listing reaching the window as the decoder's sentence.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "BrowseTestFolder.h"
#include "browse/Decoding.h"
#include "browse/ImageSession.h"
#include "decode/ImageDecoder.h"

using namespace lumora;
using lumora::testing::ScratchFolder;

TEST(SessionDecoding, DialogFilterPairsEndWithNul) {
    const std::string& f = Decoding::DialogFilter();
    const std::string head = std::string("Pictures\0*.jpg;*.jpeg;", 22);
    EXPECT_EQ(f.substr(0, head.size()), head);
    const std::string tail = std::string("\0All files\0*.*\0", 15);
    ASSERT_GT(f.size(), tail.size());
    EXPECT_EQ(f.substr(f.size() - tail.size()), tail);
    // One pattern per supported extension, in the dialog's order.
    std::string patterns;
    for (const std::string& ext : ImageDecoder::OrderedExtensions())
        patterns += (patterns.empty() ? "*" : ";*") + ext;
    EXPECT_EQ(f.substr(9, patterns.size()), patterns);
    EXPECT_TRUE(Decoding::IsImage("/x/a.JPG"));
    EXPECT_FALSE(Decoding::IsImage("/x/a.txt"));
}

TEST(SessionDecoding, AFileDeletedAfterListingGivesTheDecodersSentence) {
    ScratchFolder dir;
    const std::string a = dir.Write("a.png", 10);
    const std::string b = dir.Write("b.png", 10);
    std::mutex m;
    std::condition_variable cv;
    int wakes = 0;
    auto wake = [&] {
        std::lock_guard lock(m);
        ++wakes;
        cv.notify_all();
    };
    std::string expected;
    try {
        ImageDecoder::Decode(dir / "gone.png", {64, 64});
    } catch (const std::exception& e) {
        expected = e.what();
    }
    ASSERT_FALSE(expected.empty());

    ImageSession s(&Decoding::Decode, &Decoding::IsImage, wake);
    s.Open(a);
    EXPECT_EQ(s.Count(), 2);
    std::filesystem::remove(b);
    s.Move(1, false);
    std::unique_lock lock(m);
    SessionEvent e;
    bool found = false;
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] {
        while (s.Events().TryDequeue(e))
            if (e.Kind == SessionEventKind::Error && e.Path == b) found = true;
        return found;
    }));
    EXPECT_EQ(e.Message, expected);
}
