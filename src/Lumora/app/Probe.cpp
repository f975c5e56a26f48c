#include "app/Probe.h"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "app/GpuDevice.h"
#include "common/Errors.h"
#include "common/FileWrite.h"
#include "gpu/Gpu.h"

namespace lumora {

namespace {

// Milliseconds since this process was created: the kernel's start time (clock ticks since
// boot, so the origin moves in steps of 10 ms) against the boot-time clock.
double ProcessAgeMs() {
    std::ifstream f("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: fields count from the last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long start = 0;
    for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22) start = std::strtoull(field.c_str(), nullptr, 10);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    const double startMs = static_cast<double>(start) * 1000.0 / sysconf(_SC_CLK_TCK);
    return nowMs > startMs ? nowMs - startMs : 0;
}

double Time(const std::function<void()>& step) {
    const auto before = std::chrono::steady_clock::now();
    step();
    const auto after = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(after - before).count();
}

std::string Number(double value) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string Probe::Json(const Steps& steps) {
    std::string out = "{";
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i > 0) out += ',';
        out += '"' + steps[i].first + "\":" + Number(steps[i].second);
    }
    return out + "}";
}

void Probe::Run(const std::string& path) {
    Steps steps;
    steps.emplace_back("process_to_probe", Time([] {}));
    steps.back().second = ProcessAgeMs();
    // The first device stays alive until the process ends, as the probe's objects do.
    static std::shared_ptr<gpu::Device> kept;
    const std::pair<const char*, std::function<void()>> table[] = {
        {"dxgi_factory",
         [] { ComError::ThrowIfFailed(gpu::Display::Open(), "Getting the EGL display"); }},
        {"enum_adapter",
         [] {
             ComError::ThrowIfFailed(gpu::Display::Initialize(), "Initialising the EGL display");
         }},
        {"create_device_adapter0",
         [] {
             ComError::ThrowIfFailed(gpu::Device::Create(gpu::DriverType::Hardware, &kept),
                                     "Creating the first device");
         }},
        {"create_device_second",
         [] {
             std::shared_ptr<gpu::Device> second;
             ComError::ThrowIfFailed(gpu::Device::Create(gpu::DriverType::Hardware, &second),
                                     "Creating the second device");
         }},
        {"create_warp", [] { GpuDevice::CreateWarp()->Release(); }},
        {"shader_compile",
         [] {
             std::shared_ptr<gpu::PixelShader> shader;
             std::string log;
             const int32_t hr = kept->CreatePixelShader(
                 "layout(location = 0) out vec4 Target; void PS() { Target = vec4(1.0); }", "PS",
                 &shader, &log);
             ComError::ThrowIfFailed(hr, "Compiling the probe shader " + log);
         }},
    };
    for (const auto& [name, step] : table)
        steps.emplace_back(name, Time(step));
    WriteFileReplacing(path, Json(steps));
}

}  // namespace lumora
