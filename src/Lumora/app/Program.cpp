// Entry of Lumora: dispatches the command-line modes. Modes not built yet fall through to a
// short message on standard error.
#include "Program.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/AppVersion.h"
#include "app/GpuDevice.h"
#include "app/Options.h"
#include "app/Probe.h"
#include "bench/DecodeBench.h"
#include "common/Errors.h"
#include "common/FileWrite.h"
#include "selftest/SelfTest.h"

namespace lumora {

int Program::Main(const std::vector<std::string>& args) {
    try {
        if (!args.empty() && args[0] == "--version") {
            std::cout << AppVersion::Number() << std::endl;
            return 0;
        }
        Options o = Options::Parse(args);
        // Before any display is set up: the GL driver reads it when it loads.
        if (o.WarpOnly) GpuDevice::UseSoftwareOnly();
        if (o.RunSelfTest) {
            return ExitCodeFromFailures(SelfTest::Run(o.SelfTestReport, o.SelfTestFilters));
        }
        if (o.BenchDecodeFile) {
            return DecodeBench::Run(*o.BenchDecodeFile, o.BenchDecodeMaxWidth,
                                    o.BenchDecodeMaxHeight, o.BenchDecodeOut);
        }
        if (!args.empty() && args[0] == "--gpu-probe") {
            Probe::Run(args.size() > 1 ? args[1] : "gpu-probe.json");
            return 0;
        }
        std::cerr << "Lumora: this build has no window yet; use --version or --self-test."
                  << std::endl;
        return 2;
    } catch (...) {
        ReportCrash(DescribeCurrentException());
        return 1;
    }
}

void Program::ReportCrash(const std::string& text) {
    try {
        WriteFileReplacing(SelfTest::Join(SelfTest::TempFolder(), "lumora-crash.txt"), text);
    } catch (...) {
        // The crash file is best effort; the message below still reaches the user.
    }
    std::cerr << "Lumora failed: " << text << std::endl;
}

}  // namespace lumora
