#pragma once

#include <exception>
#include <string>
#include <vector>

namespace lumora {

struct Program {
    // Decides the mode from the command line and returns the process exit code.
    static int Main(const std::vector<std::string>& args);
    // Last-resort failure path: writes lumora-crash.txt in the temporary folder and says so on
    // standard error.
    static void ReportCrash(const std::string& text);
};

}  // namespace lumora
