#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tavlix::Internal
{

// Number of UTF-16 code units that a valid UTF-8 text converts to; none when the
// text is not valid UTF-8 (overlong forms, surrogates, values above U+10FFFF,
// stray or missing continuation bytes).
std::optional<size_t> utf16LengthFromUtf8(std::string_view text);

// Validating UTF-8 to UTF-16 conversion (code units in machine order); none on invalid input.
std::optional<std::vector<char16_t>> convertUtf8ToUtf16(std::string_view text);

} // namespace Tavlix::Internal

namespace Tavlix
{

// The text with every byte that does not belong to a valid UTF-8 sequence replaced by
// U+FFFD, for names that are shown and written as text.
std::string replaceInvalidUtf8(std::string_view text);

} // namespace Tavlix
