// Entry of Lumora: dispatches the command-line modes. Modes not built yet fall through to a
// short message on standard error.
#include "Program.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "app/AppVersion.h"
#include "app/Options.h"
#include "bench/DecodeBench.h"
#include "common/Errors.h"
#include "common/FileWrite.h"
#include "reports/ErrorReports.h"
#include "selftest/SelfTest.h"

namespace lumora {

namespace {

// The per-user data folder: LUMORA_DATA when set, else the XDG data home's "Lumora" folder.
// No value when not even a home folder is known (a relative folder would land wherever the
// program was started).
std::optional<std::string> DataFolder() {
    const char* data = std::getenv("LUMORA_DATA");
    if (data && *data) return std::string(data);
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/Lumora";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/share/Lumora";
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return std::string(pw->pw_dir) + "/.local/share/Lumora";
    return std::nullopt;
}

}  // namespace

int Program::Main(const std::vector<std::string>& args) {
    try {
        if (!args.empty() && args[0] == "--version") {
            std::cout << AppVersion::Number() << std::endl;
            return 0;
        }
        Options o = Options::Parse(args);
        if (o.RunSelfTest) {
            return ExitCodeFromFailures(SelfTest::Run(o.SelfTestReport, o.SelfTestFilters));
        }
        if (o.BenchDecodeFile) {
            return DecodeBench::Run(*o.BenchDecodeFile, o.BenchDecodeMaxWidth,
                                    o.BenchDecodeMaxHeight, o.BenchDecodeOut);
        }
        std::cerr << "Lumora: this build has no window yet; use --version or --self-test."
                  << std::endl;
        return 2;
    } catch (...) {
        ReportCrash(DescribeCurrentException(), std::current_exception());
        return 1;
    }
}

void Program::ReportCrash(const std::string& text, const std::exception_ptr& failure) {
    try {
        WriteFileReplacing(SelfTest::Join(SelfTest::TempFolder(), "lumora-crash.txt"), text);
    } catch (...) {
        // The crash file is best effort; the message below still reaches the user.
    }
    // Record never throws; a report that cannot be stored is simply missing.
    if (const auto folder = DataFolder())
        ErrorReports::Record(*folder, "fatal", failure, std::string(), "");
    std::cerr << "Lumora failed: " << text << std::endl;
}

}  // namespace lumora
