/*
 * Turns a "LayerName" pattern into literal texts and segment tokens, and fills those tokens from
 * match results to build a layer name. parse finds the bracketed tokens with tokenizeBrackets and
 * cuts the text at them with splitByDelimiters, so the pieces alternate between literals and
 * tokens. generate and toString then walk the items in order.
 */
#include "core/preferences/LayerNameFormat.h"

#include "core/foundation/Logger.h"

std::vector<std::string> tokenizeBrackets(std::string_view text, bool keepBrackets)
{
    std::vector<std::string> parts;
    size_t position = 0;
    while (true)
    {
        const size_t open = text.find('<', position);
        if (open == std::string_view::npos)
            break;
        // A '<' with no later '>' ends the scan. For example, "a<b>c<d" yields only "<b>".
        const size_t close = text.find('>', open);
        if (close == std::string_view::npos)
            break;
        if (keepBrackets)
            parts.emplace_back(text.substr(open, close - open + 1));
        else
            parts.emplace_back(text.substr(open + 1, close - open - 1));
        // The next search for '<' starts at the '>' just found, so tokens never overlap.
        position = close;
    }
    return parts;
}

LayerNameFormat LayerNameFormat::parse(std::string text)
{
    LayerNameFormat format;
    const auto brackets = tokenizeBrackets(text, true);
    // The tokens serve as the delimiters. For example, "<aov>_<channel>" splits into "", "<aov>",
    // "_", "<channel>", "", and the empty ends are skipped.
    for (auto& piece : splitByDelimiters(text, brackets, true))
    {
        if (piece.empty())
            continue;
        if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>')
        {
            const std::string inner = piece.substr(1, piece.size() - 2);
            const auto found = kMatchSegmentByToken.find(inner);
            if (found == kMatchSegmentByToken.end())
            {
                Logger::getInstance().log(LogLevel::Error, "Preferences",
                                          "Unable to parse LayerName, encountered invalid <> segment: '{}'", inner);
                // An unknown token discards everything parsed so far, and the result is an empty
                // format with no items and no text.
                return {};
            }
            format.items.emplace_back(found->second);
        }
        else
            format.items.emplace_back(std::move(piece));
    }
    format.text = std::move(text);
    return format;
}

std::string LayerNameFormat::generate(const MatchResult& fileMatch, const std::vector<MatchResult>& channelMatches) const
{
    std::string name;
    for (const auto& item : items)
    {
        if (const auto* literal = std::get_if<std::string>(&item))
        {
            name += *literal;
            continue;
        }
        const auto segment = std::get<Enum::MatchSegment>(item);
        if (fileMatch.has(segment))
        {
            name += fileMatch.get(segment);
            continue;
        }
        bool found = false;
        for (const auto& channelMatch : channelMatches)
        {
            if (channelMatch.has(segment))
            {
                name += channelMatch.get(segment);
                found = true;
                break;
            }
        }
        // A missing segment adds nothing, so the literals on either side of it meet directly in
        // the name.
        if (!found)
            Logger::getInstance().log(LogLevel::Warning, "LayerName",
                                      "'{}' Unable to find segment '{}' in channel or filename, leaving this section blank",
                                      fileMatch.source, kMatchSegmentDisplayNames.at(segment));
    }
    return name;
}

std::string LayerNameFormat::toString() const
{
    std::string result;
    for (const auto& item : items)
    {
        if (const auto* literal = std::get_if<std::string>(&item))
            result += *literal;
        else
            result += "<" + kMatchSegmentToToken.at(std::get<Enum::MatchSegment>(item)) + ">";
    }
    return result;
}
