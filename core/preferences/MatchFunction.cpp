/*
 * Parses pattern texts into lists of segment tokens, prints them back, and uses them to split
 * names and pair the pieces with segments. A name is cut with splitByDelimiters, keeping the
 * delimiters as pieces. The pieces must number as many as the required items or as all items, so
 * each delimiter piece lines up with a <delim> item. findMisfit decides whether they fit, and
 * assignTokens pairs them by position into MatchSegmentValue lists that MatchResult searches.
 */
#include "core/preferences/MatchFunction.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Profiler.h"
#include "core/preferences/SettingsPreference.h"

#include <algorithm>
#include <limits>

MatchFunction SettingsPreference::parseMatchFunction(std::string text)
{
    PROFILE_SCOPE("SettingsPreference::parseMatchFunction");
    auto& logger = Logger::getInstance();
    ::MatchFunction result;
    // This starts true so the first item needs no delimiter before it. Optional delimiters also
    // count as separators.
    bool afterDelimiter = true;
    bool requiredSeen = false;

    size_t p = 0;
    while (p < text.size())
    {
        if (text[p] == '<')
        {
            const size_t close = text.find('>', p + 1);
            if (close == std::string::npos)
            {
                // An unclosed "<" is stepped over; what follows fails as an unexpected character.
                ++p;
                continue;
            }
            std::string inner = text.substr(p + 1, close - p - 1);
            bool optional = false;
            // A token spelled "<opt:aov>" becomes the aov segment marked optional.
            if (inner.size() > 3 && inner.starts_with("opt:"))
            {
                inner.erase(0, 4);
                optional = true;
            }
            const auto found = kMatchSegmentByToken.find(inner);
            if (found == kMatchSegmentByToken.end())
            {
                logger.log(LogLevel::Error, "Preferences", "Unrecognized segment '{}' at position {}", inner, p);
                return {};
            }
            const Enum::MatchSegment segment = found->second;
            if (!optional)
                requiredSeen = true;
            const bool isDelimiter = segment == Enum::MatchSegment::Delim;
            // "<aov><channel>" fails here, while "<aov><delim><channel>" passes.
            if (!afterDelimiter && !isDelimiter)
            {
                logger.log(LogLevel::Error, "Preferences",
                           "Error parsing segment, each item must be separated by a delimiter. Input: {}", text);
                return {};
            }
            afterDelimiter = isDelimiter;
            result.push_back(MatchToken{segment, optional});
            p = close + 1;
            continue;
        }
        // Only bracketed tokens are allowed, so any character outside brackets rejects the whole
        // pattern.
        logger.log(LogLevel::Error, "Preferences", "Unexpected character '{}' at position {}. Input: {}", text[p], p,
                   text);
        return {};
    }
    // A pattern made only of optional items is rejected, because it would give an empty required
    // list.
    if (!requiredSeen)
    {
        logger.log(LogLevel::Error, "Preferences", "At least one non-optional item must be specified. Input: {}", text);
        return {};
    }
    return result;
}

std::string matchFunctionToString(const MatchFunction& function)
{
    std::string text;
    for (const auto& token : function)
    {
        // This is the inverse of parseMatchFunction, restoring the "opt:" prefix for optional
        // items.
        text += token.optional ? "<opt:" : "<";
        text += kMatchSegmentToToken.at(token.segment);
        text += ">";
    }
    return text;
}

void validateMatchFunction(const MatchFunction& function)
{
    bool afterDelimiter = true;
    for (const auto& token : function)
    {
        if (token.segment == Enum::MatchSegment::Delim)
        {
            afterDelimiter = true;
            continue;
        }
        // This applies the same adjacency rule as the parser, but it only logs and checks every
        // pair instead of stopping.
        if (!afterDelimiter)
            Logger::getInstance().log(LogLevel::Error, "MatchAOV",
                                      "Encountered invalid match format, expected a delimiter between every element");
        afterDelimiter = false;
    }
}

namespace
{
MatchFunction requiredItems(const MatchFunction& function)
{
    MatchFunction required;
    for (const auto& token : function)
        if (!token.optional)
            required.push_back(token);
    return required;
}
} // namespace

MatchFunctions::MatchFunctions(MatchFunction fileFunction, MatchFunction channelFunction)
    : file(std::move(fileFunction)), channel(std::move(channelFunction))
{
    validateMatchFunction(file);
    validateMatchFunction(channel);
    fileRequired = requiredItems(file);
    channelRequired = requiredItems(channel);
}

std::vector<std::string> splitByDelimiters(std::string_view text, const std::vector<std::string>& delimiters,
                                           bool keepDelimiters)
{
    std::vector<std::string> pieces;
    // Empty text gives no pieces, not a single empty piece.
    if (text.empty())
        return pieces;

    size_t cursor = 0;
    while (true)
    {
        size_t best = std::string_view::npos;
        const std::string* winner = nullptr;
        for (const auto& delimiter : delimiters)
        {
            if (delimiter.empty())
                continue; // would be found at the cursor forever
            const size_t at = text.find(delimiter, cursor);
            if (at < best)
            {
                best = at;
                winner = &delimiter;
            }
        }
        if (!winner)
            break;
        // For example, "beauty.0001.exr" with "." kept gives "beauty", ".", "0001", ".", "exr". A
        // delimiter at the start yields an empty first piece.
        pieces.emplace_back(text.substr(cursor, best - cursor));
        if (keepDelimiters)
            pieces.push_back(*winner);
        cursor = best + winner->size();
    }
    // The text after the last delimiter is always added, even when it is empty, so n cuts give n+1
    // text pieces.
    pieces.emplace_back(text.substr(cursor));
    return pieces;
}

bool isFrameNumber(std::string_view piece)
{
    if (piece.starts_with('-'))
        piece.remove_prefix(1); // a frame before the first (pre-roll)
    // A lone "-" is empty after the prefix is dropped and is therefore not a frame number; "12a"
    // also fails.
    return !piece.empty() &&
           std::all_of(piece.begin(), piece.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

std::string NameMisfit::reason() const
{
    if (frame)
        return fmt::format("the piece '{}' in the place of <frame> is not a frame number (digits)", *frame);
    return fmt::format("expected {} or {} pieces but it has {}", required, full, pieces);
}

namespace
{
// The items the pieces pair with; none when neither count agrees.
const MatchFunction* itemsFor(size_t pieces, const MatchFunction& full, const MatchFunction& required)
{
    // The required list is tried first. When no item is optional, both lists have the same length
    // and hold the same items.
    if (pieces == required.size())
        return &required;
    if (pieces == full.size())
        return &full;
    return nullptr;
}
} // namespace

std::optional<NameMisfit> findMisfit(const std::vector<std::string>& pieces, const MatchFunction& full,
                                     const MatchFunction& required)
{
    NameMisfit misfit{required.size(), full.size(), pieces.size(), std::nullopt};
    const MatchFunction* items = itemsFor(pieces.size(), full, required);
    // With the five-item pattern above, a three-piece name like "beauty.exr" pairs with the
    // required list, a five-piece name pairs with all items, and seven pieces misfit.
    if (!items)
        return misfit;
    // Without this a pass name would be taken for the frame of an unframed name, and the name would fit.
    for (size_t i = 0; i < pieces.size(); ++i)
        if ((*items)[i].segment == Enum::MatchSegment::Frame && !isFrameNumber(pieces[i]))
        {
            misfit.frame = pieces[i];
            return misfit;
        }
    return std::nullopt;
}

std::vector<MatchSegmentValue> StringSegmenter::assignTokens(std::string_view name,
                                                             const std::vector<std::string>& pieces,
                                                             const MatchFunction& full, const MatchFunction& required)
{
    if (const auto misfit = findMisfit(pieces, full, required))
    {
        if (misfit->frame)
            Logger::getInstance().log(LogLevel::Error, "Match", "Unable to match '{}' to format: {}", name,
                                      misfit->reason());
        else
            Logger::getInstance().log(LogLevel::Error, "Match",
                                      "Unable to match '{}' to format as it didnt match the optional or non-optional "
                                      "length. Expected {} or {} but instead got {}.",
                                      name, required.size(), full.size(), pieces.size());
        return {};
    }
    // The pointer is non-null here, because findMisfit returns nothing only when a list with the
    // pieces' count was found.
    const MatchFunction& items = *itemsFor(pieces.size(), full, required);

    std::vector<MatchSegmentValue> pairs;
    pairs.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i)
        pairs.push_back(MatchSegmentValue{items[i].segment, pieces[i]});
    return pairs;
}

std::string MatchResult::get(Enum::MatchSegment segment) const
{
    for (const auto& pair : segments)
        if (pair.segment == segment)
            return pair.value;
    // A missing segment yields an empty string after the error is logged.
    Logger::getInstance().log(LogLevel::Error, "Match", "Unable to retrieve the '{}' component from string '{}'",
                              kMatchSegmentDisplayNames.at(segment), source);
    return {};
}

bool MatchResult::has(Enum::MatchSegment segment) const
{
    for (const auto& pair : segments)
        if (pair.segment == segment)
            return true;
    return false;
}
