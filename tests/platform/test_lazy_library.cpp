// Libraries bound on first use: which file opens, what a missing library or function does to
// every call, and one opening for many threads that call at once.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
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

// The loader's messages for memory that ran out, against those for a file that is missing or
// unusable, which name the package to install.
TEST(LazyLibrary, TellsMemoryThatRanOutFromAMissingLibrary) {
    const struct {
        const char* message;
        bool outOfMemory;
    } cases[] = {
        {"libpng16.so.16: failed to map segment from shared object", true},
        {"libtiff.so.6: cannot map zero-fill pages", true},
        {"libpcre2-8.so.0: cannot allocate memory", true},
        {"libx.so.1: Cannot allocate memory", true},
        {"libx.so.1: cannot open shared object file: No such file or directory", false},
        {"libpcre2-8.so.0: file too short", false},
        {"libx.so.1: cannot allocate memory in static TLS block", false},
        {"libx.so.1: undefined symbol: y", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.outOfMemory, LoaderOutOfMemory(c.message)) << c.message;
}

// Bytes of address space the process has taken, from /proc.
size_t AddressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// A library that cannot be mapped for want of address space: the error names no package, every
// call throws the allocation failure, and once memory is there again the next call loads it.
// In a child, whose address space is capped just above what it uses.
TEST(LazyLibrary, ALibraryThatDoesNotFitInMemoryIsRetried) {
    const char* candidates[] = {"libbz2.so.1.0", "libexpat.so.1", "libffi.so.8"};
    const char* file = nullptr;
    for (const char* c : candidates)
        if (!::dlopen(c, RTLD_LAZY | RTLD_NOLOAD) &&
            (::access((std::string("/lib/x86_64-linux-gnu/") + c).c_str(), F_OK) == 0 ||
             ::access((std::string("/usr/lib/x86_64-linux-gnu/") + c).c_str(), F_OK) == 0)) {
            file = c;
            break;
        }
    if (!file) GTEST_SKIP() << "no library to load that is not loaded already";
    static constexpr const char* kNames[] = {"dlopen"};  // any symbol: only the opening counts
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LazyLibrary library({file}, kNames, 0, "some-package");
        rlimit was{};
        ::getrlimit(RLIMIT_AS, &was);
        const rlimit tight{AddressSpaceInUse() + 64 * 1024, was.rlim_max};
        if (::setrlimit(RLIMIT_AS, &tight) != 0) ::_exit(10);
        const bool loaded = library.Available();
        const std::string error = library.Error();
        bool threwMemory = false;
        try {
            library.Function(0);
        } catch (const LibraryOutOfMemoryError&) {
            threwMemory = true;
        } catch (...) {
        }
        ::setrlimit(RLIMIT_AS, &was);
        if (loaded) ::_exit(11);
        if (error != std::string("Not enough memory to load the library ") + file + ".")
            ::_exit(12);
        if (!threwMemory) ::_exit(13);
        if (!library.Available() || !library.Error().empty()) ::_exit(14);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "10: no limit, 11: loaded, 12: wrong message, "
                                         "13: no allocation failure, 14: not retried";
}

}  // namespace
}  // namespace lumora::dynlib
