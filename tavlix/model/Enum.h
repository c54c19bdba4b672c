/*
 * Declares the document's enumerations and, for each, a constant table linking every enumerator to
 * its code in the file, so readers and writers convert with findKey and findValue instead of
 * casting. Enumerator values are internal ordinals and differ from file codes wherever the tables
 * say so. A static_assert checks at compile time that no table repeats a code or an enumerator.
 * The file also ties the sample types uint8_t, uint16_t and float to their bit depths, and
 * visitSampleType turns a runtime depth or bit count into a call of a generic callable with the
 * matching type.
 */
#pragma once

#include "tavlix/model/BidirectionalMap.h"

#include <cstdint>
#include <string_view>
#include <utility>

namespace Tavlix
{
// BitDepth1 has no sample type here: bitDepthOf never yields it and visitSampleType returns false
// for it.
enum class BitDepth
{
    BitDepth1 = 0,
    BitDepth8 = 1,
    BitDepth16 = 2,
    BitDepth32 = 3,
};

// The ordinals are not the file codes: Multichannel is 5 here but 7 in kColorModeTable, and Lab is
// 7 here but 9 there, so never cast between them.
enum class ColorMode
{
    Bitmap = 0,
    Grayscale = 1,
    Indexed = 2,
    RGB = 3,
    CMYK = 4,
    Multichannel = 5,
    Duotone = 6,
    Lab = 7,
};

enum class Compression
{
    Raw = 0,
    Rle = 1,
    Zip = 2,
    ZipPrediction = 3,
};

// Its file codes are 1 and 2, not the ordinals 0 and 1.
enum class Version
{
    Psd = 0,
    Psb = 1,
};

enum class SectionDividerType
{
    AnyOther = 0,
    OpenFolder = 1,
    ClosedFolder = 2,
    BoundingSectionDivider = 3,
};

enum class ResolutionUnit
{
    PixelsPerInch = 0,
    PixelsPerCM = 1,
};

enum class DisplayUnit
{
    Inches = 0,
    Cm = 1,
    Points = 2,
    Picas = 3,
    Columns = 4,
};

// Ordinals after NotImplemented count up from 1 in declaration order; only kImageResourceTable
// gives the resource numbers.
enum class ImageResource
{
    NotImplemented = 0,
    ResolutionInfo,
    AlphaChannelNames,
    BackgroundColor,
    PrintFlags,
    ColorHalftoningInfo,
    ColorTransferFunctions,
    LayerStateInformation,
    LayerGroupInformation,
    IPTCRecord,
    GridAndGuidesInformation,
    ThumbnailResource,
    GlobalAngle,
    IccProfile,
    IccUntaggedProfile,
    SpotHalftone,
    IDSeed,
    UnicodeAlphaNames,
    GlobalAltitude,
    Slices,
    AlphaIdentifiers,
    URLList,
    VersionInfo,
    ExifData1,
    XMPMetadata,
    CaptionDigest,
    PrintScale,
    PixelAspectRatio,
    AlternateSpotColors,
    LayerSelectionID,
    LayerGroupsEnabledID,
    DisplayInfo,
    PrintInformation,
    PrintStyle,
    PrintFlagsInfo,
};

// Passthrough is 0 and the rest count up by one in declaration order; kBlendModeKeys, not the
// ordinal, gives the four-character key.
enum class BlendMode
{
    Passthrough = 0,
    Normal,
    Dissolve,
    Darken,
    Multiply,
    ColorBurn,
    LinearBurn,
    DarkerColor,
    Lighten,
    Screen,
    ColorDodge,
    LinearDodge,
    LighterColor,
    Overlay,
    SoftLight,
    HardLight,
    VividLight,
    LinearLight,
    PinLight,
    HardMix,
    Difference,
    Exclusion,
    Subtract,
    Divide,
    Hue,
    Saturation,
    Color,
    Luminosity,
};

// File codes of the enumerators. Every table is constant and one-to-one.

inline constexpr BidirectionalMap<BitDepth, uint16_t, 4> kBitDepthTable{{{
    {BitDepth::BitDepth1, 1},
    {BitDepth::BitDepth8, 8},
    {BitDepth::BitDepth16, 16},
    {BitDepth::BitDepth32, 32},
}}};

// A lookup by a code missing from a table, such as 5 or 6 here, returns nullopt; the caller
// decides what that means.
inline constexpr BidirectionalMap<ColorMode, uint16_t, 8> kColorModeTable{{{
    {ColorMode::Bitmap, 0},
    {ColorMode::Grayscale, 1},
    {ColorMode::Indexed, 2},
    {ColorMode::RGB, 3},
    {ColorMode::CMYK, 4},
    {ColorMode::Multichannel, 7},
    {ColorMode::Duotone, 8},
    {ColorMode::Lab, 9},
}}};

inline constexpr BidirectionalMap<Compression, uint16_t, 4> kCompressionTable{{{
    {Compression::Raw, 0},
    {Compression::Rle, 1},
    {Compression::Zip, 2},
    {Compression::ZipPrediction, 3},
}}};

inline constexpr BidirectionalMap<Version, uint16_t, 2> kVersionTable{{{
    {Version::Psd, 1},
    {Version::Psb, 2},
}}};

inline constexpr BidirectionalMap<SectionDividerType, uint32_t, 4> kSectionDividerTable{{{
    {SectionDividerType::AnyOther, 0},
    {SectionDividerType::OpenFolder, 1},
    {SectionDividerType::ClosedFolder, 2},
    {SectionDividerType::BoundingSectionDivider, 3},
}}};

inline constexpr BidirectionalMap<ResolutionUnit, uint16_t, 2> kResolutionUnitTable{{{
    {ResolutionUnit::PixelsPerInch, 1},
    {ResolutionUnit::PixelsPerCM, 2},
}}};

inline constexpr BidirectionalMap<DisplayUnit, uint16_t, 5> kDisplayUnitTable{{{
    {DisplayUnit::Inches, 1},
    {DisplayUnit::Cm, 2},
    {DisplayUnit::Points, 3},
    {DisplayUnit::Picas, 4},
    {DisplayUnit::Columns, 5},
}}};

// NotImplemented carries code 1, so findValue(NotImplemented) yields 1 and findKey(1) yields
// NotImplemented; any unlisted resource number yields nullopt, not NotImplemented.
inline constexpr BidirectionalMap<ImageResource, uint16_t, 35> kImageResourceTable{{{
    {ImageResource::NotImplemented, 1},
    {ImageResource::ResolutionInfo, 1005},
    {ImageResource::AlphaChannelNames, 1006},
    {ImageResource::BackgroundColor, 1010},
    {ImageResource::PrintFlags, 1011},
    {ImageResource::ColorHalftoningInfo, 1013},
    {ImageResource::ColorTransferFunctions, 1016},
    {ImageResource::LayerStateInformation, 1024},
    {ImageResource::LayerGroupInformation, 1026},
    {ImageResource::IPTCRecord, 1028},
    {ImageResource::GridAndGuidesInformation, 1032},
    {ImageResource::ThumbnailResource, 1036},
    {ImageResource::GlobalAngle, 1037},
    {ImageResource::IccProfile, 1039},
    {ImageResource::IccUntaggedProfile, 1041},
    {ImageResource::SpotHalftone, 1043},
    {ImageResource::IDSeed, 1044},
    {ImageResource::UnicodeAlphaNames, 1045},
    {ImageResource::GlobalAltitude, 1049},
    {ImageResource::Slices, 1050},
    {ImageResource::AlphaIdentifiers, 1053},
    {ImageResource::URLList, 1054},
    {ImageResource::VersionInfo, 1057},
    {ImageResource::ExifData1, 1058},
    {ImageResource::XMPMetadata, 1060},
    {ImageResource::CaptionDigest, 1061},
    {ImageResource::PrintScale, 1062},
    {ImageResource::PixelAspectRatio, 1064},
    {ImageResource::AlternateSpotColors, 1067},
    {ImageResource::LayerSelectionID, 1069},
    {ImageResource::LayerGroupsEnabledID, 1072},
    {ImageResource::DisplayInfo, 1077},
    {ImageResource::PrintInformation, 1082},
    {ImageResource::PrintStyle, 1083},
    {ImageResource::PrintFlagsInfo, 10000},
}}};

// Four ASCII characters each; "mul ", "div ", "hue ", "sat " and "lum " end in a blank.
inline constexpr BidirectionalMap<BlendMode, std::string_view, 28> kBlendModeKeys{{{
    {BlendMode::Passthrough, "pass"},
    {BlendMode::Normal, "norm"},
    {BlendMode::Dissolve, "diss"},
    {BlendMode::Darken, "dark"},
    {BlendMode::Multiply, "mul "},
    {BlendMode::ColorBurn, "idiv"},
    {BlendMode::LinearBurn, "lbrn"},
    {BlendMode::DarkerColor, "dkCl"},
    {BlendMode::Lighten, "lite"},
    {BlendMode::Screen, "scrn"},
    {BlendMode::ColorDodge, "div "},
    {BlendMode::LinearDodge, "lddg"},
    {BlendMode::LighterColor, "lgCl"},
    {BlendMode::Overlay, "over"},
    {BlendMode::SoftLight, "sLit"},
    {BlendMode::HardLight, "hLit"},
    {BlendMode::VividLight, "vLit"},
    {BlendMode::LinearLight, "lLit"},
    {BlendMode::PinLight, "pLit"},
    {BlendMode::HardMix, "hMix"},
    {BlendMode::Difference, "diff"},
    {BlendMode::Exclusion, "smud"},
    {BlendMode::Subtract, "fsub"},
    {BlendMode::Divide, "fdiv"},
    {BlendMode::Hue, "hue "},
    {BlendMode::Saturation, "sat "},
    {BlendMode::Color, "colr"},
    {BlendMode::Luminosity, "lum "},
}}};

// isOneToOne compares every pair of entries, so a new entry repeating a code or an enumerator
// stops the build. It does not check that every enumerator appears, and each table's N must equal
// its entry count, since surplus array slots are value-initialized to ordinal 0 paired with a zero
// or empty value.
static_assert(kBitDepthTable.isOneToOne() && kColorModeTable.isOneToOne() && kCompressionTable.isOneToOne() &&
              kVersionTable.isOneToOne() && kSectionDividerTable.isOneToOne() &&
              kResolutionUnitTable.isOneToOne() && kDisplayUnitTable.isOneToOne() &&
              kImageResourceTable.isOneToOne() && kBlendModeKeys.isOneToOne());

// Name of a colour mode; "Unknown" for any value outside the enumeration.
const char* colorModeName(ColorMode mode);

// The bit depth that a document's sample type gives.
template <typename T>
constexpr BitDepth bitDepthOf();
// Only these three types have a definition; asking for any other type fails to build.
template <>
constexpr BitDepth bitDepthOf<uint8_t>() { return BitDepth::BitDepth8; }
template <>
constexpr BitDepth bitDepthOf<uint16_t>() { return BitDepth::BitDepth16; }
template <>
constexpr BitDepth bitDepthOf<float>() { return BitDepth::BitDepth32; }

// The one dispatch from a bit depth to the document's sample type: runs
// fn.template operator()<T>() for 8, 16 and 32 bits and returns true; any other
// depth runs nothing and returns false.
template <typename Fn>
bool visitSampleType(BitDepth depth, Fn&& fn)
{
    // fn runs at most once; BitDepth1 and values outside the enumeration run nothing.
    switch (depth)
    {
    case BitDepth::BitDepth8: fn.template operator()<uint8_t>(); return true;
    case BitDepth::BitDepth16: fn.template operator()<uint16_t>(); return true;
    case BitDepth::BitDepth32: fn.template operator()<float>(); return true;
    default: return false;
    }
}

// The same for a number of bits per channel.
template <typename Fn>
bool visitSampleType(int bits, Fn&& fn)
{
    // The range test comes before the narrowing cast because the cast wraps: 65544 would become 8
    // and wrongly select uint8_t. In range, findKey maps 8, 16 and 32 to their depths, 1 to
    // BitDepth1 (which the overload above rejects), and anything else to nullopt.
    const auto depth = bits >= 0 && bits <= 0xFFFF ? kBitDepthTable.findKey(static_cast<uint16_t>(bits)) : std::nullopt;
    // Short-circuits, so fn is not touched when the bit count has no depth.
    return depth && visitSampleType(*depth, std::forward<Fn>(fn));
}
} // namespace Tavlix
