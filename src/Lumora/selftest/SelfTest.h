// The self-test mode: a fixed table of suites compiled into the program, run by name, each
// reporting through Check/Equal/Line. The report holds one line per failed check, the notes and
// a summary line; the exit code is the failure count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumora {

class SelfTest {
public:
    using SuiteRun = void (*)();
    struct Suite {
        const char* name;
        SuiteRun run;
    };

    // Runs the suites named (all when empty) in table order; writes the report; returns the
    // number of failures.
    static int32_t Run(const std::optional<std::string>& reportPath,
                       const std::vector<std::string>& suiteNames);

    static void Check(bool ok, const std::string& what);
    static void Equal(bool expected, bool actual, const std::string& what);
    static void Equal(int32_t expected, int32_t actual, const std::string& what);
    static void Equal(int64_t expected, int64_t actual, const std::string& what);
    static void Equal(std::pair<int32_t, int32_t> expected, std::pair<int32_t, int32_t> actual,
                      const std::string& what);
    static void Equal(const std::optional<std::string>& expected,
                      const std::optional<std::string>& actual, const std::string& what);
    static void Equal(
        const std::pair<std::optional<std::string>, std::optional<std::string>>& expected,
        const std::pair<std::optional<std::string>, std::optional<std::string>>& actual,
        const std::string& what);
    // Plain strings are never null.
    static void Equal(const char* expected, const std::string& actual, const std::string& what) {
        Equal(std::optional<std::string>(expected), std::optional<std::string>(actual), what);
    }
    static void Equal(const std::string& expected, const std::string& actual,
                      const std::string& what) {
        Equal(std::optional<std::string>(expected), std::optional<std::string>(actual), what);
    }
    static void Line(const std::string& text);
    // A timing gate: a check on how fast something ran. The self-test mode judges it like any
    // check; with LUMORA_SELFTEST_GATES=report (the test command's runs, on machines whose load
    // nobody controls) a missed gate is a note in the report instead of a failure, since speed
    // is judged by the benchmarks there.
    static void Gate(bool ok, const std::string& what);

    static const std::string& Root();
    static const std::string& CurrentSuite();
    static int32_t Passed();
    static int32_t Failed();
    static const std::vector<Suite>& Suites();
    static const std::string& Log();

    // Formats a real value with the given decimals and the user's decimal separator.
    static std::string Fixed(double value, int decimals);
    // The user's temporary folder: XDG_RUNTIME_DIR (private to the user) when set, else TMPDIR,
    // else /tmp.
    static std::string TempFolder();
    // Joins a folder and a name the way the report and scratch paths are joined.
    static std::string Join(const std::string& folder, const std::string& name);
};

}  // namespace lumora
