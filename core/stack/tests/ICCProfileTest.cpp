/*
 * Checks how ICC profile bytes are judged before they go into a document. iccProfileFault returns
 * nothing for a profile it takes, or a sentence naming what is wrong. The first test reads the
 * installed 8-bit and float profiles and expects them to pass. It then damages copies of the
 * 16-bit profile one way at a time and checks the start of each fault. The second test has Little
 * CMS build whole profiles of other colour spaces and classes in memory, and expects only the RGB
 * ones to be taken.
 */
#include "core/foundation/Utility.h"
#include "core/stack/LoadPipeline.h"
#include "core/stack/WriteTarget.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Reads the whole file through stream iterators. A file that cannot be opened gives an empty
// vector, which the callers' size checks then report.
std::vector<uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Serialises a profile in two calls: the first with a null buffer only asks for the size, the
// second fills the buffer. Any failure gives an empty vector. The function takes ownership and
// closes the handle even then, so callers pass freshly built profiles inline and never close them.
std::vector<uint8_t> savedProfile(cmsHPROFILE profile)
{
    std::vector<uint8_t> bytes;
    cmsUInt32Number size = 0;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size))
    {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
            bytes.clear();
    }
    if (profile)
        cmsCloseProfile(profile);
    return bytes;
}

// Builds an RGB display profile from a white point, three primaries and one gamma curve shared by
// all three channels. The curve is freed once the profile exists; the caller owns the returned
// handle.
cmsHPROFILE rgbProfile()
{
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;
}

// A printer's CMYK profile: a grid of two points each way, enough for Little CMS to open it.
cmsHPROFILE cmykProfile()
{
    // A placeholder has no tags, so device class, colour space and connection space are set by
    // hand before the two lookup tables are written.
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* toLab = cmsPipelineAlloc(nullptr, 4, 3);
    cmsPipelineInsertStage(toLab, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr));
    cmsPipeline* fromLab = cmsPipelineAlloc(nullptr, 3, 4);
    cmsPipelineInsertStage(fromLab, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 3, 4, nullptr));
    // Both directions are written, device to Lab and Lab to device. The pipelines are freed once
    // written as tags.
    cmsWriteTag(profile, cmsSigAToB0Tag, toLab);
    cmsWriteTag(profile, cmsSigBToA0Tag, fromLab);
    cmsPipelineFree(toLab);
    cmsPipelineFree(fromLab);
    return profile;
}

// Writes the most significant byte first, as the ICC header stores its words. For example, 1025
// becomes 00 00 04 01. There is no bounds check, so offset + 4 must lie within the vector.
void setBigEndian32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
} // namespace

// The profiles the build lays beside the programs are taken; bytes that are no profile, or no
// longer a whole one, are named for what is wrong with them.
TEST(ICCProfile, DamagedBytesAreNamedAndTheInstalledProfilesTaken)
{
    // Both depths' installed profiles must pass the byte check and also load through
    // readICCProfile. The reader is picked by comparing the path with the float one.
    for (const auto& path : {iccProfilePath<uint8_t>(), iccProfilePath<float>()})
    {
        SCOPED_TRACE(path.string());
        const std::vector<uint8_t> bytes = readBytes(path);
        // Anything of 128 bytes or less could not even hold the header, so a missing or truncated
        // install stops the loop here.
        ASSERT_GT(bytes.size(), 128u);
        EXPECT_EQ(iccProfileFault(bytes), std::nullopt);
        std::string reason;
        EXPECT_TRUE(path == iccProfilePath<float>() ? readICCProfile<float>(reason) : readICCProfile<uint8_t>(reason))
            << reason;
    }

    // The damaged cases are all derived from this file. Their expected messages embed its real
    // size.
    const std::vector<uint8_t> intact = readBytes(iccProfilePath<uint16_t>());
    const std::string size = std::to_string(intact.size());
    std::vector<uint8_t> random(intact.size());
    // Deterministic pseudo-random bytes: a fixed seed, one multiply-add step per byte, and the top
    // eight bits of the state kept.
    uint32_t state = 7;
    for (uint8_t& byte : random)
    {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    std::vector<uint8_t> longer = intact;
    // The first header word is the declared size. Setting it one above the real length, or one
    // below it, must each be caught.
    setBigEndian32(longer, 0, static_cast<uint32_t>(intact.size() + 1));
    std::vector<uint8_t> shorter = intact;
    setBigEndian32(shorter, 0, static_cast<uint32_t>(intact.size() - 1));
    std::vector<uint8_t> unsigned_ = intact;
    // Bytes 36 to 39 of the header hold the 'acsp' signature. Overwriting one of them leaves the
    // size consistent but the signature broken.
    unsigned_[36] = 'x';
    // Size and signature hold, the tag table does not: Little CMS refuses it.
    std::vector<uint8_t> tags = intact;
    // Offset 128 is the first word after the header, where the tag table begins.
    setBigEndian32(tags, 128, 0xFFFFFFFFu);

    struct Case
    {
        const char* label;
        std::vector<uint8_t> bytes;
        std::string fault;
    };
    // Taken together, the cases fix the order of the checks. The 100-byte prefix still holds the
    // signature yet is reported as short, so length comes first. The random bytes also break the
    // size field yet report the signature, so the signature comes before size. For a 3000-byte
    // profile, halving it gives "holds 1500 bytes where its header gives 3000".
    const std::vector<Case> cases = {
        {"empty", {}, "the file is empty"},
        {"a header's worth short", std::vector<uint8_t>(intact.begin(), intact.begin() + 100),
         "the file holds 100 bytes, fewer than the 128 of an ICC profile's header"},
        {"random bytes", random, "the file has no 'acsp' signature, it is no ICC profile"},
        {"no signature", unsigned_, "the file has no 'acsp' signature, it is no ICC profile"},
        {"cut in half", std::vector<uint8_t>(intact.begin(), intact.begin() + intact.size() / 2),
         "the file holds " + std::to_string(intact.size() / 2) + " bytes where its header gives " + size +
             ", it is cut short or damaged"},
        {"size field too large", longer,
         "the file holds " + size + " bytes where its header gives " + std::to_string(intact.size() + 1) +
             ", it is cut short or damaged"},
        {"size field too small", shorter,
         "the file holds " + size + " bytes where its header gives " + std::to_string(intact.size() - 1) +
             ", it is cut short or damaged"},
        {"tag table", tags, "Little CMS cannot open it as an ICC profile"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const std::optional<std::string> fault = iccProfileFault(c.bytes);
        ASSERT_TRUE(fault.has_value());
        // Only the leading words are compared, so iccProfileFault may append detail after them.
        EXPECT_EQ(fault->substr(0, c.fault.size()), c.fault);
    }
}

// Documents are RGB: a profile of another colour space, or one that describes no image, is
// refused however whole it is; an RGB profile of a display or a colour space is taken.
TEST(ICCProfile, OnlyAnRGBProfileAnImageCanCarryIsTaken)
{
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE colourSpace = rgbProfile();
    // The same RGB profile retagged as a colour-space profile must still be taken. Class and
    // colour space are judged separately.
    cmsSetDeviceClass(colourSpace, cmsSigColorSpaceClass);
    struct Case
    {
        const char* label;
        std::vector<uint8_t> bytes;
        std::optional<std::string> fault;
    };
    const std::vector<Case> cases = {
        {"RGB display", savedProfile(rgbProfile()), std::nullopt},
        {"RGB colour space", savedProfile(colourSpace), std::nullopt},
        {"grey", savedProfile(cmsCreateGrayProfile(cmsD50_xyY(), gamma)),
         "it is a grey profile, but documents are RGB and need an RGB display profile"},
        {"CMYK", savedProfile(cmykProfile()),
         "it is a CMYK profile, but documents are RGB and need an RGB display profile"},
        {"Lab", savedProfile(cmsCreateLab4Profile(nullptr)),
         "it is a Lab profile, but documents are RGB and need an RGB display profile"},
        {"RGB device link", savedProfile(cmsCreateLinearizationDeviceLink(cmsSigRgbData, curves)),
         "it is a profile of class 'link', which describes no image's colours; documents need an RGB display profile"},
    };
    // The shared curve is freed only after the case list is built, because the device-link case
    // reads it while the vector is initialised.
    cmsFreeToneCurve(gamma);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // savedProfile returns an empty vector when Little CMS built nothing. That failure is
        // reported here, so it is not mistaken for a fault found by iccProfileFault.
        ASSERT_GT(c.bytes.size(), 128u) << "Little CMS made no profile";
        EXPECT_EQ(iccProfileFault(c.bytes), c.fault);
    }
}
