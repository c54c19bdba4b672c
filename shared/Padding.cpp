/*
 * Builds the blank-padded columns that both loggers share.
 */
#include "shared/Padding.h"

#include <cstdint>
#include <utility>

std::string padRight(std::string text, int width)
{
    const int length = static_cast<int>(static_cast<int32_t>(text.size()));
    if (width > length)
        text.append(static_cast<size_t>(width - length), ' ');
    return text;
}

std::string moduleColumn(std::string_view module)
{
    std::string tag = "[";
    tag.append(module);
    tag += "] ";
    // The width of 15 counts the brackets and the trailing blank: "[io] " (5 characters) gets 10
    // more blanks, and a longer tag keeps only its own blank.
    return padRight(std::move(tag), 15);
}
