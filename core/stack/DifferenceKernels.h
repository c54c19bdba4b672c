#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Red, green and blue of one layer: width x height samples each, row after row.
template <typename T>
using ChannelSet = std::array<std::vector<T>, 3>;

// The add (positive) and subtract (negative) data of one beauty.
template <typename T>
struct DifferenceChannels
{
    ChannelSet<T> negative;
    ChannelSet<T> positive;
};

// Sample arithmetic of the difference optimisation, for 8- and 16-bit samples only.
// Every float step here is rounded to 32-bit float; the results are compared
// byte for byte against a fixed table, so this library is never built with fast-math.
namespace Impl
{
// Screen of two samples: float(s)+float(d) - float(s)*float(d)/MAX, rounded half up, 0 when not positive.
template <typename T>
T screen(T s, T d);

// Screen fold of the AOVs' channel sets in list order; the first AOV is taken unchanged.
template <typename T>
ChannelSet<T> computeComposite(const std::vector<ChannelSet<T>>& sets, uint64_t height, uint64_t width);

// beauty - composite per sample, widened to signed 32-bit.
template <typename T>
std::array<std::vector<int32_t>, 3> computeDifference(const ChannelSet<T>& composite, const ChannelSet<T>& beauty,
                                                      uint64_t height, uint64_t width);

// Splits signed differences into the positive part and the magnitude of the negative part.
template <typename T>
DifferenceChannels<T> splitDifference(const std::array<std::vector<int32_t>, 3>& difference, uint64_t height,
                                      uint64_t width);
} // namespace Impl
