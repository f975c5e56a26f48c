// The banded BGR copy of the imaging pipeline: a source that throws part-way must reach the
// caller as an exception after the expanding worker ended (a thread destroyed while joinable
// ends the process), and a failing band is the "CopyPixels" step.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "decode/ImagingCopy.h"
#include "wic/WicException.h"

using namespace lumora;

namespace {

// A 100 x 10000 24-bit source (six bands) whose band `failAt` throws or fails.
class FailingSource final : public wic::IWICBitmapSource {
public:
    FailingSource(int failAt, bool throws) : failAt_(failAt), throws_(throws) {}
    wic::HRESULT QueryInterface(wic::REFGUID, void** out) override {
        *out = nullptr;
        return wic::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    wic::HRESULT GetSize(uint32_t* w, uint32_t* h) override {
        *w = 100;
        *h = 10000;
        return wic::S_OK;
    }
    wic::HRESULT GetPixelFormat(wic::GUID* f) override {
        *f = wic::ids::GUID_WICPixelFormat24bppBGR;
        return wic::S_OK;
    }
    wic::HRESULT CopyPalette(wic::IWICPalette*) override { return wic::E_NOTIMPL; }
    wic::HRESULT CopyPixels(const wic::WICRect* r, uint32_t stride, uint32_t,
                            uint8_t* buf) override {
        if (calls_++ == failAt_) {
            if (throws_) throw std::bad_alloc();
            return wic::E_OUTOFMEMORY;
        }
        for (int32_t y = 0; y < r->Height; ++y)
            std::fill(buf + size_t(y) * stride, buf + size_t(y) * stride + 300, uint8_t(7));
        return wic::S_OK;
    }

private:
    int failAt_;
    bool throws_;
    std::atomic<int> calls_{0};
};

}  // namespace

TEST(BandedCopy, FailuresReachTheCallerAfterTheWorkerEnds) {
    std::vector<uint8_t> px(size_t(100) * 10000 * 4);
    for (int failAt : {0, 3, 5}) {
        FailingSource throwing(failAt, true);
        EXPECT_THROW(CopyOutBgr(&throwing, 100, 10000, 1, px.data()), std::bad_alloc) << failAt;
        FailingSource failing(failAt, false);
        try {
            CopyOutBgr(&failing, 100, 10000, 6, px.data());
            ADD_FAILURE() << "no error for a failing band " << failAt;
        } catch (const WicException& e) {
            EXPECT_EQ(static_cast<uint32_t>(wic::E_OUTOFMEMORY), static_cast<uint32_t>(e.Code()));
        }
    }
    FailingSource whole(-1, true);
    CopyOutBgr(&whole, 100, 10000, 1, px.data());
    EXPECT_EQ(7, px[0]);
    EXPECT_EQ(255, px[3]);
}
