#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Red, green and blue of one layer: width x height samples each, row after row.
template <typename T>
using ChannelSet = std::array<std::vector<T>, 3>;

// The colour and the transparency of one layer over the frame (0 outside its data window).
template <typename T>
struct PassChannels
{
    ChannelSet<T> colour;
    std::vector<T> alpha;
};

// The add (positive) and subtract (negative) data of one beauty, and the transparency the
// two layers share: opaque where they are drawn, clear elsewhere.
template <typename T>
struct DifferenceChannels
{
    ChannelSet<T> negative;
    ChannelSet<T> positive;
    std::vector<T> alpha;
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

// Multiplies the colour by the alpha where the alpha is below MAX (rounded to nearest), as
// the document shows a layer over transparency. The Screen fold of such colours is the
// premultiplied colour of the lights' Screen composite, and the fold of their alphas its alpha.
template <typename T>
void premultiply(ChannelSet<T>& colour, const std::vector<T>& alpha, uint64_t height, uint64_t width);

// Screen fold of the alphas in list order: the alpha of the layers composited together, MAX
// only where one of them is opaque.
template <typename T>
std::vector<T> computeCoverage(const std::vector<const std::vector<T>*>& alphas, uint64_t height, uint64_t width);

// Gives the split pair its transparency and, where the lights cover only part of a pixel,
// the data that makes the stack show the beauty there. `composite` is the premultiplied colour
// of the lights, `coverage` their alpha. Per pixel:
// - lights opaque (coverage MAX): the pair is opaque and keeps the split;
// - beauty opaque, lights not: the pair is opaque and the add layer holds what, over the lights
//   composited on nothing, gives the beauty (Linear Dodge clips at MAX where the lights are
//   partly clear, so the plain difference may not be enough);
// - elsewhere (the beauty partly or wholly transparent and the lights not opaque): the pair is
//   clear, so it makes the document no more opaque than the lights are.
template <typename T>
void coverDifference(DifferenceChannels<T>& split, const ChannelSet<T>& composite, const std::vector<T>& coverage,
                     const PassChannels<T>& beauty, uint64_t height, uint64_t width);
} // namespace Impl
