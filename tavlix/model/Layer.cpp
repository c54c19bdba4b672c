/*
 * Mask helpers shared by every layer type: one builds m_LayerMask from layer parameters, the other
 * reads the mask's pixels back by copy or extraction.
 */
#include "tavlix/model/Layer.h"

#include "tavlix/model/Logger.h"

namespace Tavlix
{
template <typename T>
std::vector<T> Layer<T>::getMaskData(bool copy)
{
    // A missing mask and a mask without a channel both give the empty vector.
    if (!m_LayerMask || !m_LayerMask->channel)
    {
        Logger::getInstance().log(1, "Layer", "Layer doesnt have a mask channel, returning an empty vector<T>");
        return {};
    }
    if (copy)
        return m_LayerMask->channel->template getData<T>(0);
    return m_LayerMask->channel->template extractData<T>(0);
}

template <typename T>
void Layer<T>::setMaskFromParams(const LayerParams<T>& params)
{
    if (!params.mask)
        return;
    LayerMaskChannel mask;
    mask.channel = std::make_unique<ImageChannel>(
        params.compression, *params.mask, ChannelKey{ChannelID::UserSuppliedLayerMask, -2},
        static_cast<int32_t>(params.width), static_cast<int32_t>(params.height), static_cast<float>(params.centerX),
        static_cast<float>(params.centerY));
    // Any previous mask is replaced; an empty params.mask returns early and leaves it untouched.
    m_LayerMask = std::move(mask);
}

template class Layer<uint8_t>;
template class Layer<uint16_t>;
template class Layer<float>;
} // namespace Tavlix
