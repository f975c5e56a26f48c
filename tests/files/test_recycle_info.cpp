// The Recycle Bin's "$I" index records of both versions, and the lengths and times that make
// one unreadable.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/RecycleInfo.h"

namespace lumora {
namespace {

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutUtf16(std::vector<uint8_t>& out, const std::u16string& s) {
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
}

// 2026-12-13T18:00:00Z as a FILETIME.
constexpr uint64_t kFileTime = 134'416'584'000'000'000ull;

std::vector<uint8_t> Version1(const std::u16string& path, int64_t size, uint64_t fileTime) {
    std::vector<uint8_t> out;
    PutU64(out, 1);
    PutU64(out, static_cast<uint64_t>(size));
    PutU64(out, fileTime);
    PutUtf16(out, path);
    PutUtf16(out, std::u16string(260 - path.size(), u'\0'));
    return out;
}

std::vector<uint8_t> Version2(const std::u16string& path, uint32_t units, uint64_t fileTime) {
    std::vector<uint8_t> out;
    PutU64(out, 2);
    PutU64(out, 1234);
    PutU64(out, fileTime);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(units >> (8 * i)));
    PutUtf16(out, path);
    out.push_back(0);
    out.push_back(0);
    return out;
}

TEST(RecycleInfo, ReadsBothVersions) {
    const std::u16string path = u"C:\\pics\\caf\u00e9 \U0001F600.png";
    const auto v1 = RecycleInfo::Parse(Version1(path, 987654321, kFileTime));
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->OriginalPath, "C:\\pics\\caf\xC3\xA9 \xF0\x9F\x98\x80.png");
    EXPECT_EQ(v1->Size, 987654321);
    EXPECT_EQ(v1->DeletedUtc.RoundTrip(), "2026-12-13T18:00:00Z");

    const auto v2 =
        RecycleInfo::Parse(Version2(path, static_cast<uint32_t>(path.size() + 1), kFileTime));
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->OriginalPath, v1->OriginalPath);
    EXPECT_EQ(v2->Size, 1234);
    EXPECT_EQ(v2->DeletedUtc, v1->DeletedUtc);
}

TEST(RecycleInfo, RefusesWhatItCannotRead) {
    const std::u16string path = u"C:\\a.png";
    std::vector<uint8_t> version3 = Version2(path, 9, kFileTime);
    version3[0] = 3;
    const std::vector<uint8_t> whole = Version2(path, 9, kFileTime);
    std::vector<uint8_t> lonePath = Version1(u"\xD800", 0, kFileTime);
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"empty", {}},
        {"27 bytes", std::vector<uint8_t>(whole.begin(), whole.begin() + 27)},
        {"version 3", version3},
        {"length 0", Version2(path, 0, kFileTime)},
        {"length 32768", Version2(path, 32768, kFileTime)},
        {"length past the data", Version2(path, 10, kFileTime)},
        {"length with its top bit set", Version2(path, 0x80000009u, kFileTime)},
        {"empty path", Version1(u"", 0, kFileTime)},
        {"time 0", Version1(path, 0, 0)},
        {"negative time", Version1(path, 0, 0x8000000000000000ull)},
        {"time past 9999", Version1(path, 0, 0x7FFFFFFFFFFFFFFFull)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(RecycleInfo::Parse(c.data)) << c.what;
    // A lone surrogate is not a reason to refuse: it reads as U+FFFD.
    const auto lone = RecycleInfo::Parse(lonePath);
    ASSERT_TRUE(lone);
    EXPECT_EQ(lone->OriginalPath, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace lumora
