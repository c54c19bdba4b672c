/*
 * Builds the binary string forms written into the file and sizes them up front. Each constructor
 * settles the text and computes the padded byte size, calculateSize returns that stored size, and
 * write emits exactly that many bytes, so section lengths summed beforehand match the output.
 * Signature packs four characters into a 32-bit value, PascalString writes a length byte and text,
 * and UnicodeString converts UTF-8 to UTF-16 through the Utf8 helpers and writes the units
 * big-endian. FixedFloat4 splits a float into an integer part and a scaled fraction.
 */
#include "tavlix/file/StringTypes.h"

#include "tavlix/file/BinaryIO.h"
#include "tavlix/file/Utf8.h"

#include <cstring>
#include <limits>

namespace Tavlix
{

Signature::Signature(const std::string& text)
{
    if (text.size() < 4)
        Logger::getInstance().error("Signature", "Signature cannot get initialized with less than 4 characters, got %s",
                                  text.c_str());
    if (text.size() > 4)
        Logger::getInstance().log(1, "Signature", "Signature struct has a length of 4, the last %i characters of %s will be cut off",
                                  static_cast<int>(text.size() - 4), text.c_str());
    // Only the first four bytes are kept; for "8BIM" the packed value below is 0x3842494D, with
    // the first character in the top byte.
    std::memcpy(m_Chars, text.data(), 4);
    const auto b = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i])); };
    m_Value = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

void Signature::write(File& file) const
{
    WriteBinaryData<uint32_t>(file, m_Value);
}

PascalString::PascalString(std::string text, uint8_t padding)
{
    if (padding == 0)
        padding = 1;
    // This is the largest multiple of padding not above 254, so padding 4 gives 254 - 2 = 252.
    const size_t maximum = 254 - (254 % padding);
    if (text.size() > maximum)
    {
        Logger::getInstance().log(1, "PascalString", "A pascal string can have a maximum length of 254, got %u. Truncating to fit",
                                  static_cast<unsigned>(text.size()));
        text.resize(maximum);
    }
    m_String = std::move(text);
    // The length byte plus the text, rounded up: "a" with padding 4 gives 1 + 1 = 2, rounded to 4.
    size = RoundUpToMultiple(m_String.size() + 1, padding);
}

uint64_t PascalString::calculateSize(std::shared_ptr<FileHeader>) const
{
    return size;
}

void PascalString::write(File& file) const
{
    if (size == 0)
        Logger::getInstance().error("PascalString",
                                  "Size field is 0 which is not allowed since it will always be at least 1, was the PascalString initialized correctly?");
    WriteBinaryData<uint8_t>(file, static_cast<uint8_t>(m_String.size()));
    file.write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(m_String.data()), m_String.size()));
    // Zero bytes fill the gap between the length byte plus text and the rounded size, which is 2
    // bytes for "a" with padding 4.
    WritePaddingBytes(file, size - m_String.size() - 1);
}

UnicodeString::UnicodeString(std::string text, uint8_t padding)
{
    if (padding == 0)
        padding = 1;
    if (!text.empty())
    {
        const auto count = Internal::utf16LengthFromUtf8(text);
        // The code-unit count is checked before converting, so a string whose UTF-16 bytes would
        // pass the 32-bit limit is reported first.
        if (count && 2 * static_cast<uint64_t>(*count) > std::numeric_limits<uint32_t>::max())
            Logger::getInstance().error("UnicodeString",
                                      "UTF16 string would exceed the maximum size allowed for Photoshop Unicode strings, can at most store uint32_t bytes");
        auto converted = count ? Internal::convertUtf8ToUtf16(text) : std::nullopt;
        if (!converted)
            Logger::getInstance().error("UnicodeString", "Invalid UTF8 source string '%s' provided, unable to initialize UnicodeString",
                                      text.c_str());
        m_UTF16String = std::move(*converted);
    }
    m_String = std::move(text);
    // Four bytes of count plus two per code unit, rounded: "a" with padding 4 gives 4 + 2 = 6,
    // rounded to 8, and empty text gives 4 before rounding.
    size = RoundUpToMultiple(4 + 2 * static_cast<uint64_t>(m_UTF16String.size()), padding);
}

uint64_t UnicodeString::calculateSize(std::shared_ptr<FileHeader>) const
{
    return size;
}

void UnicodeString::write(File& file) const
{
    WriteBinaryData<uint32_t>(file, static_cast<uint32_t>(m_UTF16String.size()));
    // A copy is swapped, so the stored units stay in machine order and write can stay const.
    std::vector<char16_t> units = m_UTF16String;
    EndianSwap(std::span<char16_t>(units));
    file.write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(units.data()), units.size() * 2));
    WritePaddingBytes(file, size - 2 * units.size() - 4);
}

FixedFloat4::FixedFloat4(float value)
{
    if (value > 65535.0f)
        Logger::getInstance().error("FixedFloat4", "Input number cannot exceed 65536, got %f", static_cast<double>(value));
    // The integer part comes from truncation: 1.5 gives 1, and its fraction 0.5 * 65535 = 32767.5
    // truncates to 32767.
    m_Integer = static_cast<uint16_t>(static_cast<int64_t>(value));
    m_Fraction = static_cast<uint16_t>(static_cast<int64_t>((value - static_cast<float>(m_Integer)) * 65535.0f));
}

} // namespace Tavlix
