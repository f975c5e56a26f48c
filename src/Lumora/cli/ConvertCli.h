// "Lumora convert ...": converts files, folders and wildcard patterns from a terminal without
// opening a window. Parses the options into a Plan, expands the inputs to picture files, runs
// BatchConverter and prints progress, failures and a summary. Exit codes: 0 success (or help
// asked for), 1 a file failed, an input was not found or nothing was left to convert, 2 no
// arguments or an argument error, 130 stopped by Ctrl+C or SIGTERM.
#pragma once

#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "files/BatchSettings.h"

namespace lumora {

class ConvertCli {
public:
    struct Plan {
        std::vector<std::string> Inputs;  // the arguments that are not options, in order
        BatchSettings Settings;
        bool operator==(const Plan&) const = default;
    };

    static const char* const kUsage;
    static constexpr int kCancelledExitCode = 130;

    // `args` are the words after "convert". Lines go out flushed, one at a time.
    static int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
    // The same, stopped early (exit code 130) when `cancel` fires: files being converted finish
    // or fail on their own, files not started are left, the summary is printed.
    static int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   std::stop_token cancel);

    // A plan, or none with `error` holding the message.
    static std::optional<Plan> Parse(const std::vector<std::string>& args, std::string& error);

    // Full paths of the pictures named by folders, files and patterns, each once, in the order
    // taken. Inputs that name nothing usable are appended to `notFound` as typed.
    static std::vector<std::string> Expand(const std::vector<std::string>& inputs,
                                           std::vector<std::string>& notFound);

    // `*` and `?` against a file name, without regard to case; every other character (also
    // "[") stands for itself.
    static bool Matches(const std::string& pattern, const std::string& name);

    // The text with control characters shown as "?", so a file name cannot move the cursor or
    // change the terminal.
    static std::string Printable(const std::string& text);
};

}  // namespace lumora
