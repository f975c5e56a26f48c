#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

struct Program {
    // Decides the mode from the command line and returns the process exit code.
    static int Main(const std::vector<std::string>& args);
    // The console conversion: `args` are the words after "convert".
    static int RunConvert(const std::vector<std::string>& args);
    // Last-resort failure path: writes lumora-crash.txt (0600) in the private temporary folder
    // (CrashFilePath), leaves
    // the stored error report, and shows the text in a message box (on standard error when no
    // box can be shown) unless LUMORA_QUIET_CRASH is exactly "1". The caller ends the program.
    // A system without OpenGL 3.3 (GpuUnavailableError) is told in one sentence instead, with
    // no crash file and no report; so is memory that ran out (kShortOfMemorySentence).
    static void ReportCrash(std::exception_ptr error);
    static constexpr const char* kShortOfMemorySentence =
        "There is not enough memory for Lumora to go on: close other programs, or allow Lumora "
        "more memory, and start it again.";
    // One sentence for the user on standard error and, unless LUMORA_QUIET_CRASH is "1", in a
    // message box. While either box waits for its OK, SIGTERM and SIGINT end the program (and
    // the box) with their default action.
    static void TellUser(const std::string& sentence);

    // The crash file's text: description, throw-site frames, causes as "Inner:" lines.
    static std::string CrashText(std::exception_ptr error);
    // The first 1500 UTF-16 units of the text, never cutting a character in two; bytes that are
    // not UTF-8 become U+FFFD (the box takes UTF-8 only).
    static std::string MessageBoxText(const std::string& text, size_t maxUnits = 1500);
    // The crash file: "lumora-crash.txt" in the user's private temporary folder
    // (TempFolder::Private: XDG_RUNTIME_DIR, else lumora-<uid> in TMPDIR or /tmp). None when
    // there is no such folder: the text then only goes to the box and the stored report, never
    // into a folder that others may write into.
    static std::optional<std::string> CrashFilePath();

    // An exit status holds 8 bits: a failure count is clamped to 255 so that 256 failures
    // never read as success.
    static int ExitCodeFromFailures(int32_t failures) {
        return failures < 0 || failures > 255 ? 255 : failures;
    }
};

}  // namespace lumora
