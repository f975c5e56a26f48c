// The device rebuild group: which failures count as a lost device, when and on which device a
// lost device is rebuilt, the order of releases and attaches, and the bounded retry. The
// devices are real ones (WARP playing the hardware device too); no window is made.
#include <stdexcept>

#include "frame/SharedGpu.h"
#include "selftest/SelfTest.h"
#include "selftest/app/WindowTests.h"
#include "selftest/app/WindowTestsUsers.h"

namespace lumora {

namespace {

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + items[i];
    return out;
}

}  // namespace

void WindowTests::DeviceRebuild() {
    auto isLoss = [](std::exception_ptr e) { return GpuDevice::IsLoss(e); };
    SelfTest::Check(
        isLoss(std::make_exception_ptr(ComError("removed", gpu::DXGI_ERROR_DEVICE_REMOVED))) &&
            isLoss(std::make_exception_ptr(ComError("hung", gpu::DXGI_ERROR_DEVICE_HUNG))) &&
            isLoss(std::make_exception_ptr(ComError("reset", gpu::DXGI_ERROR_DEVICE_RESET))),
        "removed, hung and reset devices count as lost");
    SelfTest::Check(
        !isLoss(std::make_exception_ptr(ComError("out of memory", gpu::E_OUTOFMEMORY))) &&
            !isLoss(std::make_exception_ptr(std::logic_error("invalid operation"))),
        "other failures do not count as a lost device");

    std::vector<std::shared_ptr<GpuDevice>> made;
    int64_t clock = 1000000;
    int32_t hardwareCalls = 0, warpCalls = 0;
    bool hardwareFails = false;
    SharedGpu gpu(
        [&] {
            made.push_back(GpuDevice::CreateWarp());
            return made.back();
        },
        [&] {
            ++hardwareCalls;
            if (hardwareFails) throw ComError("no adapter", gpu::DXGI_ERROR_DEVICE_REMOVED);
            made.push_back(GpuDevice::CreateWarp());
            return made.back();
        },
        [&] {
            ++warpCalls;
            made.push_back(GpuDevice::CreateWarp());
            return made.back();
        },
        [&] { return clock; });
    // The shared device goes in every case, also when a step throws.
    struct Guard {
        SharedGpu& gpu;
        ~Guard() { gpu.Release(); }
    } guard{gpu};

    SelfTest::Check(!gpu.Current(),
                    "the shared device is made only when the first window needs it");

    auto log = std::make_shared<std::vector<std::string>>();
    LoggingUser a("a", log, &gpu), b("b", log, &gpu);
    auto first = gpu.Device();
    a.AttachGpu(first);
    b.AttachGpu(first);
    gpu.Add(&a);
    gpu.Add(&b);
    gpu.Add(&a);
    SelfTest::Equal(2, static_cast<int32_t>(gpu.Users().size()), "each window is registered once");

    log->clear();
    const int32_t g = gpu.Generation();
    SelfTest::Check(gpu.ReportLoss(g), "a lost device is rebuilt");
    SelfTest::Check(!gpu.ReportLoss(g), "a second report of the same loss does nothing");
    const std::vector<std::string> order = {"a release", "b release", "a attach", "b attach"};
    SelfTest::Check(*log == order,
                    "every window lets go of the old device before any attaches to the new one: " +
                        Joined(*log));
    auto current = gpu.Current();
    SelfTest::Check(first->IsReleased() && current && !current->IsReleased() &&
                        a.Device == current && b.Device == current,
                    "the old device is gone and both windows are on the new one");
    SelfTest::Check(gpu.Generation() == g + 1 && a.Generation == gpu.Generation() &&
                        gpu.Rebuilds() == 1 && hardwareCalls == 1 && warpCalls == 0,
                    "one rebuild, on the hardware device");

    clock += 1000;
    SelfTest::Check(gpu.ReportLoss(gpu.Generation()) && warpCalls == 1 && hardwareCalls == 1,
                    "a second loss within 5 s moves to WARP");

    clock += 60000;
    gpu.ReportLoss(gpu.Generation());
    SelfTest::Equal(2, hardwareCalls, "a loss long after the last one tries the hardware again");

    clock += 60000;
    hardwareFails = true;
    SelfTest::Check(gpu.ReportLoss(gpu.Generation()) && warpCalls == 2 && a.Device == gpu.Current(),
                    "when the hardware cannot be made, WARP is used");
    hardwareFails = false;

    gpu.Remove(&b);
    log->clear();
    clock += 60000;
    gpu.ReportLoss(gpu.Generation());
    SelfTest::Check(*log == std::vector<std::string>{"a release", "a attach"},
                    "a closed window is not moved");

    clock += 60000;
    a.FailingAttaches = 1;
    int32_t r = gpu.Rebuilds();
    gpu.ReportLoss(gpu.Generation());
    SelfTest::Check(
        gpu.Rebuilds() == r + 2 && a.Device == gpu.Current() && !gpu.Current()->IsReleased(),
        "a device lost during the move is rebuilt once more");

    clock += 60000;
    a.FailingAttaches = 100;
    r = gpu.Rebuilds();
    bool threw = false;
    try {
        gpu.ReportLoss(gpu.Generation());
    } catch (const ComError&) {
        threw = true;
    }
    SelfTest::Check(threw && gpu.Rebuilds() == r + 3,
                    "a device that keeps getting lost is reported after three tries, not retried "
                    "forever");

    a.FailingAttaches = 0;
    SelfTest::Check(gpu.ReportLoss(gpu.Generation()) && a.Device == gpu.Current(),
                    "after that, the next report rebuilds again");

    auto hardware = GpuDevice::CreateWarp();
    auto previous = gpu.Current();
    gpu.MoveTo(hardware);
    made.push_back(hardware);
    SelfTest::Check(gpu.Current() == hardware && previous->IsReleased() && a.Device == hardware,
                    "moving to the hardware device takes every window along");

    int32_t alive = 0;
    for (const auto& d : made)
        alive += d->IsReleased() ? 0 : 1;
    SelfTest::Check(alive == 1, "no device is left behind: " + std::to_string(alive) + " alive");
}

}  // namespace lumora
