/*
 * Builds an image layer from raw sample vectors keyed by channel index, and reads single channels
 * back. The constructor maps each index to a channel key for the colour mode and drops invalid
 * keys with a warning. It moves a mask found at index -2 into the layer parameters and compresses
 * the remaining channels in parallel into m_ImageData. It then checks that the colour mode's
 * required channels exist and, last of all, builds the mask from the parameters. getChannel copies
 * or extracts one channel by index and sends index -2 to the layer's mask.
 */
#include "tavlix/model/ImageLayer.h"

#include "shared/Parallel.h"
#include "tavlix/model/Logger.h"
#include "tavlix/model/Profiler.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

namespace Tavlix
{
template <typename T>
ImageLayer<T>::ImageLayer(std::unordered_map<int16_t, std::vector<T>>&& data, LayerParams<T>& params)
{
    auto& logger = Logger::getInstance();

    // Walk the indices in ascending order so that warnings and channels come out
    // the same way on every run.
    std::vector<int16_t> indices;
    indices.reserve(data.size());
    for (const auto& entry : data)
        indices.push_back(entry.first);
    std::sort(indices.begin(), indices.end());

    std::map<ChannelKey, std::vector<T>> channels;
    for (int16_t index : indices)
    {
        // The index and the colour mode together decide the key; a key that fails the colour-mode
        // check is logged as a warning and skipped, and its samples stay in data.
        const ChannelKey key = indexToChannelID(index, params.colorMode);
        if (isChannelValidForColorMode(key.id, params.colorMode))
        {
            // index came from data's own keys, so operator[] finds an existing entry here and
            // never inserts one.
            channels[key] = std::move(data[index]);
        }
        else
        {
            logger.log(1, "ImageLayer",
                       "Unable to construct channel with index %d as it is not valid for the '%s' colormode. Skipping "
                       "creation of this channel",
                       static_cast<int>(index), colorModeName(params.colorMode));
        }
    }

    ProfileScope scope("__FUNCTION__");
    this->setCommonFromParams(params);
    // Only the layer's blend mode is replaced; params.blendMode itself keeps Passthrough.
    if (params.blendMode == BlendMode::Passthrough)
    {
        logger.log(1, "ImageLayer", "The Passthrough blend mode is reserved for groups, defaulting to 'Normal'");
        this->m_BlendMode = BlendMode::Normal;
    }

    // A mask handed in through data must leave the channel map before compression so it is not
    // stored as a colour channel; setMaskFromParams builds it from params at the end instead.
    const ChannelKey maskKey{ChannelID::UserSuppliedLayerMask, -2};
    if (auto it = channels.find(maskKey); it != channels.end())
    {
        // Supplying the mask both ways is an error; error always throws LoggedError, so
        // construction stops here.
        if (params.mask)
        {
            logger.error("ImageLayer",
                       "Got mask from both the ImageData as index -2 and as part of the layer parameter, please only "
                       "pass it as one of these");
            return;
        }
        logger.log(-1, "ImageLayer", "Forwarding mask channel passed as part of image data to m_LayerMask");
        // params is a non-const reference, so the caller's parameters hold the moved mask
        // afterwards.
        params.mask = std::move(it->second);
        channels.erase(it);
    }

    // Compress the channels in parallel; only the inserts into the map are serialised.
    std::vector<std::pair<ChannelKey, std::vector<T>*>> work;
    // channels is not modified while the tasks run, so these pointers stay valid, and each task
    // reads and frees only its own vector.
    work.reserve(channels.size());
    for (auto& [key, samples] : channels)
        work.emplace_back(key, &samples);

    // The product is taken in 64 bits: 70000 x 70000 is 4,900,000,000, which does not fit in 32
    // bits.
    const uint64_t expected = static_cast<uint64_t>(params.width) * static_cast<uint64_t>(params.height);
    std::mutex mapMutex;
    parallelForEach(work.size(), [&](std::size_t i) {
        const ChannelKey key = work[i].first;
        std::vector<T>& samples = *work[i].second;
        // Only a channel with too few samples is rejected here; one with more samples than width x
        // height passes this check.
        if (samples.size() < expected)
        {
            Logger::getInstance().error("ImageLayer", "Size of ImageChannel does not match the size of width * height, got %llu but expected %llu.",
                static_cast<unsigned long long>(samples.size()), static_cast<unsigned long long>(expected));
            return;
        }
        auto channel = std::make_unique<ImageChannel>(params.compression, samples, key,
                                                      static_cast<int32_t>(params.width),
                                                      static_cast<int32_t>(params.height), this->m_CenterX,
                                                      this->m_CenterY);
        // The uncompressed samples are no longer needed.
        std::vector<T>().swap(samples);
        // The lock covers only the insert into m_ImageData; compression and freeing the samples
        // run concurrently.
        std::lock_guard lock(mapMutex);
        m_ImageData[key] = std::move(channel);
    });

    // The check runs against m_ImageData, so a required channel that was skipped as invalid, or
    // never supplied, makes this fail.
    switch (params.colorMode)
    {
    case ColorMode::RGB:
    {
        static constexpr std::array<ChannelKey, 3> kRequired = {
            ChannelKey{ChannelID::Red, 0}, ChannelKey{ChannelID::Green, 1}, ChannelKey{ChannelID::Blue, 2}};
        if (!containsAllChannels(std::span<const ChannelKey>(kRequired), m_ImageData))
            logger.error("ImageLayer", "For RGB ColorMode R, G and B channels need to be specified");
        break;
    }
    case ColorMode::CMYK:
    {
        static constexpr std::array<ChannelKey, 4> kRequired = {
            ChannelKey{ChannelID::Cyan, 0}, ChannelKey{ChannelID::Magenta, 1}, ChannelKey{ChannelID::Yellow, 2},
            ChannelKey{ChannelID::Black, 3}};
        if (!containsAllChannels(std::span<const ChannelKey>(kRequired), m_ImageData))
            logger.error("ImageLayer", "For CMYK ColorMode C, M, Y and K channels need to be specified");
        break;
    }
    case ColorMode::Grayscale:
    {
        static constexpr std::array<ChannelKey, 1> kRequired = {ChannelKey{ChannelID::Gray, 0}};
        if (!containsAllChannels(std::span<const ChannelKey>(kRequired), m_ImageData))
            logger.error("ImageLayer", "For Grayscale ColorMode Gray channel needs to be specified");
        break;
    }
    // Any other colour mode ends in an error, even after its channels have been compressed.
    default:
        logger.error("ImageLayer", "The Tavlix currently only supports RGB, CMYK and Greyscale colour modes");
        break;
    }

    // This runs last, after a mask from data has been moved into params.mask, so a mask supplied
    // either way ends up in m_LayerMask.
    this->setMaskFromParams(params);
}

template <typename T>
std::vector<T> ImageLayer<T>::getChannel(int16_t index, bool copy)
{
    // -2 always means the mask, which is kept in m_LayerMask and never in m_ImageData.
    if (index == -2)
        return this->getMaskData(copy);
    // The match is on the index alone and returns the first hit in key order; the ImageChannel
    // object stays in the map whether the data is copied or extracted.
    for (auto& [key, channel] : m_ImageData)
    {
        if (key.index != index)
            continue;
        if (copy)
            return channel->template getData<T>(0);
        return channel->template extractData<T>(0);
    }
    Logger::getInstance().log(1, "ImageLayer", "Unable to find channel in ImageData, returning an empty vector");
    return {};
}

// Only these three sample types are built here; the header's extern declarations keep other files
// from instantiating them.
template class ImageLayer<uint8_t>;
template class ImageLayer<uint16_t>;
template class ImageLayer<float>;
} // namespace Tavlix
