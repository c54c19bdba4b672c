#pragma once

#include "tavlix/model/Layer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Tavlix
{
template <typename T>
class LayeredFile;

// A folder of layers. A group has no pixels of its own: its width and height
// are those of its mask, and both are 0 when it has none.
template <typename T>
class GroupLayer : public Layer<T>
{
public:
    GroupLayer(const LayerParams<T>& params, bool isCollapsed);

    // Appends layer to the children unless document already holds it.
    void addLayer(const LayeredFile<T>& document, std::shared_ptr<Layer<T>> layer);

    // Removes the child at index; an index outside the children is a warning.
    void removeLayer(int32_t index);

    // Children in document order.
    std::vector<std::shared_ptr<Layer<T>>> m_Layers;
    bool m_IsCollapsed = false;
};

extern template class GroupLayer<uint8_t>;
extern template class GroupLayer<uint16_t>;
extern template class GroupLayer<float>;
} // namespace Tavlix
