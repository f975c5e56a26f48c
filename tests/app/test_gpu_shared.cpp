// The shared GPU device's rules, on real (surfaceless or X11) devices: when devices are made,
// the order of releases and attaches, the 5-second rule, nested rebuilds and what counts as a
// lost device. Also the probe mode's file, run as a user runs it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>

#include "ProbeTestSupport.h"
#include "app/Probe.h"
#include "common/Errors.h"
#include "frame/GpuDevice.h"
#include "frame/SharedGpu.h"

namespace lumora {
namespace {

// Logs its calls; can be told to fail its next attaches with a loss or another error.
struct User : IGpuUser {
    std::string name;
    std::vector<std::string>* log;
    std::shared_ptr<GpuDevice> device;
    int failingAttaches = 0;
    int32_t failCode = gpu::DXGI_ERROR_DEVICE_REMOVED;
    bool failRelease = false;
    User(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
    void ReleaseGpu() override {
        log->push_back(name + " release");
        device.reset();
        if (failRelease) throw std::runtime_error("release failed");
    }
    void AttachGpu(const std::shared_ptr<GpuDevice>& d) override {
        log->push_back(name + " attach");
        if (failingAttaches > 0) {
            --failingAttaches;
            throw ComError("attach failed", failCode);
        }
        device = d;
    }
};

class SharedGpuTest : public ::testing::Test {
protected:
    int64_t now = 1000000;
    int hardwareCalls = 0, warpCalls = 0;
    bool hardwareFails = false;
    std::vector<std::shared_ptr<GpuDevice>> made;
    std::vector<std::string> log;
    std::unique_ptr<SharedGpu> gpu;

    void SetUp() override {
        gpu = std::make_unique<SharedGpu>([this] { return Made(GpuDevice::CreateWarp()); },
                                          [this] {
                                              ++hardwareCalls;
                                              if (hardwareFails)
                                                  throw ComError("no adapter",
                                                                 gpu::DXGI_ERROR_DEVICE_REMOVED);
                                              return Made(GpuDevice::CreateHardware());
                                          },
                                          [this] {
                                              ++warpCalls;
                                              return Made(GpuDevice::CreateWarp());
                                          },
                                          [this] { return now; });
    }
    std::shared_ptr<GpuDevice> Made(std::shared_ptr<GpuDevice> d) {
        made.push_back(d);
        return d;
    }
};

TEST_F(SharedGpuTest, NoDeviceUntilFirstUseThenTheInitialOne) {
    EXPECT_FALSE(gpu->Current());
    EXPECT_TRUE(made.empty());
    auto d = gpu->Device();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->IsHardware());
    EXPECT_EQ(d, gpu->Device()) << "made once";
    EXPECT_EQ(1u, made.size());
    EXPECT_EQ(0, gpu->Generation());
}

TEST_F(SharedGpuTest, ALossBeforeAnyDeviceDoesNothing) {
    EXPECT_FALSE(gpu->ReportLoss(0));
    EXPECT_EQ(0, gpu->Rebuilds());
    EXPECT_TRUE(made.empty());
}

TEST_F(SharedGpuTest, MoveReleasesEveryUserBeforeAnyAttaches) {
    User a("a", &log), b("b", &log);
    gpu->Add(&a);
    gpu->Add(&b);
    gpu->Add(&a);
    EXPECT_EQ(2u, gpu->Users().size());
    auto old = gpu->Device();
    gpu->MoveTo(old);
    EXPECT_TRUE(log.empty()) << "moving to the current device does nothing";
    EXPECT_EQ(0, gpu->Generation());

    b.failRelease = true;  // one user's failing release does not stop the move
    auto next = GpuDevice::CreateWarp();
    gpu->MoveTo(next);
    EXPECT_EQ((std::vector<std::string>{"a release", "b release", "a attach", "b attach"}), log);
    EXPECT_TRUE(old->IsReleased());
    EXPECT_FALSE(next->IsReleased());
    EXPECT_EQ(next, a.device);
    EXPECT_EQ(next, b.device);
    EXPECT_EQ(1, gpu->Generation());
}

TEST_F(SharedGpuTest, RebuildFollowsTheFiveSecondRule) {
    User a("a", &log);
    gpu->Add(&a);
    gpu->Device();
    EXPECT_TRUE(gpu->ReportLoss(0));
    EXPECT_FALSE(gpu->ReportLoss(0)) << "the same loss twice";
    EXPECT_EQ(1, hardwareCalls);
    EXPECT_EQ(0, warpCalls);
    EXPECT_TRUE(a.device->IsHardware());

    now += 1000;
    EXPECT_TRUE(gpu->ReportLoss(gpu->Generation()));
    EXPECT_EQ(1, hardwareCalls) << "within 5 s: WARP without trying the hardware";
    EXPECT_EQ(1, warpCalls);
    EXPECT_FALSE(a.device->IsHardware());

    now += 60000;
    hardwareFails = true;
    EXPECT_TRUE(gpu->ReportLoss(gpu->Generation()));
    EXPECT_EQ(2, hardwareCalls);
    EXPECT_EQ(2, warpCalls) << "hardware failed: WARP";
    EXPECT_EQ(gpu->Current(), a.device);
    hardwareFails = false;

    gpu->Remove(&a);
    log.clear();
    now += 60000;
    EXPECT_TRUE(gpu->ReportLoss(gpu->Generation()));
    EXPECT_TRUE(log.empty()) << "a removed user is not moved";
    EXPECT_EQ(4, gpu->Rebuilds());
}

TEST_F(SharedGpuTest, LossesDuringAttachRebuildAtMostTwiceMore) {
    User a("a", &log);
    gpu->Add(&a);
    gpu->Device();
    a.failingAttaches = 1;
    gpu->ReportLoss(0);
    EXPECT_EQ(2, gpu->Rebuilds());
    EXPECT_EQ(gpu->Current(), a.device);
    EXPECT_EQ(1, warpCalls) << "the nested rebuild comes within 5 s: WARP";

    now += 60000;
    a.failingAttaches = 2;
    gpu->ReportLoss(gpu->Generation());
    EXPECT_EQ(5, gpu->Rebuilds());
    EXPECT_EQ(gpu->Current(), a.device);

    now += 60000;
    a.failingAttaches = 100;
    try {
        gpu->ReportLoss(gpu->Generation());
        ADD_FAILURE() << "a device that keeps getting lost is reported";
    } catch (const ComError& e) {
        EXPECT_EQ(gpu::DXGI_ERROR_DEVICE_REMOVED, e.Code());
    }
    EXPECT_EQ(8, gpu->Rebuilds());
    a.failingAttaches = 0;
    EXPECT_TRUE(gpu->ReportLoss(gpu->Generation()));
    EXPECT_EQ(gpu->Current(), a.device);
}

TEST_F(SharedGpuTest, OtherAttachFailuresComeOutAfterEveryUserHadItsTurn) {
    User a("a", &log), b("b", &log);
    gpu->Add(&a);
    gpu->Add(&b);
    gpu->Device();
    a.failingAttaches = 1;
    a.failCode = gpu::E_OUTOFMEMORY;
    EXPECT_THROW(gpu->MoveTo(GpuDevice::CreateWarp()), ComError);
    EXPECT_EQ(gpu->Current(), b.device) << "b attached after a failed";
    EXPECT_EQ(0, gpu->Rebuilds()) << "not a loss: no rebuild";
}

TEST_F(SharedGpuTest, NoDeviceIsLeftBehind) {
    User a("a", &log);
    gpu->Add(&a);
    gpu->Device();
    gpu->ReportLoss(0);
    now += 100;
    gpu->ReportLoss(gpu->Generation());
    gpu->MoveTo(GpuDevice::CreateWarp());
    int alive = 0;
    for (auto& d : made)
        alive += d->IsReleased() ? 0 : 1;
    EXPECT_EQ(0, alive) << "every device the factories made was released by a move";
    gpu->Release();
    EXPECT_FALSE(gpu->Current());
    EXPECT_TRUE(gpu->Users().empty());
}

TEST(GpuDeviceTest, LossCodesAndLossErrors) {
    struct Case {
        std::exception_ptr error;
        bool loss;
    } cases[] = {
        {std::make_exception_ptr(ComError("removed", static_cast<int32_t>(0x887A0005u))), true},
        {std::make_exception_ptr(ComError("hung", static_cast<int32_t>(0x887A0006u))), true},
        {std::make_exception_ptr(ComError("reset", static_cast<int32_t>(0x887A0007u))), true},
        {std::make_exception_ptr(ComError("out of memory", static_cast<int32_t>(0x8007000Eu))),
         false},
        {std::make_exception_ptr(std::logic_error("invalid operation")), false},
        {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.loss, GpuDevice::IsLoss(c.error));
    EXPECT_FALSE(GpuDevice::IsLoss(static_cast<const std::exception*>(nullptr)));
    EXPECT_FALSE(GpuDevice::IsLossCode(static_cast<int32_t>(0x887A0001u)));
}

TEST(GpuDeviceTest, RemovedUntilReleasedAndReleasedOnce) {
    auto d = GpuDevice::CreateWarp();
    EXPECT_EQ(0xB000, d->FeatureLevel());
    EXPECT_FALSE(d->AdapterName().empty());
    EXPECT_FALSE(d->IsRemoved());
    d->D3dDevice()->InjectLoss(gpu::DXGI_ERROR_DEVICE_RESET);
    EXPECT_TRUE(d->IsRemoved());
    d->Release();
    EXPECT_TRUE(d->IsReleased());
    EXPECT_FALSE(d->IsRemoved()) << "a released device is not removed";
    EXPECT_FALSE(d->D3dDevice());
    d->Release();
    EXPECT_THROW(GpuDevice::Create(3), ComError);
}

TEST(ProbeTest, NumbersHaveOneDecimalAndAPoint) {
    EXPECT_EQ("{\"a\":0.0,\"b\":1234.6,\"c\":12.0}",
              Probe::Json({{"a", 0.04}, {"b", 1234.56}, {"c", 12}}));
}

// The probe as a user runs it, without a display: the seven keys in order.
TEST(ProbeTest, ProbeModeWritesTheSevenStepsWithoutADisplay) {
    testing::ExpectProbeFile({"DISPLAY"});
}

}  // namespace
}  // namespace lumora
