/*
 * Rewrites control bytes as visible escapes so that a text fits on one log line.
 */
#include "shared/EscapedText.h"

#include <fmt/format.h>

std::string escapeControlCharacters(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text)
    {
        // Read as unsigned so that bytes from 0x80 up, as in UTF-8, pass through unchanged, while
        // DEL (0x7f) is escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else if (c == '\t')
            escaped += "\\t";
        else if (byte < 0x20 || byte == 0x7f)
            escaped += fmt::format("\\x{:02x}", byte);
        else
            escaped += c;
    }
    return escaped;
}
