// The parsed command line of Lumora. Filled once by Options::Parse, read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

struct Options {
    std::optional<std::string> File;
    std::optional<std::string> BenchOut;
    std::optional<std::string> Shot;
    std::optional<std::string> ShellAction;
    bool NoSettings = false;
    bool TakeOver = false;
    bool RunSelfTest = false;
    std::optional<std::string> SelfTestReport;
    std::vector<std::string> SelfTestFilters;
    std::optional<std::string> BenchDecodeFile;
    int32_t BenchDecodeMaxWidth = 0;
    int32_t BenchDecodeMaxHeight = 0;
    std::optional<std::string> BenchDecodeOut;
    bool ExitAfterFirstFrame = false;
    bool ExitAfterHardware = false;
    bool WarpOnly = false;
    bool Quiet = false;
    bool UseTestImage = false;

    // Never fails: unknown switches are ignored, the first plain word is the picture.
    static Options Parse(const std::vector<std::string>& args);
};

}  // namespace lumora
