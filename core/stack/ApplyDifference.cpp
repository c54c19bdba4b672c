#include "core/stack/ApplyDifference.h"

#include "core/foundation/Logger.h"
#include "shared/Cancellation.h"
#include "shared/Parallel.h"
#include "core/foundation/Profiler.h"
#include "tavlix/model/ImageLayer.h"

#include <algorithm>
#include <variant>

namespace
{
template <typename T>
uint64_t sampleCount(const ImageAOV<T>& aov)
{
    return static_cast<uint64_t>(aov.data_window.width) * static_cast<uint64_t>(aov.data_window.height);
}

// Reads channels 0, 1, 2 of the AOV's single image layer, keeping the layer's data, over the
// display window: a pass counts as 0 outside its data window, and what lies beyond the display
// window takes no part.
template <typename T>
ChannelSet<T> readChannels(const ImageAOV<T>& aov)
{
    const std::shared_ptr<Tavlix::ImageLayer<T>>& layer = std::get<0>(aov.layers.front().layer);
    ChannelSet<T> set;
    parallelForEach(3, [&](std::size_t c) { set[c] = layer->getChannel(static_cast<int16_t>(c), true); });
    for (std::size_t c = 0; c < 3; ++c)
        if (set[c].size() != sampleCount(aov))
            Logger::getInstance().log(LogLevel::Error, "Optimize", "Channel {} of '{}' holds {} samples, expected {}",
                                      c, aov.layer_name, set[c].size(), sampleCount(aov));

    const PixelWindow& data = aov.data_window;
    const PixelWindow& display = aov.display_window;
    if (data == display)
        return set;
    const PixelWindow inside = clipWindow(data, display);
    const auto displayWidth = static_cast<std::size_t>(display.width);
    const auto displaySamples = displayWidth * static_cast<std::size_t>(display.height);
    parallelForEach(3, [&](std::size_t c) {
        std::vector<T> placed(displaySamples, T{0});
        for (int64_t y = inside.y; y < inside.bottom() && inside.width > 0; ++y)
        {
            const T* from = set[c].data() + (y - data.y) * data.width + (inside.x - data.x);
            std::copy(from, from + inside.width,
                      placed.data() + static_cast<std::size_t>(y - display.y) * displayWidth + (inside.x - display.x));
        }
        set[c] = std::move(placed);
    });
    return set;
}
} // namespace

namespace Impl
{
template <typename T>
ChannelSet<T> extractBeauty(const ImageAOV<T>& beauty)
{
    ProfileScope scope("Impl::extractBeauty");
    return readChannels(beauty);
}

template <typename T>
std::vector<ChannelSet<T>> extractAOVs(const std::vector<ImageAOV<T>>& aovs, const DifferenceStep& step)
{
    ProfileScope scope("Impl::extractAOVs");
    // Checked before the parallel read so the message comes from this thread.
    for (const ImageAOV<T>& aov : aovs)
        if (aov.layers.size() != 1)
            Logger::getInstance().log(LogLevel::Error, "Optimize",
                                      "Expected only a single output layer for AOV '{}', aborting parsing",
                                      aov.layer_name);
    std::vector<ChannelSet<T>> sets(aovs.size());
    parallelForEach(aovs.size(), [&](std::size_t i) {
        sets[i] = readChannels(aovs[i]);
        if (step)
            step();
    });
    return sets;
}

template <typename T>
DifferenceChannels<T> applyDifference(const std::vector<ImageAOV<T>>& aovs, const ImageAOV<T>& beauty,
                                      const DifferenceStep& step)
{
    Logger& logger = Logger::getInstance();
    if (beauty.layers.size() != 1)
        logger.log(LogLevel::Error, "Optimize", "Beauty '{}' does not have exactly one sub-layer", beauty.layer_name);
    if (aovs.size() < 2)
        logger.log(LogLevel::Error, "Optimize", "Expected mode than 1 AOV for beauty '{}'", beauty.layer_name);
    // The pair is made over the display window, where every pass is placed; a pass of another
    // display window (another resolution) has no place in it.
    for (const ImageAOV<T>& aov : aovs)
        if (aov.display_window.width != beauty.display_window.width ||
            aov.display_window.height != beauty.display_window.height)
            logger.log(LogLevel::Error, "Optimize", "AOV '{}' for beauty '{}' is not the same size. Aborting parsing",
                       aov.layer_name, beauty.layer_name);

    const uint64_t width = static_cast<uint64_t>(beauty.display_window.width);
    const uint64_t height = static_cast<uint64_t>(beauty.display_window.height);
    // Each unit counts once done; a stop asked meanwhile ends the work here.
    const auto done = [&step] {
        if (step)
            step();
        throwIfStopped();
    };
    const ChannelSet<T> beautyChannels = extractBeauty(beauty);
    done();
    ChannelSet<T> composite;
    {
        const std::vector<ChannelSet<T>> aovChannels = extractAOVs(aovs, step);
        composite = computeComposite(aovChannels, height, width);
    }
    done();
    const auto difference = computeDifference(composite, beautyChannels, height, width);
    done();
    DifferenceChannels<T> split = splitDifference<T>(difference, height, width);
    done();
    return split;
}

#define PELLORA_INSTANTIATE_APPLY(T)                                                                        \
    template DifferenceChannels<T> applyDifference<T>(const std::vector<ImageAOV<T>>&, const ImageAOV<T>&,  \
                                                      const DifferenceStep&);                               \
    template ChannelSet<T> extractBeauty<T>(const ImageAOV<T>&);                                            \
    template std::vector<ChannelSet<T>> extractAOVs<T>(const std::vector<ImageAOV<T>>&, const DifferenceStep&);

PELLORA_INSTANTIATE_APPLY(uint8_t)
PELLORA_INSTANTIATE_APPLY(uint16_t)
#undef PELLORA_INSTANTIATE_APPLY
} // namespace Impl
