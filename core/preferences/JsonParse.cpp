#include "core/preferences/JsonParse.h"

#include <fmt/format.h>

#include <stdexcept>

namespace
{
bool refuseDeepNesting(int depth, Json::parse_event_t, Json&)
{
    if (depth > kMaxJsonDepth)
        throw std::invalid_argument(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
    return true;
}
} // namespace

Json parseJson(std::istream& stream)
{
    return Json::parse(stream, refuseDeepNesting, true, false);
}

Json parseJson(const std::string& text)
{
    return Json::parse(text, refuseDeepNesting, true, false);
}
