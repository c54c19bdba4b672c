#pragma once

#include "tavlix/model/Enum.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace Tavlix
{
// Role of a channel.
enum class ChannelID : int32_t
{
    Red = 0,
    Green = 1,
    Blue = 2,
    Cyan = 3,
    Magenta = 4,
    Yellow = 5,
    Black = 6,
    Gray = 7,
    Custom = 8,
    TransparencyMask = 9,
    UserSuppliedLayerMask = 10,
    RealUserSuppliedLayerMask = 11,
};

// Identity of one channel of a layer: its role and its number in the file
// (0, 1, 2, ... colour channels; -1 transparency; -2 user mask; -3 real user mask).
struct ChannelKey
{
    ChannelID id = ChannelID::Custom;
    int16_t index = 0;

    friend bool operator==(const ChannelKey& a, const ChannelKey& b) = default;

    // Channel maps iterate in ascending index, so a layer's channels always come
    // out in the same order.
    friend bool operator<(const ChannelKey& a, const ChannelKey& b)
    {
        if (a.index != b.index)
            return a.index < b.index;
        return a.id < b.id;
    }
};

// 64-bit FNV-1a of the index widened to 32 bits, least significant byte first.
uint64_t hashChannelKey(const ChannelKey& key);

ChannelKey rgbIndexToChannelID(int16_t index);
ChannelKey cmykIndexToChannelID(int16_t index);
ChannelKey grayscaleIndexToChannelID(int16_t index);

// Grayscale, RGB and CMYK only; any other mode is an error ("ChannelID").
ChannelKey indexToChannelID(int16_t index, ColorMode mode);

// Grayscale, RGB and CMYK only; any other mode is an error ("ImageLayer").
bool isChannelValidForColorMode(ChannelID id, ColorMode mode);

// True when every key is a key of the map (an empty list gives true).
template <typename Map>
bool containsAllChannels(std::span<const ChannelKey> keys, const Map& channelMap)
{
    for (const ChannelKey& key : keys)
        if (channelMap.find(key) == channelMap.end())
            return false;
    return true;
}
} // namespace Tavlix

template <>
struct std::hash<Tavlix::ChannelKey>
{
    std::size_t operator()(const Tavlix::ChannelKey& key) const noexcept
    {
        return static_cast<std::size_t>(Tavlix::hashChannelKey(key));
    }
};
