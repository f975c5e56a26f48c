// Basic types of the imaging layer that stands in for the Windows Imaging Component: its result
// codes and identifiers, property values and rectangles. The COM foundation under them (HRESULT,
// GUID, IUnknown, the reference holder Ref and the general result codes) is platform/com's.
//
// The layer follows the component's object model so that the engine can call one method of one
// interface at a time and test its result: every method returns an HRESULT-style code and hands
// its results back through out parameters; no method throws. Interfaces are reference counted
// and found by identifier through QueryInterface.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "com/Com.h"

namespace lumora::imaging {

// [SECTION] The COM foundation -----------------------------------------------------------------

using com::E_ACCESSDENIED;
using com::E_DISK_FULL;
using com::E_FAIL;
using com::E_FILE_NOT_FOUND;
using com::E_HANDLE;
using com::E_INVALIDARG;
using com::E_NOINTERFACE;
using com::E_NOTIMPL;
using com::E_OUTOFMEMORY;
using com::E_PATH_NOT_FOUND;
using com::E_POINTER;
using com::E_SHARING_VIOLATION;
using com::E_UNEXPECTED;
using com::Failed;
using com::GUID;
using com::HRESULT;
using com::IUnknown;
using com::Ref;
using com::REFGUID;
using com::REGDB_E_CLASSNOTREG;
using com::RPC_E_CHANGED_MODE;
using com::S_FALSE;
using com::S_OK;
using com::Succeeded;

// [SECTION] Result codes ----------------------------------------------------------------------

constexpr HRESULT Hr(uint32_t bits) {
    return static_cast<HRESULT>(bits);
}

constexpr HRESULT WINCODEC_ERR_WRONGSTATE = Hr(0x88982F04);
constexpr HRESULT WINCODEC_ERR_VALUEOUTOFRANGE = Hr(0x88982F05);
constexpr HRESULT WINCODEC_ERR_UNKNOWNIMAGEFORMAT = Hr(0x88982F07);
constexpr HRESULT WINCODEC_ERR_NOTINITIALIZED = Hr(0x88982F0C);
constexpr HRESULT WINCODEC_ERR_ALREADYLOCKED = Hr(0x88982F0D);
constexpr HRESULT WINCODEC_ERR_PROPERTYNOTFOUND = Hr(0x88982F40);
constexpr HRESULT WINCODEC_ERR_PROPERTYNOTSUPPORTED = Hr(0x88982F41);
constexpr HRESULT WINCODEC_ERR_PALETTEUNAVAILABLE = Hr(0x88982F45);
constexpr HRESULT WINCODEC_ERR_INTERNALERROR = Hr(0x88982F48);
constexpr HRESULT WINCODEC_ERR_COMPONENTNOTFOUND = Hr(0x88982F50);
constexpr HRESULT WINCODEC_ERR_IMAGESIZEOUTOFRANGE = Hr(0x88982F51);
constexpr HRESULT WINCODEC_ERR_BADIMAGE = Hr(0x88982F60);
constexpr HRESULT WINCODEC_ERR_BADHEADER = Hr(0x88982F61);
constexpr HRESULT WINCODEC_ERR_FRAMEMISSING = Hr(0x88982F62);
constexpr HRESULT WINCODEC_ERR_BADSTREAMDATA = Hr(0x88982F70);
constexpr HRESULT WINCODEC_ERR_STREAMWRITE = Hr(0x88982F71);
constexpr HRESULT WINCODEC_ERR_STREAMREAD = Hr(0x88982F72);
constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT = Hr(0x88982F80);
constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDOPERATION = Hr(0x88982F81);
constexpr HRESULT WINCODEC_ERR_INSUFFICIENTBUFFER = Hr(0x88982F8C);
constexpr HRESULT WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE = Hr(0x88982F8E);
constexpr HRESULT WINCODEC_ERR_INVALIDQUERYREQUEST = Hr(0x88982F90);

// The code of an errno value, in the same family as the Win32 errors the engine names.
HRESULT HrFromErrno(int err);

// [SECTION] Identifiers ------------------------------------------------------------------------

// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (braces allowed); false on any other text.
bool ParseGuid(const std::string& text, GUID& out);
// The plain text form: 32 lower-case hexadecimal digits in groups 8-4-4-4-12, no braces.
std::string FormatGuid(const GUID& g);

// Identifiers of this layer (same values as the component's own, so that callers can keep
// using the published identifiers).
namespace ids {
extern const GUID CLSID_WICImagingFactory2;
extern const GUID CLSID_WICImagingFactory;
using com::IID_IUnknown;
extern const GUID IID_IWICImagingFactory;
extern const GUID IID_IWICBitmapSource;
extern const GUID IID_IWICBitmapSourceTransform;
extern const GUID IID_IWICComponentInfo;
extern const GUID IID_IWICBitmapDecoderInfo;
extern const GUID IID_IWICPixelFormatInfo;
extern const GUID IID_IWICPixelFormatInfo2;

extern const GUID GUID_ContainerFormatBmp;
extern const GUID GUID_ContainerFormatPng;
extern const GUID GUID_ContainerFormatIco;
extern const GUID GUID_ContainerFormatJpeg;
extern const GUID GUID_ContainerFormatTiff;
extern const GUID GUID_ContainerFormatGif;
extern const GUID GUID_ContainerFormatWmp;
extern const GUID GUID_ContainerFormatDds;
extern const GUID GUID_ContainerFormatWebp;
extern const GUID GUID_ContainerFormatHeif;
extern const GUID GUID_ContainerFormatAdng;
extern const GUID GUID_ContainerFormatRaw;
extern const GUID GUID_ContainerFormatJpegXL;

extern const GUID GUID_WICPixelFormatDontCare;
extern const GUID GUID_WICPixelFormat8bppIndexed;
extern const GUID GUID_WICPixelFormat8bppGray;
extern const GUID GUID_WICPixelFormat16bppGray;
extern const GUID GUID_WICPixelFormat24bppBGR;
extern const GUID GUID_WICPixelFormat24bppRGB;
extern const GUID GUID_WICPixelFormat32bppBGR;
extern const GUID GUID_WICPixelFormat32bppBGRA;
extern const GUID GUID_WICPixelFormat32bppPBGRA;
extern const GUID GUID_WICPixelFormat32bppRGBA;
extern const GUID GUID_WICPixelFormat32bppCMYK;
extern const GUID GUID_WICPixelFormat48bppRGB;
extern const GUID GUID_WICPixelFormat64bppRGBA;
extern const GUID GUID_WICPixelFormat128bppRGBAFloat;
}  // namespace ids

// [SECTION] Interfaces -------------------------------------------------------------------------

// [SECTION] Values -----------------------------------------------------------------------------

enum VARTYPE : uint16_t {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BOOL = 11,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_INT = 22,
    VT_UINT = 23,
    VT_LPSTR = 30,
};

// A tagged value. Only scalar kinds are used here, so clearing it never frees anything; the
// string kind points at text owned by whoever filled it.
struct PROPVARIANT {
    VARTYPE vt = VT_EMPTY;
    union {
        uint8_t bVal;
        int16_t iVal;
        uint16_t uiVal;
        int32_t lVal;
        uint32_t ulVal;
        int32_t intVal;
        uint32_t uintVal;
        float fltVal;
        double dblVal;
        const char* pszVal;
    };
    PROPVARIANT() : dblVal(0) {}
};
using VARIANT = PROPVARIANT;

inline HRESULT PropVariantClear(PROPVARIANT* v) {
    if (!v) return E_POINTER;
    *v = PROPVARIANT();
    return S_OK;
}

// Describes one property of a property bag; only the name is read here.
struct PROPBAG2 {
    uint32_t dwType = 0;
    VARTYPE vt = VT_EMPTY;
    uint16_t cfType = 0;
    uint32_t dwHint = 0;
    const char* pstrName = nullptr;
    GUID clsid{};
};

struct WICRect {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Width = 0;
    int32_t Height = 0;
};

using WICColor = uint32_t;  // 0xAARRGGBB

enum WICDecodeOptions : uint32_t {
    WICDecodeMetadataCacheOnDemand = 0,
    WICDecodeMetadataCacheOnLoad = 1
};
enum WICBitmapEncoderCacheOption : uint32_t {
    WICBitmapEncoderCacheInMemory = 0,
    WICBitmapEncoderCacheTempFile = 1,
    WICBitmapEncoderNoCache = 2
};
enum WICBitmapCreateCacheOption : uint32_t {
    WICBitmapNoCache = 0,
    WICBitmapCacheOnDemand = 1,
    WICBitmapCacheOnLoad = 2
};
enum WICBitmapLockFlags : uint32_t { WICBitmapLockRead = 1, WICBitmapLockWrite = 2 };
enum WICBitmapInterpolationMode : uint32_t {
    WICBitmapInterpolationModeNearestNeighbor = 0,
    WICBitmapInterpolationModeLinear = 1,
    WICBitmapInterpolationModeCubic = 2,
    WICBitmapInterpolationModeFant = 3,
};
enum WICBitmapDitherType : uint32_t { WICBitmapDitherTypeNone = 0 };
enum WICBitmapPaletteType : uint32_t { WICBitmapPaletteTypeCustom = 0 };
enum WICBitmapTransformOptions : uint32_t { WICBitmapTransformRotate0 = 0 };
enum WICColorContextType : uint32_t {
    WICColorContextUninitialized = 0,
    WICColorContextProfile = 1,
    WICColorContextExifColorSpace = 2
};
enum WICPixelFormatNumericRepresentation : uint32_t {
    WICPixelFormatNumericRepresentationUnspecified = 0,
    WICPixelFormatNumericRepresentationIndexed = 1,
    WICPixelFormatNumericRepresentationUnsignedInteger = 2,
    WICPixelFormatNumericRepresentationSignedInteger = 3,
    WICPixelFormatNumericRepresentationFixed = 4,
    WICPixelFormatNumericRepresentationFloat = 5,
};
enum WICComponentType : uint32_t {
    WICDecoder = 1,
    WICEncoder = 2,
    WICPixelFormatConverter = 4,
    WICPixelFormat = 0x40
};

// Apartment kinds of the COM stand-in.
enum CoInit : uint32_t { COINIT_MULTITHREADED = 0, COINIT_APARTMENTTHREADED = 2 };
constexpr uint32_t CLSCTX_INPROC_SERVER = 1;
// Access flag of a write stream (the Linux equivalent opens the file for writing, truncated).
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
constexpr uint32_t GENERIC_READ = 0x80000000u;

}  // namespace lumora::imaging
