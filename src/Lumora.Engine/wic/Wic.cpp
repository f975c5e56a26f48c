#include "wic/Wic.h"

#include <algorithm>
#include <future>

namespace lumora {

using namespace wic;

// [SECTION] Process and thread -----------------------------------------------------------------

namespace {
thread_local bool tComReady = false;
OnceFactory gFactory;
}  // namespace

void Wic::EnsureCom() {
    if (tComReady) return;
    HRESULT hr = wic::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // A thread that already belongs to another apartment (the UI thread's single-threaded one)
    // keeps it; the imaging component works from there as well.
    if (Succeeded(hr) || hr == RPC_E_CHANGED_MODE) {
        tComReady = true;
        return;
    }
    throw WicException("CoInitializeEx", hr);
}

IWICImagingFactory* OnceFactory::Get(const std::function<IWICImagingFactory*()>& make) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!done_) {
        try {
            value_ = make();
        } catch (...) {
            error_ = std::current_exception();
        }
        done_ = true;
    }
    if (error_) std::rethrow_exception(error_);
    return value_;
}

IWICImagingFactory* Wic::Factory() {
    return gFactory.Get([] { return CreateFactory(); });
}

IWICImagingFactory* Wic::CreateFactory() {
    return CreateFactoryUsing(wic::CoCreateInstance);
}

IWICImagingFactory* Wic::CreateFactoryUsing(CoCreateFn create) {
    // The factory is always made on a thread of the multithreaded apartment, so that every
    // thread can share it; a single-threaded caller hands the work to a pool thread and waits.
    if (wic::CoApartmentOfThisThread() == 1)
        return std::async(std::launch::async, [create] { return CreateFactoryUsing(create); })
            .get();
    EnsureCom();
    void* out = nullptr;
    HRESULT hr = create(ids::CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                        ids::IID_IWICImagingFactory, &out);
    if (Failed(hr) || !out) {
        out = nullptr;
        hr = create(ids::CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                    ids::IID_IWICImagingFactory, &out);
        if (Failed(hr) || !out)
            throw WicException("CoCreateInstance(WICImagingFactory)", Failed(hr) ? hr : E_POINTER);
    }
    return static_cast<IWICImagingFactory*>(out);
}

const std::vector<GUID>& Wic::Ids() {
    static const std::vector<GUID> table = [] {
        static const char* const kText[] = {
            "317d06e8-5f24-433d-bdf7-79ce68d8abc2", "cacaf262-9370-4615-a13b-9f5539da4c0a",
            "ec5ec8a9-c395-4314-9c77-54d7a935ff70", "3b16811b-6a43-4ec9-b713-3d5a0c13b940",
            "e8eda601-3d48-431a-ab44-69059be88bbe", "a9db33a2-af5f-43c7-b679-74f5984b5aa4",
            "0af1d87e-fcfe-4188-bdeb-a7906471cbe3", "1b7cfaf4-713f-473c-bbcd-6137425faeaf",
            "a3a860c4-338f-4c17-919a-fba4b5628f21", "19e4a5aa-5662-4fc5-a0c0-1758028e1057",
            "163bcc30-e2e9-4f0b-961d-a3e9fdb788a3", "1f8a5601-7d4d-4cbd-9c82-1bc8d4eeb9a5",
            "57a37caa-367a-4540-916b-f183c5093a4b", "9967cb95-2e85-4ac8-8ca2-83d7ccd425c9",
            "f3ff6d0d-38c0-41c4-b1fe-1f3824f17b84", "e1e62521-6787-405b-a339-500715b5763f",
            "e094b0e2-67f2-45b3-b0ea-115337ca7cf3", "fe99ce60-f19c-433c-a3ae-00acefa9ca21",
            "6fddc324-4e03-4bfe-b185-3d77768dc904", "6fddc324-4e03-4bfe-b185-3d77768dc908",
            "6fddc324-4e03-4bfe-b185-3d77768dc90c", "6fddc324-4e03-4bfe-b185-3d77768dc90e",
            "6fddc324-4e03-4bfe-b185-3d77768dc90f", "6fddc324-4e03-4bfe-b185-3d77768dc910",
            "f5c7ad2d-6a8d-43dd-a7a8-a29935261ae9"};
        std::vector<GUID> out;
        for (const char* t : kText) {
            GUID g;
            ParseGuid(t, g);
            out.push_back(g);
        }
        return out;
    }();
    return table;
}

// [SECTION] One method each --------------------------------------------------------------------

void Wic::Release(IUnknown* p) {
    if (p) p->Release();
}

Wic::HRESULT Wic::QueryInterface(IUnknown* p, REFGUID iid, void*& out) {
    out = nullptr;
    HRESULT hr = p->QueryInterface(iid, &out);
    if (Failed(hr)) out = nullptr;
    return hr;
}

Wic::HRESULT Wic::CreateDecoderFromFileHandle(IWICImagingFactory* f, intptr_t file,
                                              IWICBitmapDecoder*& decoder) {
    decoder = nullptr;
    return f->CreateDecoderFromFileHandle(file, nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
}

Wic::HRESULT Wic::CreateComponentInfo(IWICImagingFactory* f, REFGUID id, IWICComponentInfo*& info) {
    info = nullptr;
    return f->CreateComponentInfo(id, &info);
}

Wic::HRESULT Wic::CreateEncoder(IWICImagingFactory* f, REFGUID container,
                                IWICBitmapEncoder*& encoder) {
    encoder = nullptr;
    return f->CreateEncoder(container, nullptr, &encoder);
}

Wic::HRESULT Wic::GetContainerFormat(IWICBitmapDecoder* d, GUID& format) {
    format = GUID{};
    return d->GetContainerFormat(&format);
}

Wic::HRESULT Wic::GetDecoderInfo(IWICBitmapDecoder* d, IWICBitmapDecoderInfo*& info) {
    info = nullptr;
    return d->GetDecoderInfo(&info);
}

Wic::HRESULT Wic::GetSize(IWICBitmapSource* s, int32_t& width, int32_t& height) {
    uint32_t w = 0, h = 0;
    HRESULT hr = s->GetSize(&w, &h);
    width = w >= 0x80000000u ? INT32_MAX : static_cast<int32_t>(w);
    height = h >= 0x80000000u ? INT32_MAX : static_cast<int32_t>(h);
    return hr;
}

Wic::HRESULT Wic::GetPixelFormat(IWICBitmapSource* s, GUID& format) {
    format = GUID{};
    return s->GetPixelFormat(&format);
}

Wic::HRESULT Wic::GetMetadataQueryReader(IWICBitmapFrameDecode* f,
                                         IWICMetadataQueryReader*& reader) {
    reader = nullptr;
    return f->GetMetadataQueryReader(&reader);
}

Wic::HRESULT Wic::GetColorContexts(IWICBitmapFrameDecode* f, uint32_t count,
                                   IWICColorContext** contexts, int32_t& actual) {
    uint32_t n = 0;
    HRESULT hr = f->GetColorContexts(count, count ? contexts : nullptr, &n);
    actual = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    return hr;
}

Wic::HRESULT Wic::GetClosestPixelFormat(IWICBitmapSourceTransform* t, GUID& format) {
    return t->GetClosestPixelFormat(&format);
}

Wic::HRESULT Wic::ConverterInitialize(IWICFormatConverter* c, IWICBitmapSource* source,
                                      REFGUID format) {
    return c->Initialize(source, format, WICBitmapDitherTypeNone, nullptr, 0.0,
                         WICBitmapPaletteTypeCustom);
}

Wic::HRESULT Wic::ColorTransformInitialize(IWICColorTransform* t, IWICBitmapSource* source,
                                           IWICColorContext* from, IWICColorContext* to,
                                           REFGUID format) {
    return t->Initialize(source, from, to, format);
}

Wic::HRESULT Wic::LockGetDataPointer(IWICBitmapLock* lock, int32_t& size, uint8_t*& data) {
    uint32_t n = 0;
    data = nullptr;
    HRESULT hr = lock->GetDataPointer(&n, &data);
    size = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    return hr;
}

Wic::HRESULT Wic::SetMetadataByName(IWICMetadataQueryWriter* w, const char* query,
                                    const PROPVARIANT& value) {
    return w->SetMetadataByName(query, &value);
}

std::optional<std::string> Wic::GetFriendlyName(IWICComponentInfo* info) {
    uint32_t n = 0;
    HRESULT hr = info->GetFriendlyName(0, nullptr, &n);
    if (Failed(hr) || n == 0 || n > 512) return std::nullopt;
    std::vector<char> buf(n);
    uint32_t got = 0;
    hr = info->GetFriendlyName(n, buf.data(), &got);
    if (Failed(hr)) return std::nullopt;
    size_t len = got > 0 ? std::min<size_t>(got - 1, n) : 0;
    return std::string(buf.data(), len);
}

Wic::HRESULT Wic::GetBitsPerPixel(IWICPixelFormatInfo* info, uint32_t& bits) {
    bits = 0;
    return info->GetBitsPerPixel(&bits);
}

Wic::HRESULT Wic::GetChannelCount(IWICPixelFormatInfo* info, uint32_t& channels) {
    channels = 0;
    return info->GetChannelCount(&channels);
}

int32_t Wic::GetBitsPerChannel(IWICPixelFormatInfo* info, int32_t channels) {
    int32_t best = 0;
    int32_t look = channels <= 0 ? 0 : std::min<int32_t>(channels, 8);
    for (int32_t c = 0; c < look; ++c) {
        uint8_t mask[64] = {};
        uint32_t actual = 0;
        HRESULT hr = info->GetChannelMask(static_cast<uint32_t>(c), 64, mask, &actual);
        if (Failed(hr) || actual > 64) return 0;
        int32_t bits = 0;
        for (uint32_t i = 0; i < actual; ++i)
            bits += __builtin_popcount(mask[i]);
        best = std::max(best, bits);
    }
    return best;
}

Wic::HRESULT Wic::SupportsTransparency(IWICPixelFormatInfo2* info, bool& supports) {
    supports = false;
    return info->SupportsTransparency(&supports);
}

Wic::HRESULT Wic::GetNumericRepresentation(IWICPixelFormatInfo2* info, uint32_t& rep) {
    WICPixelFormatNumericRepresentation r = WICPixelFormatNumericRepresentationUnspecified;
    HRESULT hr = info->GetNumericRepresentation(&r);
    rep = static_cast<uint32_t>(r);
    return hr;
}

Wic::HRESULT Wic::PaletteHasAlpha(IWICPalette* palette, bool& hasAlpha) {
    hasAlpha = false;
    return palette->HasAlpha(&hasAlpha);
}

Wic::HRESULT Wic::EncoderCreateNewFrame(IWICBitmapEncoder* e, IWICBitmapFrameEncode*& frame,
                                        IPropertyBag2*& options) {
    frame = nullptr;
    options = nullptr;
    return e->CreateNewFrame(&frame, &options);
}

Wic::HRESULT Wic::FrameSetPixelFormat(IWICBitmapFrameEncode* f, GUID& format) {
    return f->SetPixelFormat(&format);
}

Wic::HRESULT Wic::FrameSetColorContexts(IWICBitmapFrameEncode* f, IWICColorContext* context) {
    return f->SetColorContexts(1, &context);
}

Wic::HRESULT Wic::FrameGetMetadataQueryWriter(IWICBitmapFrameEncode* f,
                                              IWICMetadataQueryWriter*& writer) {
    writer = nullptr;
    return f->GetMetadataQueryWriter(&writer);
}

}  // namespace lumora
