#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Enum
{
// The kind of a render pass; the names are the "Type" of an AOV definition.
enum class AOVType : int32_t
{
    LrNone = 0, // "...": a pass that matched no AOV definition
    LrBeauty = 1,
    LrDiffuse = 2,
    LrGlobalIllumination = 3,
    LrReflect = 4,
    LrRefract = 5,
    LrSpecular = 6,
    LrSSS = 7,
    LrCaustics = 8,
    LrEmission = 9,
    LrRGBMask = 10,
    LrCryptomatte = 11,
    LrZDepth = 12,
    LrRGBUtil = 13,
    LrRAWUtil = 14,
    LrAmbientOcclusion = 15,
    LrDifference = 16,
};

enum class BlendMode : int32_t
{
    BlNormal = 0,
    BlAdd = 1,
    BlMultiply = 2,
};

enum class AlphaHandling : int32_t
{
    Ignore = 0,       // "ignore"
    Alpha = 1,        // "alpha"
    Mask = 2,         // "mask"
    MaskDisabled = 3, // "mask-disabled"
};

// Token kinds of a match function and of the layer-name format.
enum class MatchSegment : int32_t
{
    AOV = 0,       // "aov"
    Delim = 1,     // "delim"
    Extension = 2, // "extension"
    File = 3,      // "file"
    Frame = 4,     // "frame"
    Channel = 5,   // "channel"
};
} // namespace Enum

// Name tables. Names are compared exactly; `.at()` on a missing key raises std::out_of_range.
extern const std::vector<std::string> kAOVTypeNames;
extern const std::unordered_map<std::string, Enum::AOVType> kAOVTypeByName;
extern const std::unordered_map<Enum::AOVType, std::string> kAOVTypeToName;

extern const std::vector<std::string> kBlendModeNames;
extern const std::unordered_map<std::string, Enum::BlendMode> kBlendModeByName;
extern const std::unordered_map<Enum::BlendMode, std::string> kBlendModeToName;

extern const std::vector<std::string> kAlphaHandlingNames;
extern const std::unordered_map<std::string, Enum::AlphaHandling> kAlphaHandlingByName;
extern const std::unordered_map<Enum::AlphaHandling, std::string> kAlphaHandlingToName;

extern const std::unordered_map<std::string, Enum::MatchSegment> kMatchSegmentByToken;
extern const std::unordered_map<Enum::MatchSegment, std::string> kMatchSegmentToToken;
extern const std::unordered_map<Enum::MatchSegment, std::string> kMatchSegmentDisplayNames;
