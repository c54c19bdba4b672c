/*
 * Keeps the document as a root list of shared layers whose groups hold further lists, and
 * searches, edits and flattens that tree by descending into groups recursively. Layers are matched
 * by pointer, so two layers with equal fields are still distinct. addLayer refuses a layer already
 * anywhere in the tree, and removeLayer deletes the first match found depth-first. flattenLayers
 * produces the linear order with a fresh divider closing each group.
 */
#include "tavlix/model/LayeredFile.h"

#include "tavlix/model/Logger.h"
#include "tavlix/model/Profiler.h"

#include <algorithm>

namespace Tavlix
{
template <typename T>
LayeredFile<T>::LayeredFile(ColorMode colorMode, uint64_t width, uint64_t height)
    : m_BitDepth(bitDepthOf<T>()), m_ColorMode(colorMode), m_Width(width), m_Height(height)
{
}

template <typename T>
void LayeredFile<T>::addLayer(std::shared_ptr<Layer<T>> layer)
{
    // The search covers nested groups too, so a layer that any group already holds is refused.
    if (isLayerInDocument(layer))
    {
        Logger::getInstance().log(
            1, "LayeredFile", "Cannot insert a layer into the document twice, please use a unique layer. Skipping layer '%s'",
            layer ? layer->m_LayerName.c_str() : "");
        return;
    }
    m_Layers.push_back(std::move(layer));
}

template <typename T>
bool LayeredFile<T>::isLayerInDocument(const std::shared_ptr<Layer<T>> layer) const
{
    ProfileScope scope("__FUNCTION__");
    for (const auto& root : m_Layers)
    {
        if (root == layer)
            return true;
        if (isLayerInGroup(root, layer))
            return true;
    }
    return false;
}

template <typename T>
void LayeredFile<T>::removeLayer(std::shared_ptr<Layer<T>> layer)
{
    ProfileScope scope("__FUNCTION__");
    for (std::size_t i = 0; i < m_Layers.size(); ++i)
    {
        // Each root is compared and then its whole subtree is searched before the next root, which
        // gives depth-first document order.
        if (m_Layers[i] == layer)
        {
            m_Layers.erase(m_Layers.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
        if (removeLayerRecursive(m_Layers[i], layer))
            return;
    }
}

namespace
{
template <typename T>
void flattenInto(const std::vector<std::shared_ptr<Layer<T>>>& layers, std::vector<std::shared_ptr<Layer<T>>>& out)
{
    for (const auto& layer : layers)
    {
        out.push_back(layer);
        // A plain layer adds one entry, while a group adds itself, its contents in order, then a
        // new divider; for example, [A, G{B, C}] gives A, G, B, C, divider.
        if (auto* group = dynamic_cast<GroupLayer<T>*>(layer.get()))
        {
            flattenInto(group->m_Layers, out);
            out.push_back(std::make_shared<SectionDividerLayer<T>>());
        }
    }
}
} // namespace

template <typename T>
std::vector<std::shared_ptr<Layer<T>>> LayeredFile<T>::flattenLayers(std::optional<std::shared_ptr<Layer<T>>> layer,
                                                                     LayerOrder order) const
{
    // Any value other than the two enumerators is rejected with an error, which throws
    // LoggedError.
    if (order != LayerOrder::forward && order != LayerOrder::reverse)
    {
        Logger::getInstance().error("LayeredFile", "Invalid layer order specified, only accepts forward or reverse");
        return {};
    }
    std::vector<std::shared_ptr<Layer<T>>> result;
    if (layer)
        flattenInto(std::vector<std::shared_ptr<Layer<T>>>{*layer}, result);
    else
        flattenInto(m_Layers, result);
    if (order == LayerOrder::reverse)
        std::reverse(result.begin(), result.end());
    return result;
}

template <typename T>
uint16_t LayeredFile<T>::getNumChannels() const
{
    switch (m_ColorMode)
    {
    case ColorMode::RGB:
    case ColorMode::Lab: return 3;
    case ColorMode::CMYK: return 4;
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Indexed:
    case ColorMode::Multichannel:
    case ColorMode::Duotone: return 1;
    }
    return 0;
}

template <typename T>
bool isLayerInGroup(const std::shared_ptr<Layer<T>> group, const std::shared_ptr<Layer<T>> layer)
{
    // A non-group holds nothing, and that includes a null pointer, for which dynamic_cast gives
    // null; the result is false.
    const auto* asGroup = dynamic_cast<const GroupLayer<T>*>(group.get());
    if (!asGroup)
        return false;
    for (const auto& child : asGroup->m_Layers)
    {
        if (child == layer)
            return true;
        if (isLayerInGroup(child, layer))
            return true;
    }
    return false;
}

template <typename T>
bool removeLayerRecursive(std::shared_ptr<Layer<T>> parent, std::shared_ptr<Layer<T>> layer)
{
    auto* group = dynamic_cast<GroupLayer<T>*>(parent.get());
    if (!group)
        return false;
    for (std::size_t i = 0; i < group->m_Layers.size(); ++i)
    {
        if (group->m_Layers[i] == layer)
        {
            // The child is removed through the group's own removeLayer, by its position.
            group->removeLayer(static_cast<int32_t>(i));
            return true;
        }
        if (removeLayerRecursive(group->m_Layers[i], layer))
            return true;
    }
    return false;
}

// Instantiates the class and both free templates for each supported sample type, because their
// definitions exist only in this file.
#define TAVLIX_INSTANTIATE_DOCUMENT(T)                                                                               \
    template class LayeredFile<T>;                                                                                   \
    template bool isLayerInGroup<T>(const std::shared_ptr<Layer<T>>, const std::shared_ptr<Layer<T>>);               \
    template bool removeLayerRecursive<T>(std::shared_ptr<Layer<T>>, std::shared_ptr<Layer<T>>);

TAVLIX_INSTANTIATE_DOCUMENT(uint8_t)
TAVLIX_INSTANTIATE_DOCUMENT(uint16_t)
TAVLIX_INSTANTIATE_DOCUMENT(float)
} // namespace Tavlix
