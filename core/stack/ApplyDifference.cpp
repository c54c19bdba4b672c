#include "core/stack/ApplyDifference.h"

#include "core/foundation/Logger.h"
#include "shared/Cancellation.h"
#include "shared/Parallel.h"
#include "core/foundation/Profiler.h"
#include "tavlix/model/ImageLayer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <variant>

namespace
{
template <typename T>
uint64_t sampleCount(const ImageAOV<T>& aov)
{
    return static_cast<uint64_t>(aov.data_window.width) * static_cast<uint64_t>(aov.data_window.height);
}

// The layer's alpha as the document shows it: its transparency channel times its enabled
// mask, MAX where it has neither.
template <typename T>
std::vector<T> readAlpha(const ImageAOV<T>& aov, Tavlix::ImageLayer<T>& layer)
{
    constexpr uint32_t kMax = std::numeric_limits<T>::max();
    const uint64_t samples = sampleCount(aov);
    std::vector<T> alpha = layer.m_ImageData.contains(Tavlix::rgbIndexToChannelID(-1))
                               ? layer.getChannel(-1, true)
                               : std::vector<T>(samples, static_cast<T>(kMax));
    if (layer.m_LayerMask && layer.m_LayerMask->channel && !layer.m_LayerMask->disabled)
    {
        const std::vector<T> mask = layer.getChannel(-2, true);
        if (mask.size() == alpha.size())
            for (std::size_t i = 0; i < alpha.size(); ++i)
                alpha[i] = static_cast<T>((static_cast<uint32_t>(alpha[i]) * mask[i] + kMax / 2) / kMax);
    }
    return alpha;
}

// Reads channels 0, 1, 2 and the alpha of the AOV's single image layer, keeping the layer's
// data, over the display window: a pass counts as 0 (and clear) outside its data window, and
// what lies beyond the display window takes no part.
template <typename T>
PassChannels<T> readChannels(const ImageAOV<T>& aov)
{
    const std::shared_ptr<Tavlix::ImageLayer<T>>& layer = std::get<0>(aov.layers.front().layer);
    std::array<std::vector<T>, 4> set;
    parallelForEach(4, [&](std::size_t c) {
        set[c] = c < 3 ? layer->getChannel(static_cast<int16_t>(c), true) : readAlpha(aov, *layer);
    });
    for (std::size_t c = 0; c < set.size(); ++c)
        if (set[c].size() != sampleCount(aov))
            Logger::getInstance().log(LogLevel::Error, "Optimize", "Channel {} of '{}' holds {} samples, expected {}",
                                      c, aov.layer_name, set[c].size(), sampleCount(aov));
    const auto split = [&set] {
        return PassChannels<T>{{std::move(set[0]), std::move(set[1]), std::move(set[2])}, std::move(set[3])};
    };

    const PixelWindow& data = aov.data_window;
    const PixelWindow& display = aov.display_window;
    if (data == display)
        return split();
    const PixelWindow inside = clipWindow(data, display);
    const auto displayWidth = static_cast<std::size_t>(display.width);
    const auto displaySamples = displayWidth * static_cast<std::size_t>(display.height);
    parallelForEach(set.size(), [&](std::size_t c) {
        std::vector<T> placed(displaySamples, T{0});
        for (int64_t y = inside.y; y < inside.bottom() && inside.width > 0; ++y)
        {
            const T* from = set[c].data() + (y - data.y) * data.width + (inside.x - data.x);
            std::copy(from, from + inside.width,
                      placed.data() + static_cast<std::size_t>(y - display.y) * displayWidth + (inside.x - display.x));
        }
        set[c] = std::move(placed);
    });
    return split();
}
} // namespace

namespace Impl
{
template <typename T>
PassChannels<T> extractBeauty(const ImageAOV<T>& beauty)
{
    ProfileScope scope("Impl::extractBeauty");
    return readChannels(beauty);
}

template <typename T>
std::vector<PassChannels<T>> extractAOVs(const std::vector<ImageAOV<T>>& aovs, const DifferenceStep& step)
{
    ProfileScope scope("Impl::extractAOVs");
    // Checked before the parallel read so the message comes from this thread.
    for (const ImageAOV<T>& aov : aovs)
        if (aov.layers.size() != 1)
            Logger::getInstance().log(LogLevel::Error, "Optimize",
                                      "Expected only a single output layer for AOV '{}', aborting parsing",
                                      aov.layer_name);
    std::vector<PassChannels<T>> sets(aovs.size());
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
    const PassChannels<T> beautyChannels = extractBeauty(beauty);
    done();
    // The lights as the document composites them: colours weighted by their alphas, so that
    // where they are opaque this is the plain Screen fold.
    ChannelSet<T> composite;
    std::vector<T> coverage;
    {
        std::vector<PassChannels<T>> aovChannels = extractAOVs(aovs, step);
        std::vector<ChannelSet<T>> colours;
        std::vector<const std::vector<T>*> alphas;
        for (PassChannels<T>& channels : aovChannels)
        {
            premultiply(channels.colour, channels.alpha, height, width);
            colours.push_back(std::move(channels.colour));
            alphas.push_back(&channels.alpha);
        }
        coverage = computeCoverage(alphas, height, width);
        composite = computeComposite(colours, height, width);
    }
    done();
    const auto difference = computeDifference(composite, beautyChannels.colour, height, width);
    done();
    DifferenceChannels<T> split = splitDifference<T>(difference, height, width);
    coverDifference(split, composite, coverage, beautyChannels, height, width);
    done();
    return split;
}

#define PELLORA_INSTANTIATE_APPLY(T)                                                                        \
    template DifferenceChannels<T> applyDifference<T>(const std::vector<ImageAOV<T>>&, const ImageAOV<T>&,  \
                                                      const DifferenceStep&);                               \
    template PassChannels<T> extractBeauty<T>(const ImageAOV<T>&);                                          \
    template std::vector<PassChannels<T>> extractAOVs<T>(const std::vector<ImageAOV<T>>&, const DifferenceStep&);

PELLORA_INSTANTIATE_APPLY(uint8_t)
PELLORA_INSTANTIATE_APPLY(uint16_t)
#undef PELLORA_INSTANTIATE_APPLY
} // namespace Impl
