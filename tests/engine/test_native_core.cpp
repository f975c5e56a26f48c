// The binding to lumora_core.so: load-failure texts, the test switch, Check and the buffer
// hand-over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "codec/NativeCore.h"

namespace fs = std::filesystem;
using namespace lumora;

TEST(NativeCore, LoadFailureTexts) {
    char tmpl[] = "/tmp/lumora-core-load-XXXXXX";
    std::string dir = mkdtemp(tmpl);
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
