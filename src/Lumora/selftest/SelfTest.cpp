#include "SelfTest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <locale>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "base/TempFolder.h"
#include "common/Errors.h"
#include "common/FileWrite.h"
#include "common/NumberText.h"
#include "selftest/Suites.h"
#include "selftest/app/WindowTests.h"
#include "selftest/browse/BrowseTests.h"
#include "selftest/codec/NativeCodecTests.h"
#include "selftest/commands/MenuTests.h"
#include "selftest/decode/DecodeTests.h"
#include "selftest/exr/ExrTests.h"
#include "selftest/psd/PsdTests.h"
#include "selftest/reports/ErrorReportTests.h"
#include "selftest/router/RouterTests.h"
#include "selftest/shell/FileAssociationTests.h"

namespace lumora {

namespace {

struct State {
    std::string log;
    std::string currentSuite;
    std::string root;
    int32_t passed = 0;
    int32_t failed = 0;
    std::vector<SelfTest::Suite> suites;

    State() {
        suites = {
            {"png", &PngWriterTests::Run},
            {"decode", &DecodeTests::Run},
            {"browse", &BrowseTests::Run},
            {"view", &ViewStateTests::Run},
            {"session", &SessionTests::Run},
            {"native", &NativeCodecTests::Run},
            {"router", &RouterTests::Run},
            {"uikit", &UiKitTests::Run},
            {"associations", &FileAssociationTests::Run},
            {"commands", &CommandTests::Run},
            {"settings", &SettingsTests::Run},
            {"fileops", &FileOpsTests::Run},
            {"histogram", &HistogramTests::Run},
            {"export", &ExportTests::Run},
            {"batch", &BatchTests::Run},
            {"convertcli", &ConvertCliTests::Run},
            {"edits", &EditTests::Run},
            {"texture", &TextureTests::Run},
            {"update", &UpdateTests::Run},
            {"reports", &ErrorReportTests::Run},
            {"exr", &ExrTests::Run},
            {"gridselection", &GridSelectionTests::Run},
            {"thumbnails", &ThumbnailStoreTests::Run},
            {"metadata", &MetadataTests::Run},
            {"psd", &PsdTests::Run},
            {"windows", &WindowTests::Run},
            {"textbox", &TextBoxTests::Run},
            {"menu", &MenuTests::Run},
            {"updatequestion", &UpdateQuestionTests::Run},
        };
        root =
            SelfTest::Join(SelfTest::TempFolder(), "lumora-selftest-" + std::to_string(::getpid()));
    }
};

State& S() {
    static State s;
    return s;
}

void Append(const std::string& line) {
    S().log += line;
    S().log += "\r\n";
}

void Fail(const std::string& what) {
    Append("FAIL [" + S().currentSuite + "] " + what);
}

// The scratch root lives in a shared temporary folder: create it owner-only, and accept an
// existing one only when it is a real folder of ours (never follow a planted link, never work
// inside another user's folder).
void CreateScratchRoot(const std::string& root) {
    if (::mkdir(root.c_str(), 0700) == 0) return;
    if (errno == ENOENT) {
        std::filesystem::create_directories(std::filesystem::path(root).parent_path());
        if (::mkdir(root.c_str(), 0700) == 0) return;
    }
    if (errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "cannot create " + root);
    struct stat st;
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw std::runtime_error("the scratch folder " + root +
                                 " exists but is not a folder of this user");
}

std::string PairText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return "(" + a.value_or("") + ", " + b.value_or("") + ")";
}

}  // namespace

std::string SelfTest::TempFolder() {
    return lumora::TempFolder::Path();
}

std::string SelfTest::Join(const std::string& folder, const std::string& name) {
    return lumora::TempFolder::Join(folder, name);
}

std::string SelfTest::Fixed(double value, int decimals) {
    // The same user number format the windows show, so a report reads like the program.
    return NumberText::Fixed(value, decimals);
}

int32_t SelfTest::Run(const std::optional<std::string>& reportPath,
                      const std::vector<std::string>& suiteNames) {
    State& s = S();
    CreateScratchRoot(s.root);
    const auto start = std::chrono::system_clock::now();
    for (const Suite& suite : s.suites) {
        if (!suiteNames.empty() &&
            std::find(suiteNames.begin(), suiteNames.end(), suite.name) == suiteNames.end())
            continue;
        s.currentSuite = suite.name;
        try {
            suite.run();
        } catch (...) {
            ++s.failed;
            Append("FAIL [" + std::string(suite.name) + "] threw " + DescribeCurrentException());
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now() - start).count();
    Append(std::to_string(s.passed) + " passed, " + std::to_string(s.failed) + " failed, " +
           Fixed(seconds, 1) + " s");
    std::error_code ec;
    std::filesystem::remove_all(s.root, ec);  // a folder that cannot go stays; not an error
    WriteFileReplacing(reportPath ? *reportPath : Join(TempFolder(), "lumora-self-test.txt"),
                       s.log);
    return s.failed;
}

void SelfTest::Check(bool ok, const std::string& what) {
    if (ok) {
        ++S().passed;
    } else {
        ++S().failed;
        Fail(what);
    }
}

namespace {

template <class T, class Text>
void EqualImpl(const T& expected, const T& actual, const std::string& what, Text text) {
    if (expected == actual) {
        ++S().passed;
    } else {
        ++S().failed;
        Fail(what + ": expected " + text(expected) + ", got " + text(actual));
    }
}

}  // namespace

void SelfTest::Equal(bool expected, bool actual, const std::string& what) {
    EqualImpl(expected, actual, what, [](bool v) { return std::string(v ? "True" : "False"); });
}

void SelfTest::Equal(int32_t expected, int32_t actual, const std::string& what) {
    EqualImpl(expected, actual, what, [](int32_t v) { return std::to_string(v); });
}

void SelfTest::Equal(int64_t expected, int64_t actual, const std::string& what) {
    EqualImpl(expected, actual, what, [](int64_t v) { return std::to_string(v); });
}

void SelfTest::Equal(std::pair<int32_t, int32_t> expected, std::pair<int32_t, int32_t> actual,
                     const std::string& what) {
    EqualImpl(expected, actual, what, [](const std::pair<int32_t, int32_t>& v) {
        return "(" + std::to_string(v.first) + ", " + std::to_string(v.second) + ")";
    });
}

void SelfTest::Equal(const std::optional<std::string>& expected,
                     const std::optional<std::string>& actual, const std::string& what) {
    EqualImpl(expected, actual, what,
              [](const std::optional<std::string>& v) { return v.value_or(""); });
}

void SelfTest::Equal(
    const std::pair<std::optional<std::string>, std::optional<std::string>>& expected,
    const std::pair<std::optional<std::string>, std::optional<std::string>>& actual,
    const std::string& what) {
    EqualImpl(expected, actual, what, [](const auto& v) { return PairText(v.first, v.second); });
}

void SelfTest::Line(const std::string& text) {
    Append(text);
}

void SelfTest::Gate(bool ok, const std::string& what) {
    const char* mode = std::getenv("LUMORA_SELFTEST_GATES");
    if (ok || !mode || std::string_view(mode) != "report") {
        Check(ok, what);
        return;
    }
    ++S().passed;
    Append("timing gate missed, reported and not judged [" + S().currentSuite + "] " + what);
}

const std::string& SelfTest::Root() {
    return S().root;
}
const std::string& SelfTest::CurrentSuite() {
    return S().currentSuite;
}
int32_t SelfTest::Passed() {
    return S().passed;
}
int32_t SelfTest::Failed() {
    return S().failed;
}
const std::vector<SelfTest::Suite>& SelfTest::Suites() {
    return S().suites;
}
const std::string& SelfTest::Log() {
    return S().log;
}

}  // namespace lumora
