#pragma once

#include "core/preferences/AOVPreference.h"
#include "core/preferences/MatchFunction.h"
#include "core/preferences/OrderedMap.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The channel layout of a pass.
enum class ChannelStructure : int32_t
{
    RGB = 0,
    RGBA = 1,
    Cryptomatte = 2,
    Z = 3,
    XYZ = 4,
    Unknown = 5,
};

// The channels a cryptomatte of the file claims: its rank/coverage channels form the pass
// `name`, its preview channels belong to no pass.
struct CryptomatteChannels
{
    std::string name;
    std::vector<std::string> preview_channels;
    std::vector<std::string> rank_coverage_channels;
};

// Channel matches grouped into passes, groups in the order of their first channel.
using AOVGroups = InsertionOrderedMap<std::string, std::vector<MatchResult>>;

// Edit distance (insertions, deletions, substitutions; bytes compared exactly).
uint64_t Levenstein(std::string_view a, std::string_view b);

// {distance, index} of the closest candidate; both the largest uint64_t when there is none.
std::pair<uint64_t, uint64_t> FindClosest(const std::vector<std::string>& candidates, std::string_view target);

// Exact match string, else the closest one, else a long enough prefix, else the type-0 definition.
AOVKey matchAOV(std::string_view name);

// The longest match string contained in `fileName`, else the first definition of fallbackType.
AOVKey matchAOVFromFilename(std::string_view fileName, Enum::AOVType fallbackType);

AOVGroups groupAOVMatches(const std::vector<MatchResult>& channelMatches,
                          const std::vector<CryptomatteChannels>& cryptomattes);

ChannelStructure detectChannelStructure(const std::vector<MatchResult>& channelMatches, const AOVKey& key,
                                        std::string_view fileName);
