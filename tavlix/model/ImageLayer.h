#pragma once

#include "tavlix/model/ChannelID.h"
#include "tavlix/model/ImageChannel.h"
#include "tavlix/model/Layer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Tavlix
{
// A layer with pixels: one compressed channel per colour or alpha channel.
template <typename T>
class ImageLayer : public Layer<T>
{
public:
    // Ordered by channel index, so the channels of a layer always come out in the
    // same order (the mask is held apart, in m_LayerMask).
    using ChannelMap = std::map<ChannelKey, std::unique_ptr<ImageChannel>>;

    // data: channel index (0, 1, 2, ... colour; -1 transparency; -2 mask) to
    // width x height samples; the vectors are moved out of it. A mask found in
    // data (index -2) is moved into params.
    ImageLayer(std::unordered_map<int16_t, std::vector<T>>&& data, LayerParams<T>& params);

    // The pixels of the channel with this index (-2: the mask), copied (copy true)
    // or extracted (copy false); an empty vector with a warning when there is none.
    std::vector<T> getChannel(int16_t index, bool copy);

    ChannelMap m_ImageData;
};

extern template class ImageLayer<uint8_t>;
extern template class ImageLayer<uint16_t>;
extern template class ImageLayer<float>;
} // namespace Tavlix
