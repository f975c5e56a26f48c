// Libraries bound on first use: which file opens, what a missing library or function does to
// every call, and one opening for many threads that call at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dynlib/LazyLibrary.h"

namespace lumora::dynlib {
namespace {

// zlib is in every Debian system and its version function has no arguments.
constexpr const char* kZlib[] = {"zlibVersion", "crc32"};
constexpr const char* kZlibAndMissing[] = {"zlibVersion", "lumora_no_such_function"};

TEST(LazyLibrary, OpensTheFirstFileThatLoadsOrSaysWhatIsMissing) {
    struct Case {
        std::vector<std::string> files;
        const char* const* names;
        size_t count;
        bool available;
        const char* errorNames;  // a text the error must hold; empty when available
    } cases[] = {
        {{"libz.so.1"}, kZlib, 2, true, ""},
        {{"liblumora-missing.so.9", "libz.so.1"}, kZlib, 2, true, ""},
        {{"liblumora-missing.so.9"}, kZlib, 2, false, "liblumora-missing.so.9"},
        {{"libz.so.1"}, kZlibAndMissing, 2, false, "lumora_no_such_function"},
    };
    for (const Case& c : cases) {
        LazyLibrary library(c.files, c.names, c.count, "some-package");
        SCOPED_TRACE(c.files.back() + " " + c.names[c.count - 1]);
        EXPECT_EQ(c.available, library.Available());
        if (c.available) {
            EXPECT_EQ("", library.Error());
            using Version = const char* (*)();
            const auto version = reinterpret_cast<Version>(library.Function(0));
            ASSERT_NE(nullptr, version);
            EXPECT_EQ('1', version()[0]);
            continue;
        }
        const std::string error = library.Error();
        EXPECT_NE(std::string::npos, error.find(c.errorNames)) << error;
        EXPECT_NE(std::string::npos, error.find("some-package")) << error;
        // Every call fails the same way, the function that exists included.
        for (size_t i = 0; i < c.count; ++i) {
            try {
                library.Function(i);
                ADD_FAILURE() << "function " << i << " of a missing library was given";
            } catch (const LibraryMissingError& e) {
                EXPECT_EQ(error, e.what());
            }
        }
    }
}

TEST(LazyLibrary, ManyFirstCallsOpenItOnce) {
    LazyLibrary library({"libz.so.1"}, kZlib, 2, "zlib1g");
    std::atomic<bool> go{false};
    std::vector<void*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            seen[t] = library.Function(1);
        });
    go = true;
    for (auto& t : threads)
        t.join();
    for (void* p : seen)
        EXPECT_EQ(seen[0], p);
    EXPECT_NE(nullptr, seen[0]);
}

TEST(LazyLibrary, FindsSymbolsTheHeaderRenames) {
    // The forwarders' index is taken at compile time from the same list as the lookups.
    constexpr const char* names[] = {"a", "pcre2_compile_8", "ucol_open_72"};
    static_assert(IndexOf(names, "a") == 0);
    static_assert(IndexOf(names, "ucol_open_72") == 2);
#define LUMORA_TEST_RENAMED pcre2_compile_8
    static_assert(IndexOf(names, LUMORA_DYNLIB_STRING(LUMORA_TEST_RENAMED)) == 1);
#undef LUMORA_TEST_RENAMED
}

}  // namespace
}  // namespace lumora::dynlib
