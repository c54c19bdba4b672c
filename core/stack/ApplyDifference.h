#pragma once

#include "core/input/ImageFile.h"
#include "core/stack/DifferenceKernels.h"

#include <vector>

// Reads a beauty and its light AOVs from their document layers and computes the add and
// subtract data that make the Screen composite of the AOVs reproduce the beauty.
namespace Impl
{
template <typename T>
DifferenceChannels<T> applyDifference(const std::vector<ImageAOV<T>>& aovs, const ImageAOV<T>& beauty);

// Copies of the beauty's red, green and blue.
template <typename T>
ChannelSet<T> extractBeauty(const ImageAOV<T>& beauty);

// Copies of each AOV's red, green and blue, in the AOVs' order.
template <typename T>
std::vector<ChannelSet<T>> extractAOVs(const std::vector<ImageAOV<T>>& aovs);
} // namespace Impl
