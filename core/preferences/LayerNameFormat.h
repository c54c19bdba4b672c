#pragma once

#include "core/preferences/Enums.h"
#include "core/preferences/MatchFunction.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The bracketed parts of `text`, with or without their brackets.
std::vector<std::string> tokenizeBrackets(std::string_view text, bool keepBrackets);

// The parsed "LayerName" setting: literal texts mixed with segment tokens.
struct LayerNameFormat
{
    using Item = std::variant<std::string, Enum::MatchSegment>;

    std::vector<Item> items;
    std::string text;

    // Raises (module "Preferences") on an unknown token.
    static LayerNameFormat parse(std::string text);

    // Builds a layer name; a segment's value comes from the file name first, else from the first
    // channel match that has it, else it is left blank with a warning.
    std::string generate(const MatchResult& fileMatch, const std::vector<MatchResult>& channelMatches) const;

    std::string toString() const;
};
