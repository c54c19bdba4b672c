/*
 * Splits names into segments and maps channel names to AOV entries of the process-wide
 * preferences, then groups channels and detects their structure. matchEntries tries an exact Match
 * entry, then the closest one by edit distance, then a prefix. The logging and untaken wrappers
 * are built on that. Channel matches are grouped by pass value, or by pass plus qualifier when one
 * pass name appears with different qualifiers. Channels listed by a cryptomatte go to that
 * cryptomatte's group.
 */
#include "core/preferences/Matching.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Profiler.h"
#include "core/preferences/Preferences.h"

#include <algorithm>
#include <limits>
#include <numeric>

MatchResult StringSegmenter::segment(const MatchFunctions& functions, std::string name, bool isFile)
{
    PROFILE_SCOPE("StringSegmenter::segment");
    // The delimiters are copied from the preferences on each call, so later edits to the setting
    // affect only later calls.
    const std::vector<std::string> delimiters = Preferences::getInstance().settings.Delimiters;
    const auto pieces = splitByDelimiters(name, delimiters, true);
    const MatchFunction& full = isFile ? functions.file : functions.channel;
    const MatchFunction& required = isFile ? functions.fileRequired : functions.channelRequired;
    auto pairs = assignTokens(name, pieces, full, required);
    // The pairs are built before the name is moved into the result's source.
    return MatchResult{std::move(pairs), std::move(name)};
}

std::optional<NameMisfit> nameMisfit(const MatchFunctions& functions, std::string_view name, bool isFile)
{
    const std::vector<std::string>& delimiters = Preferences::getInstance().settings.Delimiters;
    const auto pieces = splitByDelimiters(name, delimiters, true);
    if (isFile)
        return findMisfit(pieces, functions.file, functions.fileRequired);
    return findMisfit(pieces, functions.channel, functions.channelRequired);
}

uint64_t Levenstein(std::string_view a, std::string_view b)
{
    // One row of the (|a|+1) x (|b|+1) table at a time.
    std::vector<uint64_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), uint64_t{0});
    for (size_t i = 1; i <= a.size(); ++i)
    {
        // row[j] still holds the previous row's value here. diagonal carries the previous row's
        // value at j-1, so one row of storage is enough.
        uint64_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
        {
            const uint64_t above = row[j];
            const uint64_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
            diagonal = above;
        }
    }
    // For example, "kitten" and "sitting" give 3: two substitutions and one insertion.
    return row[b.size()];
}

std::pair<uint64_t, uint64_t> FindClosest(const std::vector<std::string>& candidates, std::string_view target)
{
    PROFILE_SCOPE("FindClosest");
    constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
    std::pair<uint64_t, uint64_t> best{kNone, kNone};
    for (size_t i = 0; i < candidates.size(); ++i)
    {
        const uint64_t distance = Levenstein(candidates[i], target);
        // A strict comparison keeps the earlier candidate on a tie. An empty list returns the
        // maximum value for both the distance and the index.
        if (distance < best.first)
            best = {distance, i};
    }
    return best;
}

namespace
{
enum class EntryMatch
{
    Exact,
    Closest,
    Prefix,
};

// What the definitions' Match entries make of `name`: an exact entry, else the closest one when
// close enough, else a long enough prefix. Logs nothing.
std::optional<std::pair<AOVKey, EntryMatch>> matchEntries(const AOVsPreference& aovs, std::string_view name)
{
    if (const auto exact = aovs.findExact(name))
        return std::pair{*exact, EntryMatch::Exact};

    const uint64_t n = name.size();
    uint64_t bestDistance = std::numeric_limits<uint64_t>::max();
    const AOVsPreference::value_type* closest = nullptr;
    for (const auto& entry : aovs)
    {
        // Entries with no Match strings take no part in the closest or prefix search.
        if (entry.second.Match.empty())
            continue;
        const uint64_t distance = FindClosest(entry.second.Match, name).first;
        if (distance < bestDistance)
        {
            bestDistance = distance;
            closest = &entry;
        }
    }
    // The distance must be below a third of the name length, using integer division. A
    // 14-character name accepts at most 3 edits, and names shorter than 3 characters never take
    // this path.
    if (closest && bestDistance < n / 3)
        return std::pair{AOVKey{closest->second.Type, closest->first}, EntryMatch::Closest};

    // This takes the first Match string in iteration order, not the longest. For example,
    // "diffuse" (distance 9 from "diffuse_indirect", above the limit of 5) still matches
    // "diffuse_indirect" as a prefix.
    for (const auto& [aovName, preference] : aovs)
        for (const auto& match : preference.Match)
            if (match.size() >= 5 && match.size() <= n && name.substr(0, match.size()) == match)
                return std::pair{AOVKey{preference.Type, aovName}, EntryMatch::Prefix};
    return std::nullopt;
}
} // namespace

std::optional<AOVKey> findAOVMatch(const AOVsPreference& aovs, std::string_view name)
{
    if (const auto found = matchEntries(aovs, name))
        return found->first;
    return std::nullopt;
}

AOVMatch matchAOVEntries(std::string_view name)
{
    PROFILE_SCOPE("matchAOV");
    auto& logger = Logger::getInstance();
    const Preferences& preferences = Preferences::getInstance();
    const AOVsPreference& aovs = preferences.aovs;

    if (const auto found = matchEntries(aovs, name))
    {
        const auto& [key, how] = *found;
        switch (how)
        {
        case EntryMatch::Exact:
            logger.log(LogLevel::Debug, "Match", "Found an exact match for the aov '{}' which is '{}'", name,
                       kAOVTypeToName.at(key.type));
            break;
        case EntryMatch::Closest:
            logger.log(LogLevel::Info, "Match",
                       "Unable to find an exact match for AOV '{}' but found the closest match '{}'", name,
                       kAOVTypeToName.at(key.type));
            break;
        case EntryMatch::Prefix:
            logger.log(LogLevel::Info, "Match",
                       "Unable to find an exact match for AOV '{}' but matched it to '{}' with aov '{}' as their "
                       "prefixes matched",
                       name, key.AOVName, kAOVTypeToName.at(key.type));
            break;
        }
        return {key};
    }
    // With no match, the key is the None entry, marked untaken. The last field records whether
    // beautyByName recognises the name.
    return {aovs.keyOf(Enum::AOVType::LrNone), true, preferences.beautyByName(name).has_value()};
}

AOVKey matchAOV(std::string_view name)
{
    const AOVMatch match = matchAOVEntries(name);
    // When untaken, unmatchedAOV logs the warning and looks up the None key again.
    return match.untaken ? unmatchedAOV(name) : match.key;
}

AOVKey unmatchedAOV(std::string_view name)
{
    Logger::getInstance().log(LogLevel::Warning, "Match", "Unable to find a match for AOV '{}', assigning 'None' to it",
                              name);
    return Preferences::getInstance().aovs.keyOf(Enum::AOVType::LrNone);
}

std::optional<AOVKey> findAOVInFilename(std::string_view fileName)
{
    const AOVsPreference& aovs = Preferences::getInstance().aovs;
    size_t bestLength = 0;
    std::optional<Enum::AOVType> bestType;
    for (const auto& [aovName, preference] : aovs)
    {
        for (const auto& match : preference.Match)
        {
            if (match.empty() || fileName.find(match) == std::string_view::npos)
                continue;
            // The longest contained Match string wins, and the first found wins a tie. For
            // example, "beauty_diffuse_direct.exr" prefers "diffuse_direct" over "diffuse".
            if (!bestType || match.size() > bestLength)
            {
                bestLength = match.size();
                bestType = preference.Type;
            }
        }
    }
    if (!bestType)
        return std::nullopt;
    // The returned name comes from nameOf for the winning type, not from the entry the match
    // string came from.
    return AOVKey{*bestType, aovs.nameOf(*bestType)};
}

AOVKey matchAOVFromFilename(std::string_view fileName, Enum::AOVType fallbackType)
{
    PROFILE_SCOPE("matchAOVFromFilename");
    auto& logger = Logger::getInstance();
    if (const std::optional<AOVKey> found = findAOVInFilename(fileName))
    {
        logger.log(LogLevel::Info, "Match", "Unable to find an exact match for AOV '{}' but found the closest match '{}'",
                   fileName, kAOVTypeToName.at(found->type));
        return *found;
    }
    logger.log(LogLevel::Warning, "Match", "Unable to find a match for AOV '{}', assigning '{}' to it", fileName,
               kAOVTypeToName.at(fallbackType));
    return AOVKey{fallbackType, Preferences::getInstance().aovs.nameOf(fallbackType)};
}

namespace
{
// The segment values of a channel name without the excluded kinds, with the delimiters that
// separated them (leading, trailing and doubled delimiters dropped).
std::string joinedPieces(const MatchResult& match, std::initializer_list<Enum::MatchSegment> excluded)
{
    std::string text;
    std::string pendingDelimiter;
    for (const auto& piece : match.segments)
    {
        if (std::find(excluded.begin(), excluded.end(), piece.segment) != excluded.end())
            continue;
        if (piece.segment == Enum::MatchSegment::Delim)
        {
            // Only the first delimiter after some text is remembered, and it is written only
            // before a following piece. For example, aov "diffuse", "_", another piece "key", ".",
            // channel "R" gives "key" when the aov and channel are excluded, and "diffuse_key"
            // when only the channel is excluded.
            if (!text.empty() && pendingDelimiter.empty())
                pendingDelimiter = piece.value;
            continue;
        }
        text += pendingDelimiter + piece.value;
        pendingDelimiter.clear();
    }
    return text;
}

bool isSpecialChannel(const MatchResult& match)
{
    // These are the same two cases that groupAOVMatches sends to the "Z" and "BaseAOV" groups.
    return match.source == "Z" || !match.has(Enum::MatchSegment::AOV);
}

bool claimedByCryptomatte(const MatchResult& match, const std::vector<CryptomatteChannels>& cryptomattes)
{
    for (const auto& cryptomatte : cryptomattes)
        for (const auto* list : {&cryptomatte.rank_coverage_channels, &cryptomatte.preview_channels})
            if (std::find(list->begin(), list->end(), match.source) != list->end())
                return true;
    return false;
}

// Whether some pass piece comes with two different qualifiers.
bool passesShareTheirNames(const std::vector<MatchResult>& channelMatches,
                           const std::vector<CryptomatteChannels>& cryptomattes)
{
    std::vector<std::pair<std::string, std::string>> seen; // pass piece, qualifier
    for (const auto& match : channelMatches)
    {
        // Channels that go to special or cryptomatte groups are skipped, so they never force
        // qualified grouping. It is also why the get below always finds an aov.
        if (isSpecialChannel(match) || claimedByCryptomatte(match, cryptomattes))
            continue;
        const std::string pass = match.get(Enum::MatchSegment::AOV);
        const std::string qualifier = channelQualifier(match);
        // Only the first qualifier seen for a pass is stored. For example, "diffuse" once with ""
        // and once with "key" returns true.
        const auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& entry) { return entry.first == pass; });
        if (it == seen.end())
            seen.emplace_back(pass, qualifier);
        else if (it->second != qualifier)
            return true;
    }
    return false;
}
} // namespace

std::string channelQualifier(const MatchResult& channelMatch)
{
    return joinedPieces(channelMatch, {Enum::MatchSegment::AOV, Enum::MatchSegment::Channel});
}

AOVGroups groupAOVMatches(const std::vector<MatchResult>& channelMatches,
                          const std::vector<CryptomatteChannels>& cryptomattes)
{
    PROFILE_SCOPE("groupAOVMatches");
    // This is decided once for all channels, so either every ordinary channel is keyed with its
    // qualifier or none is.
    const bool qualified = passesShareTheirNames(channelMatches, cryptomattes);
    AOVGroups groups;
    for (const auto& match : channelMatches)
    {
        if (match.source == "Z")
        {
            groups["Z"].push_back(match);
            continue;
        }
        if (!match.has(Enum::MatchSegment::AOV))
        {
            groups["BaseAOV"].push_back(match);
            continue;
        }
        bool claimed = false;
        for (const auto& cryptomatte : cryptomattes)
        {
            // A channel listed by several cryptomattes joins each of their groups.
            for (const auto& channel : cryptomatte.rank_coverage_channels)
            {
                if (channel == match.source)
                {
                    groups[cryptomatte.name].push_back(match);
                    claimed = true;
                }
            }
            for (const auto& channel : cryptomatte.preview_channels)
                if (channel == match.source)
                    claimed = true; // a preview channel belongs to no group
        }
        if (claimed)
            continue;
        // Without a collision, "diffuse.R" and "diffuse.G" both go to "diffuse". With one, the key
        // keeps the qualifier, as in "diffuse_key".
        if (qualified)
            groups[joinedPieces(match, {Enum::MatchSegment::Channel})].push_back(match);
        else
            groups[match.get(Enum::MatchSegment::AOV)].push_back(match);
    }
    return groups;
}

namespace
{
bool channelIsOneOf(const MatchResult& channelMatch, std::initializer_list<std::string_view> names)
{
    // Checking first avoids the error that get logs for a missing channel segment.
    if (!channelMatch.has(Enum::MatchSegment::Channel))
        return false;
    const std::string channel = channelMatch.get(Enum::MatchSegment::Channel);
    return std::find(names.begin(), names.end(), channel) != names.end();
}
} // namespace

bool holdsColour(const MatchResult& channelMatch)
{
    // The match is exact and case-sensitive, and "Y" counts here while "y" does not.
    return channelIsOneOf(channelMatch, {"R", "r", "red", "G", "g", "green", "B", "b", "blue", "Y"});
}

bool isAlpha(const MatchResult& channelMatch)
{
    return channelIsOneOf(channelMatch, {"A", "a", "alpha"});
}

ChannelStructure detectChannelStructure(const std::vector<MatchResult>& channelMatches, const AOVKey& key,
                                        std::string_view fileName)
{
    // A cryptomatte type is classified without looking at its channels.
    if (key.type == Enum::AOVType::LrCryptomatte)
        return ChannelStructure::Cryptomatte;

    bool r = false, g = false, b = false, a = false, x = false, y = false, z = false;
    for (const auto& match : channelMatches)
    {
        // A match without a channel segment logs an error and yields an empty string, which sets
        // no flag.
        const std::string channel = match.get(Enum::MatchSegment::Channel);
        if (channel == "R" || channel == "r" || channel == "red")
            r = true;
        else if (channel == "G" || channel == "g" || channel == "green")
            g = true;
        else if (channel == "B" || channel == "b" || channel == "blue")
            b = true;
        else if (channel == "A" || channel == "a" || channel == "alpha")
            a = true;
        else if (channel == "X" || channel == "x")
            x = true;
        else if (channel == "Y" || channel == "y")
            y = true;
        else if (channel == "Z" || channel == "z")
            z = true;
    }
    // The checks run in this order. R, G, B with A gives RGBA. A Z without X and Y gives Z even
    // when colour channels are present. Y alone needs no X, Z, R, G or B. X and Y alone fall
    // through to Unknown.
    if (r && g && b && !a)
        return ChannelStructure::RGB;
    if (r && g && b && a)
        return ChannelStructure::RGBA;
    if (z && !x && !y)
        return ChannelStructure::Z;
    if (x && y && z)
        return ChannelStructure::XYZ;
    if (y && !x && !z && !r && !g && !b)
        return ChannelStructure::Y;
    // Any other mix, such as R and G alone, is logged as a warning and returned as Unknown.
    Logger::getInstance().log(LogLevel::Warning, "Match", "Unable to detect channel structure of aov '{}' in file '{}'",
                              kAOVTypeToName.at(key.type), fileName);
    return ChannelStructure::Unknown;
}
