// The self-test mode as a user runs it: the program is started as a child process, and its
// report file and exit code are checked.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "selftest/SelfTest.h"
#include "support/TempPath.h"

namespace fs = std::filesystem;
using lumora::SelfTest;

namespace {

std::string ProgramPath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return self.substr(0, self.rfind('/')) + "/Lumora";
}

struct ChildRun {
    int exitCode;
    std::string report;
};

ChildRun RunSelfTest(const std::vector<std::string>& args, const std::string& reportPath,
                     const std::string& tmpdir) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TMPDIR", tmpdir.c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");  // it would win over TMPDIR
        // A failing run records an error report: in the test's folder, never the user's.
        setenv("LUMORA_DATA", (tmpdir + "/data").c_str(), 1);
        std::vector<std::string> all = {ProgramPath(), "--self-test"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream f(reportPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ss.str()};
}

class SelfTestRunner : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = ::lumora::test::TempPath("lumora-runner-test-XXXXXX");
        dir_ = mkdtemp(tmpl.data());
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

}  // namespace

TEST_F(SelfTestRunner, UnknownSuiteNamesRunNothing) {
    // Suite names are case-sensitive: "Native" matches no row.
    std::string report = dir_ + "/r.txt";
    ChildRun r = RunSelfTest({report, "Native"}, report, dir_);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(0u, r.report.rfind("0 passed, 0 failed, ", 0)) << r.report;
    ASSERT_GE(r.report.size(), 2u);
    EXPECT_EQ("\r\n", r.report.substr(r.report.size() - 2));
    EXPECT_EQ(1, std::count(r.report.begin(), r.report.end(), '\n'));
    EXPECT_NE(char(0xEF), r.report[0]);  // no byte-order mark
}

TEST_F(SelfTestRunner, DefaultReportPathSuiteOnceAndScratchRootRemoved) {
    // A suite named twice runs once: the same counts as naming it once.
    const std::string once = dir_ + "/once.txt";
    ChildRun single = RunSelfTest({once, "metadata"}, once, dir_);
    ChildRun twice = RunSelfTest({"metadata", "metadata"}, dir_ + "/lumora-self-test.txt", dir_);
    EXPECT_EQ(0, twice.exitCode) << twice.report;
    auto counts = [](const std::string& report) {
        return report.substr(0, report.find(" failed"));
    };
    EXPECT_NE(std::string::npos, single.report.find(" passed, 0 failed")) << single.report;
    EXPECT_EQ(counts(single.report), counts(twice.report));
    for (auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(std::string::npos, e.path().filename().string().find("lumora-selftest-"))
            << e.path();
}

TEST_F(SelfTestRunner, PlantedLinkAtTheReportPathIsReplacedNotFollowed) {
    std::string victim = dir_ + "/victim.txt";
    { std::ofstream(victim) << "keep me"; }
    std::string report = dir_ + "/r.txt";
    ASSERT_EQ(0, symlink(victim.c_str(), report.c_str()));
    ChildRun r = RunSelfTest({report, "nothing"}, report, dir_);
    EXPECT_EQ(0, r.exitCode);
    std::ifstream f(victim);
    std::string kept;
    std::getline(f, kept);
    EXPECT_EQ("keep me", kept);
    struct stat st;
    ASSERT_EQ(0, lstat(report.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(SelfTestRunner, ForeignScratchFolderIsRefused) {
    // A link planted where the scratch root goes must not be used: the run fails (exit 1)
    // instead of writing into the link's target.
    pid_t pid = fork();
    if (pid == 0) {
        // The child knows its own pid only after fork: plant the link, then exec ourselves.
        std::string root = dir_ + "/lumora-selftest-" + std::to_string(getpid());
        if (symlink("/", root.c_str()) != 0) _exit(126);
        setenv("TMPDIR", dir_.c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        // The refused run records an error report: in the test's folder, never the user's.
        setenv("LUMORA_DATA", (dir_ + "/data").c_str(), 1);
        std::string exe = ProgramPath();
        std::string rep = dir_ + "/r.txt";
        char* argv[] = {exe.data(), const_cast<char*>("--self-test"), rep.data(),
                        const_cast<char*>("native"), nullptr};
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_FALSE(fs::exists(dir_ + "/r.txt"));
}

TEST_F(SelfTestRunner, DefaultReportGoesToTheRuntimeFolderKeepingItsMode) {
    // The private runtime folder wins over TMPDIR; a name planted where a fixed temporary name
    // would go cannot block the report, and an existing report keeps its permissions.
    const std::string run = dir_ + "/run", tmp = dir_ + "/tmp";
    ASSERT_EQ(0, mkdir(run.c_str(), 0700));
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
    const std::string report = run + "/lumora-self-test.txt";
    { std::ofstream(report) << "old"; }
    ASSERT_EQ(0, chmod(report.c_str(), 0640));
    pid_t pid = fork();
    if (pid == 0) {
        const std::string planted = report + ".tmp-" + std::to_string(getpid());
        if (mkdir(planted.c_str(), 0700) != 0) _exit(126);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("TMPDIR", tmp.c_str(), 1);
        setenv("LUMORA_DATA", (dir_ + "/data").c_str(), 1);
        std::string exe = ProgramPath();
        char* argv[] = {exe.data(), const_cast<char*>("--self-test"), const_cast<char*>("nothing"),
                        nullptr};
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    std::ifstream f(report, std::ios::binary);
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(0u, line.rfind("0 passed, 0 failed, ", 0)) << line;
    struct stat st;
    ASSERT_EQ(0, stat(report.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_TRUE(fs::is_empty(tmp));
    size_t left = 0;  // the report and the planted folder; no temporary file of the writer
    for (auto& e : fs::directory_iterator(run))
        left += e.path().filename().string().find(".tmp-") == std::string::npos ||
                fs::is_directory(e.path());
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(run), {})), left);
}

TEST(SelfTestFormat, JoinAndFixed) {
    EXPECT_EQ("a/b", SelfTest::Join("a", "b"));
    EXPECT_EQ("a/b", SelfTest::Join("a/", "b"));
    EXPECT_EQ("b", SelfTest::Join("", "b"));
    EXPECT_EQ("12.3", SelfTest::Fixed(12.3333, 1));
    EXPECT_EQ("0.0", SelfTest::Fixed(0.04, 1));
}
