#pragma once

#include "tavlix/file/File.h"
#include "tavlix/file/FileSection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tavlix
{

// A four-character code, the first character in the most significant byte.
struct Signature
{
    uint32_t m_Value = 0;
    char m_Chars[4] = {0, 0, 0, 0};

    Signature() = default;
    explicit Signature(const std::string& text);
    void write(File& file) const;
    std::string str() const { return std::string(m_Chars, 4); }
};

// Length byte, up to 254 bytes of text, zero padding to a multiple of `padding`.
struct PascalString : FileSection
{
    PascalString() = default;
    PascalString(std::string text, uint8_t padding);

    uint64_t calculateSize(std::shared_ptr<FileHeader> header = nullptr) const override;
    std::string getString() const { return m_String; }
    void write(File& file) const;

private:
    std::string m_String;
};

// Count of UTF-16 code units (32-bit), the units big-endian, zero padding.
struct UnicodeString : FileSection
{
    UnicodeString() = default;
    UnicodeString(std::string text, uint8_t padding);

    uint64_t calculateSize(std::shared_ptr<FileHeader> header = nullptr) const override;
    const std::string& getString() const { return m_String; }
    void write(File& file) const;

private:
    std::string m_String;
    std::vector<char16_t> m_UTF16String;
};

// 16.16 fixed point; the fraction is scaled by 65535.
struct FixedFloat4
{
    uint16_t m_Integer = 0;
    uint16_t m_Fraction = 0;

    FixedFloat4() = default;
    explicit FixedFloat4(float value);
};

} // namespace Tavlix
