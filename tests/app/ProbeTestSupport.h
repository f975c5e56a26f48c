// The probe mode as a user runs it: the built Lumora beside the test binary writes its file of
// the seven start-up step timings, in order, each with one decimal. Shared by the check without a
// display and the one on an X server.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process/ChildProcess.h"

namespace lumora::testing {

// Runs `Lumora --gpu-probe <file>` with `unset` removed from the environment and checks the file.
inline void ExpectProbeFile(const std::vector<std::string>& unset) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    const std::string self(buf, n > 0 ? static_cast<size_t>(n) : 0);
    const std::string program = self.substr(0, self.rfind('/')) + "/Lumora";
    const auto dir =
        std::filesystem::temp_directory_path() / ("lumora-probe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string out = (dir / "p.json").string();
    ChildProcess probe({program, "--gpu-probe", out}, {}, unset);
    EXPECT_EQ(0, probe.Wait()) << probe.Err();
    std::ifstream f(out);
    std::stringstream ss;
    ss << f.rdbuf();
    std::filesystem::remove_all(dir);
    const std::regex shape(
        "\\{\"process_to_probe\":\\d+\\.\\d,\"dxgi_factory\":\\d+\\.\\d,\"enum_adapter\":\\d+\\."
        "\\d,"
        "\"create_device_adapter0\":\\d+\\.\\d,\"create_device_second\":\\d+\\.\\d,"
        "\"create_warp\":\\d+\\.\\d,\"shader_compile\":\\d+\\.\\d\\}");
    EXPECT_TRUE(std::regex_match(ss.str(), shape)) << ss.str();
}

}  // namespace lumora::testing
