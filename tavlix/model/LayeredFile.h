#pragma once

#include "tavlix/model/Enum.h"
#include "tavlix/model/GroupLayer.h"
#include "tavlix/model/ImageLayer.h"
#include "tavlix/model/Layer.h"
#include "tavlix/model/ProgressCallback.h"
#include "tavlix/model/SectionDividerLayer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace Tavlix
{
enum LayerOrder
{
    forward = 0,
    reverse = 1,
};

// The in-memory layered document. Layers are shared, never copied; identity is
// pointer identity, never the name.
template <typename T>
class LayeredFile
{
public:
    LayeredFile(ColorMode colorMode, uint64_t width, uint64_t height);

    // Appends layer to the root list unless the document already holds it.
    void addLayer(std::shared_ptr<Layer<T>> layer);

    // True when layer is a root layer or lies at any depth below a root group.
    bool isLayerInDocument(const std::shared_ptr<Layer<T>> layer) const;

    // Removes the first occurrence of layer (depth-first, document order);
    // a layer that the document does not hold changes nothing.
    void removeLayer(std::shared_ptr<Layer<T>> layer);

    // The tree as one list, each group followed by its contents and a new section
    // divider; reverse gives the same list back to front. With a start layer only
    // that layer (and its contents) is flattened.
    std::vector<std::shared_ptr<Layer<T>>> flattenLayers(std::optional<std::shared_ptr<Layer<T>>> layer = std::nullopt,
                                                         LayerOrder order = LayerOrder::forward) const;

    // Colour channels of the merged image by colour mode (RGB/Lab 3, CMYK 4, others 1).
    uint16_t getNumChannels() const;

    // Writes the document as PSD or PSB by the path's extension; consumes the
    // layers' pixel data. Defined by the writer in tavlix/file.
    void write(std::filesystem::path path, ProgressCallback& progress, bool forceOverwrite);

    std::vector<std::shared_ptr<Layer<T>>> m_Layers;
    std::vector<uint8_t> m_ICCProfile;
    float m_DotsPerInch = 72.0f;
    BitDepth m_BitDepth;
    ColorMode m_ColorMode;
    uint64_t m_Width;
    uint64_t m_Height;
};

// True when group is a GroupLayer and layer lies at any depth below it.
template <typename T>
bool isLayerInGroup(const std::shared_ptr<Layer<T>> group, const std::shared_ptr<Layer<T>> layer);

// Removes layer from parent's children or from any group below them; false when
// not found or when parent is not a group.
template <typename T>
bool removeLayerRecursive(std::shared_ptr<Layer<T>> parent, std::shared_ptr<Layer<T>> layer);

extern template class LayeredFile<uint8_t>;
extern template class LayeredFile<uint16_t>;
extern template class LayeredFile<float>;
} // namespace Tavlix
