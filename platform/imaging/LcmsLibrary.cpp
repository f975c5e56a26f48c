// Little CMS 2, bound on the first colour conversion of the imaging layer: the program starts
// without it. The functions are Little CMS's as its header declares them.
#include <lcms2.h>

#include "dynlib/LazyLibrary.h"

#define LUMORA_LCMS_FUNCTIONS(X)                                                                 \
    X(cmsToneCurve*, cmsBuildGamma, (cmsContext ContextID, cmsFloat64Number Gamma),              \
      (ContextID, Gamma))                                                                        \
    X(cmsBool, cmsCloseProfile, (cmsHPROFILE hProfile), (hProfile))                              \
    X(cmsContext, cmsCreateContext, (void* Plugin, void* UserData), (Plugin, UserData))          \
    X(cmsHPROFILE, cmsCreateRGBProfileTHR,                                                       \
      (cmsContext ContextID, const cmsCIExyY* WhitePoint, const cmsCIExyYTRIPLE* Primaries,      \
       cmsToneCurve* const* TransferFunction),                                                   \
      (ContextID, WhitePoint, Primaries, TransferFunction))                                      \
    X(cmsHTRANSFORM, cmsCreateTransformTHR,                                                      \
      (cmsContext ContextID, cmsHPROFILE Input, cmsUInt32Number InputFormat, cmsHPROFILE Output, \
       cmsUInt32Number OutputFormat, cmsUInt32Number Intent, cmsUInt32Number dwFlags),           \
      (ContextID, Input, InputFormat, Output, OutputFormat, Intent, dwFlags))                    \
    X(cmsHPROFILE, cmsCreate_sRGBProfileTHR, (cmsContext ContextID), (ContextID))                \
    X(void, cmsDeleteContext, (cmsContext ContextID), (ContextID))                               \
    X(void, cmsDeleteTransform, (cmsHTRANSFORM hTransform), (hTransform))                        \
    X(void, cmsDoTransform,                                                                      \
      (cmsHTRANSFORM Transform, const void* InputBuffer, void* OutputBuffer,                     \
       cmsUInt32Number Size),                                                                    \
      (Transform, InputBuffer, OutputBuffer, Size))                                              \
    X(void, cmsFreeToneCurve, (cmsToneCurve * Curve), (Curve))                                   \
    X(cmsColorSpaceSignature, cmsGetColorSpace, (cmsHPROFILE hProfile), (hProfile))              \
    X(cmsHPROFILE, cmsOpenProfileFromMemTHR,                                                     \
      (cmsContext ContextID, const void* MemPtr, cmsUInt32Number dwSize),                        \
      (ContextID, MemPtr, dwSize))

namespace {

constexpr const char* kSymbols[] = {LUMORA_LCMS_FUNCTIONS(LUMORA_DYNLIB_SYMBOL)};

lumora::dynlib::LazyLibrary& Lcms() {
    // Never destroyed: threads may still call in while the process exits.
    static auto* library = new lumora::dynlib::LazyLibrary({"liblcms2.so.2"}, kSymbols,
                                                           std::size(kSymbols), "liblcms2-2");
    return *library;
}

}  // namespace

#define LUMORA_LCMS_FORWARD(Ret, Name, Params, Args) \
    LUMORA_DYNLIB_FORWARD(Lcms(), kSymbols, Ret, Name, Params, Args)

extern "C" {
LUMORA_LCMS_FUNCTIONS(LUMORA_LCMS_FORWARD)
}
