// Writes the two ICC profiles embedded in written documents:
//   <out>/sRGB2014.icc     sRGB primaries, D65 white, the sRGB tone curve
//   <out>/sRGB-linear.icc  sRGB primaries, D65 white, a linear tone curve
#include <lcms2.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
bool writeProfile(const std::filesystem::path& file, cmsToneCurve* curve, const char* description)
{
    const cmsCIExyY whitePoint{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};

    cmsHPROFILE profile = cmsCreateRGBProfile(&whitePoint, &primaries, curves);
    if (!profile)
        return false;
    // Version 2 profiles are the ones every reader accepts.
    cmsSetProfileVersion(profile, 2.1);

    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUsetASCII(text, "en", "US", "No copyright, use freely");
    cmsWriteTag(profile, cmsSigCopyrightTag, text);
    cmsMLUfree(text);

    const bool saved = cmsSaveProfileToFile(profile, file.string().c_str()) != 0;
    cmsCloseProfile(profile);
    return saved;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);

    // IEC 61966-2-1: Y = ((X + 0.055) / 1.055)^2.4 above 0.04045, X / 12.92 below.
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* srgbCurve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* linearCurve = cmsBuildGamma(nullptr, 1.0);

    const bool ok = srgbCurve && linearCurve && writeProfile(folder / "sRGB2014.icc", srgbCurve, "sRGB2014") &&
                    writeProfile(folder / "sRGB-linear.icc", linearCurve, "sRGB-linear");
    if (srgbCurve)
        cmsFreeToneCurve(srgbCurve);
    if (linearCurve)
        cmsFreeToneCurve(linearCurve);
    if (!ok)
    {
        std::fprintf(stderr, "unable to write the ICC profiles to %s\n", folder.string().c_str());
        return 1;
    }
    return 0;
}
