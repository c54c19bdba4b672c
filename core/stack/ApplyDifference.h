#pragma once

#include "core/input/ImageFile.h"
#include "core/stack/DifferenceKernels.h"

#include <cstdint>
#include <functional>
#include <vector>

// Reads a beauty and its light AOVs from their document layers and computes the add and
// subtract data, and their transparency, that make the Screen composite of the AOVs
// reproduce the beauty where it is opaque and keep it clear where the beauty is.
namespace Impl
{
// Called once a unit of the work is done, from the thread that did it.
using DifferenceStep = std::function<void()>;

// The units of applyDifference for `aovs` light passes: one per pass read (the beauty's
// included), then the composite, the difference and its split.
inline uint64_t differenceSteps(std::size_t aovs)
{
    return aovs + 1 + 3;
}

template <typename T>
DifferenceChannels<T> applyDifference(const std::vector<ImageAOV<T>>& aovs, const ImageAOV<T>& beauty,
                                      const DifferenceStep& step = {});

// Copies of the beauty's red, green, blue and alpha over its display window (0 outside its data
// window).
template <typename T>
PassChannels<T> extractBeauty(const ImageAOV<T>& beauty);

// Copies of each AOV's red, green, blue and alpha over its display window, in the AOVs' order;
// `step` after each.
template <typename T>
std::vector<PassChannels<T>> extractAOVs(const std::vector<ImageAOV<T>>& aovs, const DifferenceStep& step = {});
} // namespace Impl
