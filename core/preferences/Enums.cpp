/*
 * Builds the lookup tables between the preference names and the Enum values: each name list holds
 * at index i the name of the enumerator whose integer value is i, and one helper turns a list into
 * a name-to-value map while the other turns it into a value-to-name map. The tables are defined
 * after the lists they read, since within one file globals are initialised in that order.
 */
#include "core/preferences/Enums.h"

namespace
{
// Position becomes value: "LrDifference" at index 16 maps to LrDifference = 16, so reordering a
// list silently renumbers its names. With a duplicate name, emplace keeps the first index.
template <typename E>
std::unordered_map<std::string, E> byName(const std::vector<std::string>& names)
{
    std::unordered_map<std::string, E> map;
    for (size_t i = 0; i < names.size(); ++i)
        map.emplace(names[i], static_cast<E>(i));
    return map;
}

template <typename E>
std::unordered_map<E, std::string> toName(const std::vector<std::string>& names)
{
    std::unordered_map<E, std::string> map;
    for (size_t i = 0; i < names.size(); ++i)
        map.emplace(static_cast<E>(i), names[i]);
    return map;
}

// Tokens and display names share indices: index 3 is "file" as a token and "Filename" for display.
const std::vector<std::string> kMatchSegmentTokens = {"aov", "delim", "extension", "file", "frame", "channel"};
const std::vector<std::string> kMatchSegmentDisplay = {"AOV", "Delimiter", "Extension", "Filename", "Framenum",
                                                       "Channel"};
} // namespace

// "..." at index 0 is the name of LrNone.
const std::vector<std::string> kAOVTypeNames = {
    "...",         "LrBeauty",  "LrDiffuse",     "LrGlobalIllumination", "LrReflect", "LrRefract",
    "LrSpecular",  "LrSSS",     "LrCaustics",    "LrEmission",           "LrRGBMask", "LrCryptomatte",
    "LrZDepth",    "LrRGBUtil", "LrRAWUtil",     "LrAmbientOcclusion",   "LrDifference",
};
const std::unordered_map<std::string, Enum::AOVType> kAOVTypeByName = byName<Enum::AOVType>(kAOVTypeNames);
const std::unordered_map<Enum::AOVType, std::string> kAOVTypeToName = toName<Enum::AOVType>(kAOVTypeNames);

const std::vector<std::string> kBlendModeNames = {"BlNormal", "BlAdd", "BlMultiply"};
const std::unordered_map<std::string, Enum::BlendMode> kBlendModeByName = byName<Enum::BlendMode>(kBlendModeNames);
const std::unordered_map<Enum::BlendMode, std::string> kBlendModeToName = toName<Enum::BlendMode>(kBlendModeNames);

const std::vector<std::string> kAlphaHandlingNames = {"ignore", "alpha", "mask", "mask-disabled"};
const std::unordered_map<std::string, Enum::AlphaHandling> kAlphaHandlingByName =
    byName<Enum::AlphaHandling>(kAlphaHandlingNames);
const std::unordered_map<Enum::AlphaHandling, std::string> kAlphaHandlingToName =
    toName<Enum::AlphaHandling>(kAlphaHandlingNames);

const std::unordered_map<std::string, Enum::MatchSegment> kMatchSegmentByToken =
    byName<Enum::MatchSegment>(kMatchSegmentTokens);
const std::unordered_map<Enum::MatchSegment, std::string> kMatchSegmentToToken =
    toName<Enum::MatchSegment>(kMatchSegmentTokens);
const std::unordered_map<Enum::MatchSegment, std::string> kMatchSegmentDisplayNames =
    toName<Enum::MatchSegment>(kMatchSegmentDisplay);
