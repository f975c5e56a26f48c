// Profiles built in code for the colour tests: a tiny CMYK output profile whose corners are the
// plain ink colours, a grey profile, and RGB profiles of any gamma (distinct bytes per gamma).
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <vector>

namespace icc_fixtures {

inline std::vector<uint8_t> Save(cmsHPROFILE p) {
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<uint8_t> bytes(n);
    cmsSaveProfileToMem(p, bytes.data(), &n);
    cmsCloseProfile(p);
    return bytes;
}

// CMYK (ink amounts, 255 = full ink) to Lab through a 2-point CLUT: each corner is the colour
// R = (1 - C)(1 - K), likewise G from M and B from Y.
inline std::vector<uint8_t> CmykProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab =
        cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsUInt16Number table[16 * 3];
    for (int i = 0; i < 16; ++i) {
        // lcms orders CLUT entries with the first input channel varying slowest.
        const double c = (i >> 3) & 1, m = (i >> 2) & 1, y = (i >> 1) & 1, k = i & 1;
        const double rgb[3] = {(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)};
        cmsDoTransform(toLab, rgb, &table[i * 3], 1);
    }
    cmsDeleteTransform(toLab);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    // lutAtoBType needs curves on both sides of the CLUT; identity ones will do.
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 4, 3, table));
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(lut);
    return Save(p);
}

inline std::vector<uint8_t> GreyProfile() {
    cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), g);
    cmsFreeToneCurve(g);
    return Save(p);
}

inline std::vector<uint8_t> GammaRgbProfile(double gamma) {
    cmsToneCurve* g = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {g, g, g};
    const cmsCIExyY white = {0.3127, 0.329, 1.0};
    const cmsCIExyYTRIPLE prim = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &prim, curves);
    cmsFreeToneCurve(g);
    return Save(p);
}

// An RGB profile whose English description is the given UTF-16 text.
inline std::vector<uint8_t> DescribedProfile(const std::vector<wchar_t>& utf16) {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    std::vector<wchar_t> text = utf16;
    text.push_back(0);
    cmsMLUsetWide(mlu, "en", "US", text.data());
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    return Save(p);
}

}  // namespace icc_fixtures
