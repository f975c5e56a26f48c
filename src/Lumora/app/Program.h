#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace lumora {

struct Program {
    // Decides the mode from the command line and returns the process exit code.
    static int Main(const std::vector<std::string>& args);
    // Last-resort failure path: writes lumora-crash.txt in the temporary folder, records a
    // "fatal" error report of `failure` in the data folder, and says so on standard error.
    static void ReportCrash(const std::string& text, const std::exception_ptr& failure = nullptr);
    // An exit status holds 8 bits: a failure count is clamped to 255 so that 256 failures
    // never read as success.
    static int ExitCodeFromFailures(int32_t failures) {
        return failures < 0 || failures > 255 ? 255 : failures;
    }
};

}  // namespace lumora
