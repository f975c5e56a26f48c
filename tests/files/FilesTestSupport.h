// A scratch world for the file-service tests: one folder (on the same device as the files the
// tests make) that holds HOME, XDG_DATA_HOME and LUMORA_DATA, so every trash operation lands in a
// private trash and the real user's trash is never read or written. Set up once per test program,
// before the first test, and removed at the end, when HOME and XDG_DATA_HOME get their values back.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/ScopedEnv.h"
#include "support/TempPath.h"

namespace lumora::testing {

class ScratchWorld : public ::testing::Environment {
public:
    static const std::string& Root() { return root_; }
    static std::string Trash() { return root_ + "/share/Trash"; }

    void SetUp() override {
        std::string pattern = ::lumora::test::TempPath("lumora-files-XXXXXX");
        const char* made = ::mkdtemp(pattern.data());
        ASSERT_NE(made, nullptr);
        root_ = made;
        std::filesystem::create_directories(root_ + "/home");
        std::filesystem::create_directories(root_ + "/share");
        home_.emplace("HOME", root_ + "/home");
        share_.emplace("XDG_DATA_HOME", root_ + "/share");
        // The data folder too (batch runs keep their journals there): one set outside would
        // otherwise win over XDG_DATA_HOME.
        data_.emplace("LUMORA_DATA", root_ + "/data");
    }
    void TearDown() override {
        home_.reset();
        share_.reset();
        data_.reset();
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }

private:
    static inline std::string root_;
    std::optional<test::ScopedEnv> home_, share_, data_;
};

// Each test's own folder below the scratch root, emptied first.
inline std::string TestFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const std::string folder = ScratchWorld::Root() + "/t/" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace lumora::testing
