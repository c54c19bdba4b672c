/*
 * Maps a channel's number in the file to its role for the Grayscale, RGB and CMYK colour modes,
 * checks whether a role belongs to a mode, and hashes channel keys. Each per-mode mapper first
 * tries the mode-independent mask numbers -1 to -3, then its own colour numbers, and gives Custom
 * for the rest, always keeping the original index; indexToChannelID picks the mapper by mode.
 */
#include "tavlix/model/ChannelID.h"

#include "tavlix/model/Logger.h"

#include <algorithm>
#include <array>
#include <optional>

namespace Tavlix
{
uint64_t hashChannelKey(const ChannelKey& key)
{
    // Widening through int32_t sign-extends, so index -2 becomes 0xFFFFFFFE and is hashed as the
    // bytes FE, FF, FF, FF in that order. Only the index is hashed, so keys differing only in id
    // share a hash and equality tells them apart.
    const uint32_t index = static_cast<uint32_t>(static_cast<int32_t>(key.index));
    uint64_t hash = 14695981039346656037ull;
    for (int i = 0; i < 4; ++i)
    {
        hash ^= (index >> (8 * i)) & 0xFFu;
        hash *= 1099511628211ull;
    }
    return hash;
}

namespace
{
// Indices -1 to -3 mean the same in every colour mode.
std::optional<ChannelID> specialChannel(int16_t index)
{
    switch (index)
    {
    case -1: return ChannelID::TransparencyMask;
    case -2: return ChannelID::UserSuppliedLayerMask;
    case -3: return ChannelID::RealUserSuppliedLayerMask;
    default: return std::nullopt;
    }
}
} // namespace

ChannelKey rgbIndexToChannelID(int16_t index)
{
    // For example -1 gives TransparencyMask with index -1, whatever the mode.
    if (auto special = specialChannel(index))
        return {*special, index};
    switch (index)
    {
    case 0: return {ChannelID::Red, index};
    case 1: return {ChannelID::Green, index};
    case 2: return {ChannelID::Blue, index};
    // Any other number, such as 3 or -4, becomes Custom with its index kept, so ordering and
    // equality still tell such channels apart.
    default: return {ChannelID::Custom, index};
    }
}

ChannelKey cmykIndexToChannelID(int16_t index)
{
    if (auto special = specialChannel(index))
        return {*special, index};
    switch (index)
    {
    case 0: return {ChannelID::Cyan, index};
    case 1: return {ChannelID::Magenta, index};
    case 2: return {ChannelID::Yellow, index};
    case 3: return {ChannelID::Black, index};
    default: return {ChannelID::Custom, index};
    }
}

ChannelKey grayscaleIndexToChannelID(int16_t index)
{
    if (auto special = specialChannel(index))
        return {*special, index};
    if (index == 0)
        return {ChannelID::Gray, index};
    return {ChannelID::Custom, index};
}

ChannelKey indexToChannelID(int16_t index, ColorMode mode)
{
    switch (mode)
    {
    case ColorMode::Grayscale: return grayscaleIndexToChannelID(index);
    case ColorMode::RGB: return rgbIndexToChannelID(index);
    case ColorMode::CMYK: return cmykIndexToChannelID(index);
    default: break;
    }
    // Other modes log and still return a usable Custom key carrying the index.
    Logger::getInstance().error("ChannelID", "No suitable conversion found for the given index %d and colormode %s",
                              static_cast<int>(index), colorModeName(mode));
    return {ChannelID::Custom, index};
}

bool isChannelValidForColorMode(ChannelID id, ColorMode mode)
{
    static constexpr std::array<ChannelID, 3> kMasks = {
        ChannelID::TransparencyMask, ChannelID::UserSuppliedLayerMask, ChannelID::RealUserSuppliedLayerMask};
    // Masks pass only for the three supported modes; in any other mode they reach the default
    // branch and the error below. Custom is valid in no mode.
    if (std::find(kMasks.begin(), kMasks.end(), id) != kMasks.end() &&
        (mode == ColorMode::RGB || mode == ColorMode::CMYK || mode == ColorMode::Grayscale))
        return true;
    switch (mode)
    {
    case ColorMode::RGB: return id == ChannelID::Red || id == ChannelID::Green || id == ChannelID::Blue;
    case ColorMode::CMYK:
        return id == ChannelID::Cyan || id == ChannelID::Magenta || id == ChannelID::Yellow || id == ChannelID::Black;
    case ColorMode::Grayscale: return id == ChannelID::Gray;
    default: break;
    }
    Logger::getInstance().error("ImageLayer", "Unable to check ChannelID for the provided colormode as this is not currently implemented");
    return false;
}
} // namespace Tavlix
