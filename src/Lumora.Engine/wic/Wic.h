// The engine's one door to the imaging component (platform/imaging): the process-wide factory,
// COM readiness per thread, and one operation per interface method that the decoder and the
// encoder need. Each operation calls exactly one method, returns its HRESULT unchanged with the
// method's out values (which start as 0) and never throws; whether a code is fatal, and the name
// of the failed step, is the caller's decision (WicException). ComScope releases the pointers of
// one decode or encode together, also when a step fails.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "imaging/WicInterfaces.h"
#include "wic/WicException.h"

namespace lumora {

namespace wic = imaging;

// Interface pointers of one decode or encode, released together, last added first.
class ComScope {
public:
    ComScope() { items_.reserve(12); }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() { Release(); }

    // Takes over the caller's reference; null is ignored.
    void Add(wic::IUnknown* p) {
        if (p) items_.push_back(p);
    }
    void Release() {
        while (!items_.empty()) {
            wic::IUnknown* p = items_.back();
            items_.pop_back();
            p->Release();
        }
    }

private:
    std::vector<wic::IUnknown*> items_;
};

// A value made once per process by its first user; concurrent first users wait for that one
// creation, and a failure is kept and raised again to every later user without a new attempt.
class OnceFactory {
public:
    wic::IWICImagingFactory* Get(const std::function<wic::IWICImagingFactory*()>& make);

private:
    std::mutex mutex_;
    bool done_ = false;
    wic::IWICImagingFactory* value_ = nullptr;
    std::exception_ptr error_;
};

class Wic {
public:
    using HRESULT = wic::HRESULT;
    using CoCreateFn = HRESULT (*)(wic::REFGUID clsid, wic::IUnknown* outer, uint32_t context,
                                   wic::REFGUID iid, void** out);

    // [SECTION] Process and thread
    static void EnsureCom();
    // The process-wide factory, created on first use and never released.
    static wic::IWICImagingFactory* Factory();
    static wic::IWICImagingFactory* CreateFactory();
    // CreateFactory with the instance creation given (tests stand in a failing one).
    static wic::IWICImagingFactory* CreateFactoryUsing(CoCreateFn create);

    // [SECTION] Identifiers, in the order of the identifier table
    static const std::vector<wic::GUID>& Ids();

    // [SECTION] One method each
    static void Release(wic::IUnknown* p);
    static HRESULT QueryInterface(wic::IUnknown* p, wic::REFGUID iid, void*& out);
    static HRESULT CreateDecoderFromFileHandle(wic::IWICImagingFactory* f, intptr_t file,
                                               wic::IWICBitmapDecoder*& decoder);
    static HRESULT CreateComponentInfo(wic::IWICImagingFactory* f, wic::REFGUID id,
                                       wic::IWICComponentInfo*& info);
    static HRESULT CreateEncoder(wic::IWICImagingFactory* f, wic::REFGUID container,
                                 wic::IWICBitmapEncoder*& encoder);
    static HRESULT GetContainerFormat(wic::IWICBitmapDecoder* d, wic::GUID& format);
    static HRESULT GetDecoderInfo(wic::IWICBitmapDecoder* d, wic::IWICBitmapDecoderInfo*& info);
    static HRESULT GetSize(wic::IWICBitmapSource* s, int32_t& width, int32_t& height);
    static HRESULT GetPixelFormat(wic::IWICBitmapSource* s, wic::GUID& format);
    static HRESULT GetMetadataQueryReader(wic::IWICBitmapFrameDecode* f,
                                          wic::IWICMetadataQueryReader*& reader);
    static HRESULT GetColorContexts(wic::IWICBitmapFrameDecode* f, uint32_t count,
                                    wic::IWICColorContext** contexts, int32_t& actual);
    static HRESULT GetClosestPixelFormat(wic::IWICBitmapSourceTransform* t, wic::GUID& format);
    static HRESULT ConverterInitialize(wic::IWICFormatConverter* c, wic::IWICBitmapSource* source,
                                       wic::REFGUID format);
    static HRESULT ColorTransformInitialize(wic::IWICColorTransform* t,
                                            wic::IWICBitmapSource* source,
                                            wic::IWICColorContext* from, wic::IWICColorContext* to,
                                            wic::REFGUID format);
    static HRESULT LockGetDataPointer(wic::IWICBitmapLock* lock, int32_t& size, uint8_t*& data);
    static HRESULT SetMetadataByName(wic::IWICMetadataQueryWriter* w, const char* query,
                                     const wic::PROPVARIANT& value);
    static std::optional<std::string> GetFriendlyName(wic::IWICComponentInfo* info);
    static HRESULT GetBitsPerPixel(wic::IWICPixelFormatInfo* info, uint32_t& bits);
    static HRESULT GetChannelCount(wic::IWICPixelFormatInfo* info, uint32_t& channels);
    static int32_t GetBitsPerChannel(wic::IWICPixelFormatInfo* info, int32_t channels);
    static HRESULT SupportsTransparency(wic::IWICPixelFormatInfo2* info, bool& supports);
    static HRESULT GetNumericRepresentation(wic::IWICPixelFormatInfo2* info, uint32_t& rep);
    static HRESULT PaletteHasAlpha(wic::IWICPalette* palette, bool& hasAlpha);
    static HRESULT EncoderCreateNewFrame(wic::IWICBitmapEncoder* e,
                                         wic::IWICBitmapFrameEncode*& frame,
                                         wic::IPropertyBag2*& options);
    static HRESULT FrameSetPixelFormat(wic::IWICBitmapFrameEncode* f, wic::GUID& format);
    static HRESULT FrameSetColorContexts(wic::IWICBitmapFrameEncode* f,
                                         wic::IWICColorContext* context);
    static HRESULT FrameGetMetadataQueryWriter(wic::IWICBitmapFrameEncode* f,
                                               wic::IWICMetadataQueryWriter*& writer);
};

}  // namespace lumora
