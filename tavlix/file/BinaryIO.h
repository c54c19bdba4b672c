#pragma once

#include "tavlix/file/File.h"
#include "tavlix/model/Enum.h"
#include "tavlix/model/Logger.h"
#include "tavlix/model/Profiler.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

namespace Tavlix
{

// Reverses the bytes of one value (integers, floats and doubles alike).
template <typename T>
T byteSwapped(T value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::array<uint8_t, sizeof(T)> bytes;
    std::memcpy(bytes.data(), &value, sizeof(T));
    for (size_t i = 0; i < sizeof(T) / 2; ++i)
        std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

// Converts every element in place from machine order to big-endian.
template <typename T>
void EndianSwap(std::span<T> data)
{
    static_assert(std::endian::native == std::endian::little, "the writer assumes a little-endian machine");
    if constexpr (sizeof(T) == 1)
        return;
    else
    {
        Tavlix::ProfileScope scope("__FUNCTION__");
        // Through memcpy on the integer representation: no aliasing, and the loop vectorises.
        using U = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
        T* elements = data.data();
        const size_t count = data.size();
        for (size_t i = 0; i < count; ++i)
        {
            U value;
            std::memcpy(&value, elements + i, sizeof(U));
            if constexpr (sizeof(T) == 2)
                value = __builtin_bswap16(value);
            else if constexpr (sizeof(T) == 4)
                value = __builtin_bswap32(value);
            else
                value = __builtin_bswap64(value);
            std::memcpy(elements + i, &value, sizeof(U));
        }
    }
}

// Writes one fixed-width value most significant byte first.
template <typename T>
void WriteBinaryData(File& file, T value)
{
    static_assert(std::is_arithmetic_v<T>);
    const T swapped = sizeof(T) == 1 ? value : byteSwapped(value);
    std::array<uint8_t, sizeof(T)> bytes;
    std::memcpy(bytes.data(), &swapped, sizeof(T));
    file.write(bytes);
}

// The widths that a PSB widens, decided here only: section lengths (and the channel
// lengths of layer records) take 4 bytes in a PSD and 8 in a PSB; RLE row counts 2 and 4.
constexpr uint64_t LengthFieldSize(Version version)
{
    return version == Version::Psb ? 8u : 4u;
}
constexpr uint64_t RleCountSize(Version version)
{
    return version == Version::Psb ? 4u : 2u;
}

// Stores the low `width` bytes of value at out, most significant first.
inline void StoreBigEndian(uint8_t* out, uint64_t value, uint64_t width)
{
    for (uint64_t i = 0; i < width; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

// A length that PSB widens: TPsd bytes in a PSD, TPsb bytes in a PSB.
template <typename TPsd, typename TPsb, typename TVersion>
void WriteBinaryDataVariadic(File& file, uint64_t value, TVersion version)
{
    if (version == TVersion::Psd)
    {
        if (value > std::numeric_limits<TPsd>::max())
            Logger::getInstance().error("WriteBinaryDataVariadic",
                                      "Value of data exceeds the numeric limits of the max value for type TPsd");
        WriteBinaryData<TPsd>(file, static_cast<TPsd>(value));
    }
    else
        WriteBinaryData<TPsb>(file, static_cast<TPsb>(value));
}

void WritePaddingBytes(File& file, uint64_t count);

// A section length written as zero up front and patched once its block is written:
// the block is padded to a multiple of `alignment` and the field gets the bytes that
// follow it, padding included.
class PatchedLength
{
public:
    PatchedLength(File& file, Version version);
    void finish(File& file, uint64_t alignment);

private:
    uint64_t m_FieldOffset;
    Version m_Version;
};

// Rounds up to a multiple of `multiple` (a power of two or any positive number).
constexpr uint64_t RoundUpToMultiple(uint64_t value, uint64_t multiple)
{
    return multiple == 0 ? value : ((value + multiple - 1) / multiple) * multiple;
}

} // namespace Tavlix
