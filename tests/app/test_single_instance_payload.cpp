// The hand-over payload and message checks: the size, terminator, NUL and surrogate rules, the
// 64-bit tag, UTF-8 paths in and out, and random bytes that must never be accepted unless they
// round-trip exactly. Also built with ASan+UBSan (test_single_instance_asan).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/SingleInstance.h"

using namespace lumora;
using Bytes = std::vector<uint8_t>;

namespace {

// UTF-16 units to little-endian bytes, with the terminator when asked.
Bytes Units(std::initializer_list<uint16_t> units, bool terminate = true) {
    Bytes b;
    for (uint16_t u : units) {
        b.push_back(static_cast<uint8_t>(u));
        b.push_back(static_cast<uint8_t>(u >> 8));
    }
    if (terminate) b.insert(b.end(), {0, 0});
    return b;
}

// `count` units of 'a' and the terminator.
Bytes Repeat(size_t count) {
    Bytes b;
    for (size_t i = 0; i < count; ++i)
        b.insert(b.end(), {'a', 0});
    b.insert(b.end(), {0, 0});
    return b;
}

}  // namespace

TEST(SingleInstancePayload, DecodeTable) {
    const struct {
        const char* name;
        Bytes bytes;
        bool ok;
        std::optional<std::string> path;
    } cases[] = {
        {"empty", {}, false, std::nullopt},
        {"one byte", {0}, false, std::nullopt},
        {"NUL alone: activate only", {0, 0}, true, std::nullopt},
        {"odd", {'a', 0, 0}, false, std::nullopt},
        {"plain", Units({'a', '/', 'b'}), true, "a/b"},
        {"no terminator", Units({'a', 'b'}, false), false, std::nullopt},
        {"NUL inside", Units({'a', 0, 'b'}), false, std::nullopt},
        {"surrogate pair", Units({'x', 0xD83D, 0xDE00}), true, "x\xF0\x9F\x98\x80"},
        {"lone low surrogate", Units({0xDE00, 'a'}), false, std::nullopt},
        {"high surrogate before terminator", Units({'a', 0xD83D}), false, std::nullopt},
        {"high surrogate before a plain unit", Units({0xD83D, 'a'}), false, std::nullopt},
        {"two highs", Units({0xD83D, 0xD83D, 0xDE00}), false, std::nullopt},
        {"BMP text", Units({0x65E5, 0x00E9}), true, "\xE6\x97\xA5\xC3\xA9"},
        {"0x8000 bytes", Repeat(0x3FFF), true, std::string(0x3FFF, 'a')},
        {"0x8002 bytes", Repeat(0x4000), false, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<std::string> path = "stale";
        EXPECT_EQ(c.ok, SingleInstance::TryDecode(c.bytes, path)) << c.name;
        EXPECT_EQ(c.path, path) << c.name;
    }
}

TEST(SingleInstancePayload, EncodeTable) {
    const struct {
        const char* name;
        std::optional<std::string> path;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"none", std::nullopt, Bytes{0, 0}},
        {"empty", std::string(), Bytes{0, 0}},
        {"ascii", "/a", Units({'/', 'a'})},
        {"astral", "\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00})},
        {"inner NUL", std::string("a\0b", 3), std::nullopt},
        {"not UTF-8", "\xFF", std::nullopt},
        {"cut sequence", "\xE6\x97", std::nullopt},
        {"overlong slash", "\xC0\xAF", std::nullopt},
        {"encoded surrogate", "\xED\xA0\x80", std::nullopt},
        {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, SingleInstance::Encode(c.path)) << c.name;

    EXPECT_EQ(0x8000u, SingleInstance::Encode(std::string(0x3FFF, 'a'))->size());
    EXPECT_FALSE(SingleInstance::Encode(std::string(0x4000, 'a')));
    // 8191 astral characters are 16382 units; one more BMP unit fits, a further pair does not.
    std::string astral;
    for (int i = 0; i < 8191; ++i)
        astral += "\xF0\x9F\x98\x80";
    EXPECT_TRUE(SingleInstance::Encode(astral + "a"));
    EXPECT_FALSE(SingleInstance::Encode(astral + "\xF0\x9F\x98\x80"));
}

TEST(SingleInstancePayload, MessageChecksTagSizeAndPointer) {
    const Bytes ok = Units({'p'});
    const struct {
        const char* name;
        uint64_t tag;
        uint32_t size;
        const void* data;
        bool accepted;
    } cases[] = {
        {"valid", SingleInstance::Tag, 4, ok.data(), true},
        {"upper tag bits set", SingleInstance::Tag | (1ull << 40), 4, ok.data(), false},
        {"other tag", 0x41524D4D, 4, ok.data(), false},
        {"null data", SingleInstance::Tag, 4, nullptr, false},
        {"size 0", SingleInstance::Tag, 0, ok.data(), false},
        {"odd size", SingleInstance::Tag, 3, ok.data(), false},
    };
    for (const auto& c : cases) {
        const CopyData m{c.tag, c.size, c.data};
        std::optional<std::string> path;
        EXPECT_EQ(c.accepted, SingleInstance::TryReadMessage(&m, path)) << c.name;
    }
    std::optional<std::string> path;
    EXPECT_FALSE(SingleInstance::TryReadMessage(nullptr, path));
    // Above 0x8000 the data is never touched (the pointer here would not hold that many bytes).
    const CopyData huge{SingleInstance::Tag, 0x8001, ok.data()};
    EXPECT_FALSE(SingleInstance::TryReadMessage(&huge, path));
}

TEST(SingleInstancePayload, RandomBytesAreRefusedOrRoundTripExactly) {
    std::mt19937 rng(20261213);
    // Units drawn mostly from the interesting corners: NUL, surrogates, ASCII.
    const uint16_t pool[] = {0, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 'a', 0x7F, 0x80, 0xFFFF, 0x4E2D};
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        const size_t n = i % 50 == 0 ? rng() % 0x8010 : rng() % 24;
        Bytes b(n);
        for (size_t k = 0; k + 1 < n; k += 2) {
            const uint16_t u = rng() % 3 ? pool[rng() % std::size(pool)] : uint16_t(rng());
            b[k] = static_cast<uint8_t>(u);
            b[k + 1] = static_cast<uint8_t>(u >> 8);
        }
        if (n % 2) b.back() = static_cast<uint8_t>(rng());
        if (n >= 2 && rng() % 2) b[n - 1] = b[n - 2] = 0;
        std::optional<std::string> path;
        if (SingleInstance::TryDecode(b, path)) {
            ++accepted;
            EXPECT_EQ(b, SingleInstance::Encode(path)) << "payload of " << n << " bytes";
        } else {
            EXPECT_FALSE(path);
        }
    }
    EXPECT_GT(accepted, 100);  // the generator reaches the accepting paths too
}

TEST(SingleInstancePayload, FileSuffixEscapesAndBoundsTheName) {
    EXPECT_EQ("", SingleInstance::FileSuffixFor(""));
    EXPECT_EQ(".a-b_9", SingleInstance::FileSuffixFor("a-b_9"));
    EXPECT_EQ(".x%2F%2E%2E%2Fy%20%C3%A9", SingleInstance::FileSuffixFor("x/../y \xC3\xA9"));
    const std::string longA(70, 'a'), longB = std::string(69, 'a') + "b";
    const std::string a = SingleInstance::FileSuffixFor(longA);
    EXPECT_EQ(17u, a.size());
    EXPECT_NE(a, SingleInstance::FileSuffixFor(longB));
    EXPECT_EQ(std::string::npos, a.find('/'));
    // Exactly 64 escaped bytes stay readable.
    EXPECT_EQ("." + std::string(64, 'c'), SingleInstance::FileSuffixFor(std::string(64, 'c')));
}
