/*
 * Decodes UTF-8 one code point at a time through decodeOne. The length counter and the converter
 * both use it, so they accept and reject exactly the same input, and replaceInvalidUtf8 uses it to
 * keep valid sequences and swap each bad byte for a replacement character.
 */
#include "tavlix/file/Utf8.h"

namespace Tavlix::Internal
{

namespace
{
// Decodes the code point starting at text[pos]; advances pos. False on any malformed sequence.
bool decodeOne(std::string_view text, size_t& pos, char32_t& out)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80)
    {
        out = lead;
        pos += 1;
        return true;
    }
    // The lead byte's high bits give the sequence length, and its payload bits seed the code
    // point.
    size_t length = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0)
    {
        length = 2;
        out = lead & 0x1F;
        minimum = 0x80;
    }
    else if ((lead & 0xF0) == 0xE0)
    {
        length = 3;
        out = lead & 0x0F;
        minimum = 0x800;
    }
    else if ((lead & 0xF8) == 0xF0)
    {
        length = 4;
        out = lead & 0x07;
        minimum = 0x10000;
    }
    else
        return false; // continuation byte or 0xF8..0xFF as lead
    // A sequence cut off by the end of the text fails instead of reading past it.
    if (pos + length > text.size())
        return false;
    for (size_t i = 1; i < length; ++i)
    {
        const unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80)
            return false;
        out = (out << 6) | (c & 0x3F);
    }
    // Rejects overlong forms, such as C0 80 decoding to 0, which is below the 0x80 minimum, as
    // well as surrogates and values beyond U+10FFFF.
    if (out < minimum || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF))
        return false;
    pos += length;
    return true;
}
} // namespace

std::optional<size_t> utf16LengthFromUtf8(std::string_view text)
{
    size_t count = 0;
    size_t pos = 0;
    char32_t cp = 0;
    while (pos < text.size())
    {
        if (!decodeOne(text, pos, cp))
            return std::nullopt;
        // Code points from U+10000 up need a surrogate pair.
        count += cp >= 0x10000 ? 2 : 1;
    }
    return count;
}

std::optional<std::vector<char16_t>> convertUtf8ToUtf16(std::string_view text)
{
    std::vector<char16_t> result;
    result.reserve(text.size());
    size_t pos = 0;
    char32_t cp = 0;
    while (pos < text.size())
    {
        if (!decodeOne(text, pos, cp))
            return std::nullopt;
        if (cp >= 0x10000)
        {
            // U+1F600 becomes 0xF600 here, which gives the pair D83D DE00.
            cp -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
        else
            result.push_back(static_cast<char16_t>(cp));
    }
    return result;
}

} // namespace Tavlix::Internal

namespace Tavlix
{

std::string replaceInvalidUtf8(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    size_t pos = 0;
    char32_t cp = 0;
    while (pos < text.size())
    {
        const size_t start = pos;
        if (Internal::decodeOne(text, pos, cp))
            result.append(text.substr(start, pos - start));
        else
        {
            result.append("\xEF\xBF\xBD");
            // decodeOne advances pos only on success, so pos is moved past a single bad byte and
            // decoding resumes at the next one.
            pos = start + 1;
        }
    }
    return result;
}

} // namespace Tavlix
