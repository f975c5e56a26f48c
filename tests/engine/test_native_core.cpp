// The binding to lumora_core.so: load-failure texts, the test switch, Check, the buffer
// hand-over, and a readied thread's decode while another thread loads a library.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/NativeCore.h"
#include "codec/NativeJpeg.h"
#include "support/TempPath.h"

namespace fs = std::filesystem;
using namespace lumora;

TEST(NativeCore, LoadFailureTexts) {
    std::string tmpl = ::lumora::test::TempPath("lumora-core-load-XXXXXX");
    std::string dir = mkdtemp(tmpl.data());
    void* h = nullptr;
    EXPECT_EQ("lumora_core.so is missing next to the app (build it with tools/build.sh)",
              NativeCore::TryLoadFrom(dir, &h).value_or(""));
    EXPECT_EQ(nullptr, h);
    { std::ofstream(dir + "/lumora_core.so") << "not a shared library"; }
    EXPECT_EQ("lumora_core.so could not be loaded",
              NativeCore::TryLoadFrom(dir + "/", &h).value_or(""));
    EXPECT_EQ(nullptr, h);
    fs::remove_all(dir);
}

TEST(NativeCore, SwitchedOffAndBackWithoutReloading) {
    ASSERT_TRUE(NativeCore::IsAvailable()) << NativeCore::LoadError().value_or("");
    NativeCore::SwitchedOff = true;
    EXPECT_FALSE(NativeCore::IsAvailable());
    EXPECT_EQ("lumora_core.so is switched off (test)", NativeCore::LoadError().value_or(""));
    try {
        NativeCore::EnsureLoaded();
        ADD_FAILURE() << "EnsureLoaded passed while switched off";
    } catch (const ImageDecodeException& e) {
        EXPECT_STREQ("lumora_core.so is switched off (test)", e.what());
        EXPECT_EQ(nullptr, e.Inner());
    }
    NativeCore::SwitchedOff = false;
    EXPECT_TRUE(NativeCore::IsAvailable());
}

TEST(NativeCore, CheckTurnsStatusIntoDecodeError) {
    NativeCore::Check(0, "x");
    NativeCore::Check(7, "x");  // counts are not errors
    try {
        NativeCore::Check(-4, "Cannot decode the JPEG");
        ADD_FAILURE() << "no throw";
    } catch (const ImageDecodeException& e) {
        EXPECT_STREQ("Cannot decode the JPEG: The file is damaged or not in the expected format.",
                     e.what());
        ASSERT_NE(nullptr, e.NativeInner());
        EXPECT_EQ(-4, e.NativeInner()->Code());
        EXPECT_STREQ("lumora_core error -4", e.NativeInner()->what());
    }
    // Memory that ran out says nothing about the file: an allocation failure, which callers
    // tell in a sentence of their own.
    EXPECT_THROW(NativeCore::Check(LM_ERR_NO_MEMORY, "Cannot write the JPEG"), std::bad_alloc);
}

TEST(NativeCore, TakeCopiesAndFrees) {
    // Buffers come from the library's own allocator family (malloc); Take frees them.
    auto* p = static_cast<uint8_t*>(std::malloc(6));
    std::memcpy(p, "abcdef", 6);
    auto v = NativeCore::Take(p, 6);
    EXPECT_EQ(std::vector<uint8_t>({'a', 'b', 'c', 'd', 'e', 'f'}), v);
    EXPECT_TRUE(NativeCore::Take(nullptr, 100).empty());
    EXPECT_TRUE(NativeCore::Take(std::malloc(1), 0).empty());

    auto* f = static_cast<float*>(std::malloc(24 * sizeof(float)));
    for (int i = 0; i < 24; ++i)
        f[i] = static_cast<float>(i);
    auto fl = NativeCore::TakeFloats(f, 3, 2);
    ASSERT_EQ(24u, fl.size());
    EXPECT_EQ(23.0f, fl[23]);
    EXPECT_TRUE(NativeCore::TakeFloats(nullptr, 3, 2).empty());
    EXPECT_THROW(NativeCore::TakeFloats(std::malloc(1), 65536, 65536), std::overflow_error);
}

TEST(NativePixels, ResizeChecksTheBufferFirst) {
    std::vector<uint8_t> small(63);
    EXPECT_THROW(NativePixels::Resize(small, 4, 4, 2, 2), std::invalid_argument);
    std::vector<uint8_t> px(64, 100);
    auto out = NativePixels::Resize(px, 4, 4, 2, 2);
    EXPECT_EQ(16u, out.size());
    try {
        NativePixels::Resize(px, 4, 4, 8, 8);
        ADD_FAILURE() << "growth accepted";
    } catch (const ImageDecodeException& e) {
        ASSERT_NE(nullptr, e.NativeInner());
        EXPECT_EQ(-1, e.NativeInner()->Code());
    }
}

// At the program's start the GPU driver's load holds the loader's lock for about 100 ms while the
// first picture decodes on another thread. A thread readied beforehand decodes without waiting
// for that lock: no symbol lookup and no first use of a library's thread-local data is left.
TEST(NativeCore, AReadiedThreadDecodesWhileAnotherThreadLoadsALibrary) {
    // Made on a thread of its own: this thread's first codec calls are the readying's.
    std::vector<uint8_t> jpeg;
    std::thread([&jpeg] {
        std::vector<uint8_t> rgba(size_t{64} * 48 * 4, 90);
        jpeg = NativeJpeg::Encode(rgba, 64, 48, 90, JpegSubsampling::S420, {}, {});
    }).join();
    NativeCore::ReadyThisThread();

    int held[2];
    ASSERT_EQ(0, ::pipe(held));
    ASSERT_EQ(0, ::setenv("LUMORA_TEST_SLOW_LOAD_FD", std::to_string(held[1]).c_str(), 1));
    std::atomic<bool> loaded{false};
    std::thread loader([&] {
        void* library = ::dlopen(LUMORA_SLOW_LOADING_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        loaded = true;
        if (library) ::dlclose(library);
    });
    char byte = 0;
    ASSERT_EQ(1, ::read(held[0], &byte, 1)) << "the library's constructor never ran";

    // Half size: the library's own scaling, no resampling helpers.
    const DecodedImage picture = NativeJpeg::Decode(jpeg, DecodeRequest{32, 24}, true, true);
    EXPECT_FALSE(loaded.load()) << "the decode waited for the other thread's library load";
    EXPECT_EQ(32, picture.Width());
    EXPECT_EQ(24, picture.Height());
    EXPECT_EQ(64, picture.SourceWidth());

    loader.join();
    ::unsetenv("LUMORA_TEST_SLOW_LOAD_FD");
    ::close(held[0]);
    ::close(held[1]);
}
