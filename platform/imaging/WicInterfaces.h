// The interfaces of the imaging layer: factory, decoders and frames, the reduced-size source
// transform, component and pixel-format information, palettes, format converter, scaler,
// bitmaps and locks, colour contexts and transforms, streams, metadata queries, encoders and
// their option bags. Paths and query texts are UTF-8 (the Linux equivalent of the wide strings
// of the Windows component); a file handle is a POSIX file descriptor.
#pragma once

#include <cstdint>

#include "imaging/WicTypes.h"

namespace lumora::imaging {

struct IWICPalette;
struct IWICColorContext;
struct IWICMetadataQueryReader;
struct IWICMetadataQueryWriter;
struct IWICBitmapDecoderInfo;

// [SECTION] Sources and frames -----------------------------------------------------------------

struct IWICBitmapSource : IUnknown {
    virtual HRESULT GetSize(uint32_t* width, uint32_t* height) = 0;
    virtual HRESULT GetPixelFormat(GUID* format) = 0;
    virtual HRESULT CopyPalette(IWICPalette* palette) = 0;
    // Copies the rectangle (null: the whole source) into buffer, rows stride bytes apart.
    virtual HRESULT CopyPixels(const WICRect* rect, uint32_t stride, uint32_t bufferSize,
                               uint8_t* buffer) = 0;
};

struct IWICBitmapFrameDecode : IWICBitmapSource {
    virtual HRESULT GetMetadataQueryReader(IWICMetadataQueryReader** reader) = 0;
    // With count 0 and no array, tells how many contexts the frame has.
    virtual HRESULT GetColorContexts(uint32_t count, IWICColorContext** contexts,
                                     uint32_t* actual) = 0;
};

// Decoding at a reduced size (JPEG offers 1/2, 1/4 and 1/8).
struct IWICBitmapSourceTransform : IUnknown {
    virtual HRESULT CopyPixels(const WICRect* rect, uint32_t width, uint32_t height, GUID* format,
                               WICBitmapTransformOptions transform, uint32_t stride,
                               uint32_t bufferSize, uint8_t* buffer) = 0;
    virtual HRESULT GetClosestSize(uint32_t* width, uint32_t* height) = 0;
    virtual HRESULT GetClosestPixelFormat(GUID* format) = 0;
    virtual HRESULT DoesSupportTransform(WICBitmapTransformOptions transform, bool* supported) = 0;
};

struct IWICBitmapDecoder : IUnknown {
    virtual HRESULT GetContainerFormat(GUID* format) = 0;
    virtual HRESULT GetDecoderInfo(IWICBitmapDecoderInfo** info) = 0;
    virtual HRESULT GetFrameCount(uint32_t* count) = 0;
    virtual HRESULT GetFrame(uint32_t index, IWICBitmapFrameDecode** frame) = 0;
};

// [SECTION] Component information --------------------------------------------------------------

struct IWICComponentInfo : IUnknown {
    virtual HRESULT GetComponentType(WICComponentType* type) = 0;
    virtual HRESULT GetCLSID(GUID* id) = 0;
    // Writes at most `size` units (NUL included); `actual` gets the units the full name needs.
    virtual HRESULT GetFriendlyName(uint32_t size, char* name, uint32_t* actual) = 0;
};

struct IWICBitmapDecoderInfo : IWICComponentInfo {
    virtual HRESULT GetContainerFormat(GUID* format) = 0;
};

struct IWICPixelFormatInfo : IWICComponentInfo {
    virtual HRESULT GetFormatGUID(GUID* format) = 0;
    virtual HRESULT GetBitsPerPixel(uint32_t* bits) = 0;
    virtual HRESULT GetChannelCount(uint32_t* channels) = 0;
    virtual HRESULT GetChannelMask(uint32_t channel, uint32_t size, uint8_t* mask,
                                   uint32_t* actual) = 0;
};

struct IWICPixelFormatInfo2 : IWICPixelFormatInfo {
    virtual HRESULT SupportsTransparency(bool* supports) = 0;
    virtual HRESULT GetNumericRepresentation(WICPixelFormatNumericRepresentation* rep) = 0;
};

// [SECTION] Palettes, converters, scalers, bitmaps ---------------------------------------------

struct IWICPalette : IUnknown {
    virtual HRESULT InitializeCustom(const WICColor* colors, uint32_t count) = 0;
    virtual HRESULT InitializeFromPalette(IWICPalette* other) = 0;
    virtual HRESULT GetColorCount(uint32_t* count) = 0;
    virtual HRESULT GetColors(uint32_t count, WICColor* colors, uint32_t* actual) = 0;
    virtual HRESULT HasAlpha(bool* hasAlpha) = 0;
};

struct IWICFormatConverter : IWICBitmapSource {
    virtual HRESULT Initialize(IWICBitmapSource* source, REFGUID target, WICBitmapDitherType dither,
                               IWICPalette* palette, double alphaThreshold,
                               WICBitmapPaletteType paletteType) = 0;
    virtual HRESULT CanConvert(REFGUID from, REFGUID to, bool* can) = 0;
};

struct IWICBitmapScaler : IWICBitmapSource {
    virtual HRESULT Initialize(IWICBitmapSource* source, uint32_t width, uint32_t height,
                               WICBitmapInterpolationMode mode) = 0;
};

struct IWICBitmapLock : IUnknown {
    virtual HRESULT GetSize(uint32_t* width, uint32_t* height) = 0;
    virtual HRESULT GetStride(uint32_t* stride) = 0;
    virtual HRESULT GetDataPointer(uint32_t* size, uint8_t** data) = 0;
    virtual HRESULT GetPixelFormat(GUID* format) = 0;
};

struct IWICBitmap : IWICBitmapSource {
    virtual HRESULT Lock(const WICRect* rect, uint32_t flags, IWICBitmapLock** lock) = 0;
    virtual HRESULT SetPalette(IWICPalette* palette) = 0;
};

// [SECTION] Colour -----------------------------------------------------------------------------

struct IWICColorContext : IUnknown {
    virtual HRESULT InitializeFromMemory(const uint8_t* bytes, uint32_t size) = 0;
    // 1 = sRGB, 2 = Adobe RGB (1998).
    virtual HRESULT InitializeFromExifColorSpace(uint32_t space) = 0;
    virtual HRESULT GetType(WICColorContextType* type) = 0;
    virtual HRESULT GetProfileBytes(uint32_t size, uint8_t* bytes, uint32_t* actual) = 0;
    virtual HRESULT GetExifColorSpace(uint32_t* space) = 0;
};

struct IWICColorTransform : IWICBitmapSource {
    virtual HRESULT Initialize(IWICBitmapSource* source, IWICColorContext* from,
                               IWICColorContext* to, REFGUID format) = 0;
};

// [SECTION] Streams, metadata, options ---------------------------------------------------------

enum StreamSeek : uint32_t { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

struct IWICStream : IUnknown {
    virtual HRESULT Read(void* data, uint32_t size, uint32_t* read) = 0;
    virtual HRESULT Write(const void* data, uint32_t size, uint32_t* written) = 0;
    virtual HRESULT Seek(int64_t move, StreamSeek origin, uint64_t* position) = 0;
    // GENERIC_WRITE creates or truncates the file; GENERIC_READ opens an existing one.
    virtual HRESULT InitializeFromFilename(const char* path, uint32_t access) = 0;
    // A fixed-size memory stream over bytes owned by the caller.
    virtual HRESULT InitializeFromMemory(uint8_t* bytes, uint32_t size) = 0;
};

struct IWICMetadataQueryReader : IUnknown {
    virtual HRESULT GetContainerFormat(GUID* format) = 0;
    virtual HRESULT GetMetadataByName(const char* name, PROPVARIANT* value) = 0;
};

// The query a frame answers (VT_UI2) when its file stores more bits per channel than its pixel
// format carries: the loadable codecs deliver 8-bit pixels of 10-bit AVIF, 12- or 14-bit camera
// raw and 16-bit JPEG XL files. This layer's own name; frames without it store what they give.
inline constexpr const char kStoredBitsQuery[] = "/lumora/StoredBitsPerChannel";

struct IWICMetadataQueryWriter : IWICMetadataQueryReader {
    virtual HRESULT SetMetadataByName(const char* name, const PROPVARIANT* value) = 0;
    virtual HRESULT RemoveMetadataByName(const char* name) = 0;
};

struct IPropertyBag2 : IUnknown {
    virtual HRESULT Write(uint32_t count, const PROPBAG2* bags, const VARIANT* values) = 0;
    virtual HRESULT Read(uint32_t count, const PROPBAG2* bags, VARIANT* values,
                         HRESULT* results) = 0;
};

// [SECTION] Encoders ---------------------------------------------------------------------------

struct IWICBitmapFrameEncode : IUnknown {
    virtual HRESULT Initialize(IPropertyBag2* options) = 0;
    virtual HRESULT SetSize(uint32_t width, uint32_t height) = 0;
    // Reads the wanted format and writes back the one the encoder will take.
    virtual HRESULT SetPixelFormat(GUID* format) = 0;
    virtual HRESULT SetColorContexts(uint32_t count, IWICColorContext** contexts) = 0;
    virtual HRESULT SetPalette(IWICPalette* palette) = 0;
    virtual HRESULT WritePixels(uint32_t lines, uint32_t stride, uint32_t bufferSize,
                                const uint8_t* pixels) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) = 0;
};

struct IWICBitmapEncoder : IUnknown {
    virtual HRESULT Initialize(IWICStream* stream, WICBitmapEncoderCacheOption cache) = 0;
    virtual HRESULT GetContainerFormat(GUID* format) = 0;
    virtual HRESULT SetPalette(IWICPalette* palette) = 0;
    virtual HRESULT CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) = 0;
    virtual HRESULT Commit() = 0;
};

// [SECTION] Factory ----------------------------------------------------------------------------

struct IWICImagingFactory : IUnknown {
    // Reads the file through the descriptor (which stays the caller's) and picks the decoder by
    // the file's first bytes, never by its name.
    virtual HRESULT CreateDecoderFromFileHandle(intptr_t file, const GUID* vendor,
                                                WICDecodeOptions options,
                                                IWICBitmapDecoder** decoder) = 0;
    virtual HRESULT CreateDecoderFromFilename(const char* path, const GUID* vendor, uint32_t access,
                                              WICDecodeOptions options,
                                              IWICBitmapDecoder** decoder) = 0;
    virtual HRESULT CreateComponentInfo(REFGUID id, IWICComponentInfo** info) = 0;
    virtual HRESULT CreateEncoder(REFGUID container, const GUID* vendor,
                                  IWICBitmapEncoder** encoder) = 0;
    virtual HRESULT CreatePalette(IWICPalette** palette) = 0;
    virtual HRESULT CreateFormatConverter(IWICFormatConverter** converter) = 0;
    virtual HRESULT CreateBitmapScaler(IWICBitmapScaler** scaler) = 0;
    virtual HRESULT CreateBitmap(uint32_t width, uint32_t height, REFGUID format,
                                 WICBitmapCreateCacheOption option, IWICBitmap** bitmap) = 0;
    virtual HRESULT CreateColorContext(IWICColorContext** context) = 0;
    virtual HRESULT CreateColorTransformer(IWICColorTransform** transform) = 0;
    virtual HRESULT CreateStream(IWICStream** stream) = 0;
};

// [SECTION] Apartments -------------------------------------------------------------------------

// Stand-in for COM initialisation: records the calling thread's apartment kind. A thread that
// asks for a different kind than it already has gets RPC_E_CHANGED_MODE; repeating the same
// kind gives S_FALSE.
HRESULT CoInitializeEx(void* reserved, uint32_t coinit);
// 0 none, 1 single-threaded, 2 multithreaded.
int CoApartmentOfThisThread();
// Creates the imaging factory for either factory class identifier.
HRESULT CoCreateInstance(REFGUID clsid, IUnknown* outer, uint32_t context, REFGUID iid, void** out);

}  // namespace lumora::imaging
