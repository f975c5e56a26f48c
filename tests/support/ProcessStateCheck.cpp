// Every test must leave the process as it found it: the environment, the working folder and
// the file-creation mask belong to the whole test binary, and a test that changes one of them
// makes the tests after it depend on the order they run in (a TMPDIR left pointing at a removed
// folder once broke a dozen later tests). This file, compiled into each program that links
// lumora_test_support, compares that state before and after every test, names each test that
// left it changed, and fails the run at its end. Under CTest a test runs alone in its process,
// so the failure also points at the one test. Signal dispositions are not compared: the network
// layer ignores SIGPIPE from its first use on, for the rest of the process, by design.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace lumora::test {
namespace {

struct ProcessState {
    std::map<std::string, std::string> env;
    std::string folder;
    mode_t mask = 0;

    static ProcessState Now() {
        ProcessState s;
        for (char** e = environ; e && *e; ++e) {
            const std::string entry = *e;
            const size_t eq = entry.find('=');
            s.env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
        }
        char buffer[PATH_MAX];
        s.folder = ::getcwd(buffer, sizeof buffer) ? buffer : "(a folder that is gone)";
        s.mask = ::umask(0);  // umask can only be read by setting it
        ::umask(s.mask);
        return s;
    }

    // One line per difference from `before`; none when the two are the same.
    std::vector<std::string> ChangesSince(const ProcessState& before) const {
        std::vector<std::string> out;
        for (const auto& [name, value] : before.env) {
            const auto now = env.find(name);
            if (now == env.end())
                out.push_back(name + " unset (was \"" + value + "\")");
            else if (now->second != value)
                out.push_back(name + "=\"" + now->second + "\" (was \"" + value + "\")");
        }
        for (const auto& [name, value] : env)
            if (!before.env.count(name)) out.push_back(name + "=\"" + value + "\" set");
        if (folder != before.folder)
            out.push_back("working folder " + folder + " (was " + before.folder + ")");
        if (mask != before.mask)
            out.push_back("umask " + std::to_string(mask) + " (was " + std::to_string(before.mask) +
                          ")");
        return out;
    }
};

std::vector<std::string>& Leaks() {
    static std::vector<std::string> leaks;
    return leaks;
}

class PerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { before_ = ProcessState::Now(); }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        for (const std::string& change : ProcessState::Now().ChangesSince(before_)) {
            const std::string line =
                std::string(test.test_suite_name()) + "." + test.name() + " left " + change;
            std::fprintf(stderr, "process state: %s\n", line.c_str());
            Leaks().push_back(line);
        }
    }

    ProcessState before_;
};

class AtTheEnd : public ::testing::Environment {
    void TearDown() override {
        for (const std::string& line : Leaks())
            ADD_FAILURE() << line;
        Leaks().clear();
    }
};

const bool kRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new PerTest);
    ::testing::AddGlobalTestEnvironment(new AtTheEnd);
    return true;
}();

}  // namespace
}  // namespace lumora::test
