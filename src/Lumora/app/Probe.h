// "--gpu-probe": times the steps of getting the GPU going and writes the times as one compact
// JSON object (UTF-8, no line break, file replaced), members in step order:
//   "process_to_probe"        milliseconds from process creation to the probe's start
//   "dxgi_factory"            getting the EGL display (and the X connection when there is one)
//   "enum_adapter"            initialising the display and choosing the window config
//   "create_device_adapter0"  a first device: a GL context made current; kept
//   "create_device_second"    a second one, destroyed at once
//   "create_warp"             GpuDevice::CreateWarp, released at once
//   "shader_compile"          compiling a one-line fragment shader on the first device
// A failing step throws its ComError at once and no file is written.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumora {

struct Probe {
    using Steps = std::vector<std::pair<std::string, double>>;
    static void Run(const std::string& path);
    // The file's text for a list of steps: {"name":1.5,...}, one decimal, point separator.
    static std::string Json(const Steps& steps);
};

}  // namespace lumora
