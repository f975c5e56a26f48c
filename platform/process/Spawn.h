// Starting other programs: always by argument vector through posix_spawnp (no shell, so no
// argument is ever re-read as shell syntax), standard input and error on /dev/null, and every
// child reaped.
//
// Offers:
//   OnPath    whether a program name is an executable file in a $PATH folder
//   Run       runs a program to its end, optionally capturing its standard output
//   RunTied   the same for a program that must not outlive the caller (a dialog)
//   Start     starts a program without waiting; a detached thread reaps it and may report its
//             exit code
#pragma once

#include <functional>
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

// Run for a program that ends with the thread that waits for it, and so with the caller's
// process however that ends (a SIGTERM, a crash, SIGKILL): the kernel kills it then
// (PR_SET_PDEATHSIG). Its signal mask is cleared, so the stop signals a program's own threads
// keep blocked reach it.
std::optional<RunResult> RunTied(const std::vector<std::string>& argv, bool captureOutput);

// False when the program could not be started; `exited` is then never called. Otherwise the
// reaping thread calls `exited` (when given) with the exit code once the program ended (-1:
// ended by a signal), so a caller learns whether a tool did its work without waiting for it.
bool Start(const std::vector<std::string>& argv, std::function<void(int exitCode)> exited = {});

}  // namespace lumora::process
