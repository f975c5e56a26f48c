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
    // "--help" or "-h": the usage goes to standard output and nothing else runs.
    bool Help = false;
    // The first fault of the command line, as the line for standard error (the program then
    // ends with 2): an unknown option, a switch missing its value, or a mode word that works
    // only as the first word. Each names the word and points to --help.
    std::optional<std::string> Problem;

    // Never throws. The first plain word is the picture (later ones are ignored); after "--"
    // every word is plain, so a picture whose name begins with "-" can still be given. A single
    // leading hyphen ("-x") is a plain word, "-h" aside. Nothing after "--self-test" is read as
    // a switch; a "--gpu-probe" in first place takes the word after it as its file unless that
    // is a switch.
    static Options Parse(const std::vector<std::string>& args);
    // What "Lumora --help" prints: every switch and mode, one line each.
    static std::string Usage();
};

}  // namespace lumora
