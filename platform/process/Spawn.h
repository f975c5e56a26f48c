// Starting other programs: always by argument vector through posix_spawnp (no shell, so no
// argument is ever re-read as shell syntax), standard input and error on /dev/null, and every
// child reaped.
//
// Offers:
//   OnPath    whether a program name is an executable file in a $PATH folder
//   Run       runs a program to its end, optionally capturing its standard output
//   Start     starts a program without waiting; a detached thread reaps it
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumora::process {

struct RunResult {
    int ExitCode = -1;   // -1: ended by a signal
    std::string Output;  // standard output, when captured
};

bool OnPath(const std::string& name);

// Nothing when the program could not be started.
std::optional<RunResult> Run(const std::vector<std::string>& argv, bool captureOutput);

// False when the program could not be started.
bool Start(const std::vector<std::string>& argv);

}  // namespace lumora::process
