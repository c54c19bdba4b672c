#pragma once

#include "core/preferences/Enums.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One item of a match function: "<token>" or "<opt:token>".
struct MatchToken
{
    Enum::MatchSegment segment = Enum::MatchSegment::AOV;
    bool optional = false;

    bool operator==(const MatchToken&) const = default;
};

// The parsed form of one pattern text such as "<file><opt:delim><opt:aov><delim><extension>".
using MatchFunction = std::vector<MatchToken>;

// The file and channel patterns of one load, with their required items.
struct MatchFunctions
{
    MatchFunctions(MatchFunction fileFunction, MatchFunction channelFunction);

    MatchFunction file;
    MatchFunction channel;
    MatchFunction fileRequired;
    MatchFunction channelRequired;
};

struct MatchSegmentValue
{
    Enum::MatchSegment segment = Enum::MatchSegment::AOV;
    std::string value;

    bool operator==(const MatchSegmentValue&) const = default;
};

// The segments of one name, in the order of the name.
struct MatchResult
{
    std::vector<MatchSegmentValue> segments;
    std::string source;

    // Value of the first segment of that kind; raises (module "Match") when there is none.
    std::string get(Enum::MatchSegment segment) const;
    bool has(Enum::MatchSegment segment) const;
};

// Text form of a parsed pattern.
std::string matchFunctionToString(const MatchFunction& function);

// Raises (module "MatchAOV") when two non-delimiter items follow each other.
void validateMatchFunction(const MatchFunction& function);

// Why the pieces of a name do not fit a match function: their count fits neither the required
// items nor all items, or the piece in the place of a <frame> item is not digits only.
struct NameMisfit
{
    size_t required = 0;
    size_t full = 0;
    size_t pieces = 0;
    // Set when the count fits: the piece that stands where the frame number should.
    std::optional<std::string> frame;

    // "expected 3 or 5 pieces but it has 7", or the piece that is no frame number.
    std::string reason() const;
};

// A frame number is digits, nothing else, after a '-' when it is negative ("-001").
bool isFrameNumber(std::string_view piece);

// Nothing when `pieces` fit: as many as the items of `required` or else of `full`, and a frame
// number wherever they pair with a <frame> item.
std::optional<NameMisfit> findMisfit(const std::vector<std::string>& pieces, const MatchFunction& full,
                                     const MatchFunction& required);

// Cuts `text` at the earliest occurrence of any delimiter (the first listed wins a tie).
// Empty delimiters are skipped: they would never advance the cut.
std::vector<std::string> splitByDelimiters(std::string_view text, const std::vector<std::string>& delimiters,
                                           bool keepDelimiters);

class StringSegmenter
{
public:
    // Splits `name` at the "Delimiters" setting of the process-wide preferences and pairs the pieces
    // with the file (isFile) or channel items of `functions`.
    static MatchResult segment(const MatchFunctions& functions, std::string name, bool isFile);

    // Pairs pieces with the required items when the counts agree, else with all items; raises when
    // neither count agrees or a <frame> item would take a piece that is not a frame number.
    static std::vector<MatchSegmentValue> assignTokens(std::string_view name, const std::vector<std::string>& pieces,
                                                       const MatchFunction& full, const MatchFunction& required);
};
