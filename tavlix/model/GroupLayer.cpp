/*
 * Builds group layers, checking that width and height agree with whether a mask is given, and
 * keeps the children in a vector that addLayer and removeLayer edit; compiled here for the three
 * sample types.
 */
#include "tavlix/model/GroupLayer.h"

#include "tavlix/model/LayeredFile.h"
#include "tavlix/model/Logger.h"
#include "tavlix/model/Profiler.h"

namespace Tavlix
{
template <typename T>
GroupLayer<T>::GroupLayer(const LayerParams<T>& params, bool isCollapsed)
{
    ProfileScope scope("__FUNCTION__");
    m_IsCollapsed = isCollapsed;
    this->setCommonFromParams(params);

    this->setMaskFromParams(params);

    auto& logger = Logger::getInstance();
    // Both checks only log and the group is built either way: a mask with size 0 x 0 is flagged,
    // as is no mask with a size like 10 x 0.
    if (params.mask)
    {
        if (params.width == 0 && params.height == 0)
            logger.error("GroupLayer", "Mask parameter specified but width and height are not set to the masks' dimensions");
    }
    else if (params.width != 0 || params.height != 0)
    {
        logger.error("GroupLayer",
                   "Non-zero height or width passed but no mask specified. Got {width: %d, height: %d} but expected {0, 0}",
                   static_cast<int>(params.width), static_cast<int>(params.height));
    }
}

template <typename T>
void GroupLayer<T>::addLayer(const LayeredFile<T>& document, std::shared_ptr<Layer<T>> layer)
{
    // The test covers the whole document, not just this group, so a layer held by any group is
    // refused with a level-1 log.
    if (document.isLayerInDocument(layer))
    {
        Logger::getInstance().log(
            1, "GroupLayer", "Cannot insert a layer into the document twice, please use a unique layer. Skipping layer '%s'",
            layer ? layer->m_LayerName.c_str() : "");
        return;
    }
    m_Layers.push_back(std::move(layer));
}

template <typename T>
void GroupLayer<T>::removeLayer(int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_Layers.size())
    {
        Logger::getInstance().log(
            1, "GroupLayer", "Cannot remove index %i from the group as it would exceed the amount of layers in the group",
            static_cast<int>(index));
        return;
    }
    // Later children shift down by one, so indices taken before the call are stale after it.
    m_Layers.erase(m_Layers.begin() + index);
}

// These match the extern declarations in the header; a new sample type needs a line in both.
template class GroupLayer<uint8_t>;
template class GroupLayer<uint16_t>;
template class GroupLayer<float>;
} // namespace Tavlix
