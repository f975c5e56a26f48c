#include "app/Probe.h"

#include <chrono>
#include <functional>
#include <memory>

#include "common/Errors.h"
#include "common/FileWrite.h"
#include "frame/GpuDevice.h"
#include "gpu/Gpu.h"
#include "startup/Startup.h"

namespace lumora {

namespace {

double Time(const std::function<void()>& step) {
    const auto before = std::chrono::steady_clock::now();
    step();
    const auto after = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(after - before).count();
}

}  // namespace

std::string Probe::Json(const Steps& steps) {
    std::string out = "{";
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i > 0) out += ',';
        out += '"' + steps[i].first + "\":" + Startup::Number(steps[i].second);
    }
    return out + "}";
}

void Probe::Run(const std::string& path) {
    Steps steps;
    steps.emplace_back("process_to_probe", Time([] {}));
    steps.back().second = Startup::MillisecondsSinceProcessStart();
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
