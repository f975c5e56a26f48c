// The engine's layer over the imaging component: error messages, scopes, the once-made
// factory, apartments, and the wrappers that reshape out values (sizes, names, channel bits).
#include <gtest/gtest.h>

#include <thread>

#include "imaging/Internal.h"
#include "wic/Wic.h"

using namespace lumora;
using namespace lumora::imaging;

namespace {

// An object that notes its release in a shared log.
class Noted : public Object<IWICPalette> {
public:
    Noted(char name, std::string* log) : name_(name), log_(log) {}
    ~Noted() override { *log_ += name_; }
    HRESULT InitializeCustom(const WICColor*, uint32_t) override { return S_OK; }
    HRESULT InitializeFromPalette(IWICPalette*) override { return S_OK; }
    HRESULT GetColorCount(uint32_t*) override { return S_OK; }
    HRESULT GetColors(uint32_t, WICColor*, uint32_t*) override { return S_OK; }
    HRESULT HasAlpha(bool*) override { return S_OK; }

private:
    char name_;
    std::string* log_;
};

class BigSource : public Object<IWICBitmapSource> {
public:
    HRESULT GetSize(uint32_t* w, uint32_t* h) override {
        *w = 3000000000u;
        *h = 7;
        return S_OK;
    }
    HRESULT GetPixelFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT CopyPixels(const WICRect*, uint32_t, uint32_t, uint8_t*) override { return E_NOTIMPL; }
};

// Component information with a chosen name length and channel masks of 3 bits.
class FakeInfo : public Object<IWICPixelFormatInfo> {
public:
    explicit FakeInfo(std::string name) : name_(std::move(name)) {}
    HRESULT GetComponentType(WICComponentType*) override { return E_NOTIMPL; }
    HRESULT GetCLSID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetFriendlyName(uint32_t size, char* out, uint32_t* actual) override {
        *actual = static_cast<uint32_t>(name_.size() + 1);
        if (size == 0) return S_OK;
        std::memcpy(out, name_.c_str(), std::min<size_t>(size, name_.size() + 1));
        return S_OK;
    }
    HRESULT GetFormatGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetBitsPerPixel(uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetChannelCount(uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetChannelMask(uint32_t channel, uint32_t, uint8_t* mask, uint32_t* actual) override {
        maxChannel = std::max<int>(maxChannel, static_cast<int>(channel));
        mask[0] = 0x07;
        mask[1] = channel == 7 ? 0xFF : 0;  // the eighth channel is the widest
        *actual = 2;
        return S_OK;
    }
    int maxChannel = -1;

private:
    std::string name_;
};

}  // namespace

TEST(WicLayer, ExceptionMessageCarriesStepAndCode) {
    struct {
        const char* step;
        uint32_t code;
        const char* text;
    } cases[] = {{"Frame.Commit", 0x88982F80u, "Frame.Commit failed (0x88982F80)"},
                 {"CreateStream", 0x80070005u, "CreateStream failed (0x80070005)"},
                 {"GetSize", 0x80004005u, "GetSize failed (0x80004005)"}};
    for (auto& c : cases) {
        WicException e(c.step, static_cast<int32_t>(c.code));
        EXPECT_STREQ(e.what(), c.text);
        EXPECT_EQ(e.Code(), static_cast<int32_t>(c.code));
        EXPECT_LT(e.Code(), 0);
        EXPECT_STREQ(e.TypeName(), "WicException");
    }
}

TEST(WicLayer, ScopeReleasesLastFirstAndOnce) {
    std::string log;
    {
        ComScope scope;
        scope.Add(new Noted('A', &log));
        scope.Add(new Noted('B', &log));
        scope.Add(nullptr);
        scope.Add(new Noted('C', &log));
        scope.Release();
        EXPECT_EQ(log, "CBA");
        scope.Release();
    }
    EXPECT_EQ(log, "CBA");
}

TEST(WicLayer, WrappersReshapeOutValues) {
    BigSource big;
    int32_t w = 0, h = 0;
    EXPECT_EQ(Wic::GetSize(&big, w, h), S_OK);
    EXPECT_EQ(w, INT32_MAX);
    EXPECT_EQ(h, 7);

    FakeInfo three("abc"), huge(std::string(600, 'x'));
    EXPECT_EQ(Wic::GetFriendlyName(&three), std::optional<std::string>("abc"));
    EXPECT_EQ(Wic::GetFriendlyName(&huge), std::nullopt);

    EXPECT_EQ(Wic::GetBitsPerChannel(&three, 0), 0);
    EXPECT_EQ(Wic::GetBitsPerChannel(&three, 10), 11);
    EXPECT_EQ(three.maxChannel, 7);

    Wic::EnsureCom();
    IWICImagingFactory* f = Wic::Factory();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Wic::Factory(), f);
    IWICComponentInfo* info = nullptr;
    ASSERT_EQ(Wic::CreateComponentInfo(f, ids::GUID_WICPixelFormat32bppBGRA, info), S_OK);
    ComScope scope;
    scope.Add(info);
    void* pf = nullptr;
    ASSERT_EQ(Wic::QueryInterface(info, ids::IID_IWICPixelFormatInfo, pf), S_OK);
    scope.Add(static_cast<IWICPixelFormatInfo*>(pf));
    EXPECT_EQ(Wic::GetBitsPerChannel(static_cast<IWICPixelFormatInfo*>(pf), 4), 8);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(Wic::QueryInterface(info, ids::IID_IWICBitmapSourceTransform, none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    // The identifier table, parsed from its text form, in its order.
    ASSERT_EQ(Wic::Ids().size(), 25u);
    EXPECT_TRUE(Wic::Ids()[7] == ids::GUID_ContainerFormatPng);
    EXPECT_TRUE(Wic::Ids()[24] == ids::GUID_WICPixelFormat32bppRGBA);
}

namespace {
int gCalls = 0;
std::thread::id gCreator;
HRESULT FailTwice(REFGUID clsid, IUnknown*, uint32_t, REFGUID, void** out) {
    ++gCalls;
    *out = nullptr;
    return clsid == ids::CLSID_WICImagingFactory2 ? E_ACCESSDENIED : REGDB_E_CLASSNOTREG;
}
HRESULT NoteThread(REFGUID clsid, IUnknown* outer, uint32_t ctx, REFGUID iid, void** out) {
    gCreator = std::this_thread::get_id();
    return CoCreateInstance(clsid, outer, ctx, iid, out);
}
}  // namespace

TEST(WicLayer, FactoryFailureNamesTheSecondAttemptAndIsFinal) {
    gCalls = 0;
    try {
        Wic::CreateFactoryUsing(FailTwice);
        ADD_FAILURE() << "no exception";
    } catch (const WicException& e) {
        EXPECT_EQ(e.Step(), "CoCreateInstance(WICImagingFactory)");
        EXPECT_EQ(e.Code(), REGDB_E_CLASSNOTREG);
    }
    EXPECT_EQ(gCalls, 2);

    OnceFactory once;
    int makes = 0;
    auto failing = [&]() -> IWICImagingFactory* {
        ++makes;
        throw WicException("CoCreateInstance(WICImagingFactory)", E_FAIL);
    };
    EXPECT_THROW(once.Get(failing), WicException);
    EXPECT_THROW(once.Get(failing), WicException);
    EXPECT_EQ(makes, 1);
}

TEST(WicLayer, SingleThreadedCallerKeepsItsApartmentAndFactoryIsMadeElsewhere) {
    std::thread ui([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_NO_THROW(Wic::EnsureCom());
        EXPECT_EQ(CoApartmentOfThisThread(), 1);
        IWICImagingFactory* f = Wic::CreateFactoryUsing(NoteThread);
        ASSERT_NE(f, nullptr);
        EXPECT_NE(gCreator, std::this_thread::get_id());
        f->Release();
    });
    ui.join();
}
