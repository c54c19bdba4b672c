#pragma once

#include "core/preferences/AOVPreference.h"
#include "core/preferences/MatchFunction.h"
#include "core/preferences/OrderedMap.h"

#include <cstdint>
#include <optional>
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
    // Luminance "Y", with or without an alpha: a grey picture.
    Y = 6,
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

// Nothing when `name`, split at the "Delimiters" setting, fits the file (isFile) or channel
// function of `functions`: as many pieces as it has required items or items, and digits where
// a <frame> item stands.
std::optional<NameMisfit> nameMisfit(const MatchFunctions& functions, std::string_view name, bool isFile);

// Edit distance (insertions, deletions, substitutions; bytes compared exactly).
uint64_t Levenstein(std::string_view a, std::string_view b);

// {distance, index} of the closest candidate; both the largest uint64_t when there is none.
std::pair<uint64_t, uint64_t> FindClosest(const std::vector<std::string>& candidates, std::string_view target);

// What the Match entries of `aovs` make of `name` (exact, else closest, else a long enough
// prefix), without a line; nothing when no entry takes it.
std::optional<AOVKey> findAOVMatch(const AOVsPreference& aovs, std::string_view name);

// What the Match entries make of a name, the line of a name no entry takes left to the caller.
struct AOVMatch
{
    AOVKey key;
    // No entry takes the name: `key` is the type-0 definition, and nothing was said of it yet
    // (unmatchedAOV says it).
    bool untaken = false;
    // And it is the beauty where no other pass of its stack is: preferences kept from before 1.3.0
    // take such a name (Preferences::beautyByName).
    bool beautyByName = false;
};

// Exact match string, else the closest one, else a long enough prefix (each with its line), else
// the type-0 definition, unsaid.
AOVMatch matchAOVEntries(std::string_view name);
// The same, a name no entry takes going to the type-0 definition with its Warning.
AOVKey matchAOV(std::string_view name);
// The type-0 definition for `name`, which no definition takes, with the Warning saying so.
AOVKey unmatchedAOV(std::string_view name);

// The longest match string contained in `fileName`, else the first definition of fallbackType.
AOVKey matchAOVFromFilename(std::string_view fileName, Enum::AOVType fallbackType);
// The same without a line, and nothing where no match string is found.
std::optional<AOVKey> findAOVInFilename(std::string_view fileName);

// The pieces of a channel name besides its pass and its channel (Blender's view layer in
// "ViewLayer.DiffDir.R"), joined by the delimiters between them; empty when there are none.
std::string channelQualifier(const MatchResult& channelMatch);

// Channels grouped into passes by their pass piece. When one pass piece comes with different
// other pieces (two view layers of one file), every group is keyed by the channel name
// without its channel piece ("ViewLayer.DiffDir"), so no two of them merge; a cryptomatte's
// channels form the group of its name, channels without a pass piece the group "BaseAOV".
AOVGroups groupAOVMatches(const std::vector<MatchResult>& channelMatches,
                          const std::vector<CryptomatteChannels>& cryptomattes);

// What the channel piece of a channel name stands for, spelled as detectChannelStructure reads
// it: red, green, blue or luminance ("Y") hold colour; "A", "a" and "alpha" are an alpha.
bool holdsColour(const MatchResult& channelMatch);
bool isAlpha(const MatchResult& channelMatch);

ChannelStructure detectChannelStructure(const std::vector<MatchResult>& channelMatches, const AOVKey& key,
                                        std::string_view fileName);
