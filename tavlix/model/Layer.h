#pragma once

#include "tavlix/model/Enum.h"
#include "tavlix/model/ImageChannel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tavlix
{
// Parameters of the layer constructors.
template <typename T>
struct LayerParams
{
    // width x height samples
    std::optional<std::vector<T>> mask;
    // UTF-8
    std::string name;
    BlendMode blendMode = BlendMode::Normal;
    // Centre relative to the document's centre, in pixels.
    int32_t centerX = 0;
    int32_t centerY = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t opacity = 255;
    // Codec of every channel of the layer in the file.
    Compression compression = Compression::ZipPrediction;
    ColorMode colorMode = ColorMode::RGB;
    bool visible = true;
    bool locked = false;
};

// The mask of a layer; its channel has the key {UserSuppliedLayerMask, -2}.
struct LayerMaskChannel
{
    std::unique_ptr<ImageChannel> channel;
    bool relativeToLayer = false;
    bool disabled = false;
    // Colour outside the mask rectangle.
    uint8_t defaultColor = 255;
    std::optional<uint8_t> density;
    std::optional<double> feather;
};

// Common base of the layers of a document. The fields are plain data that the
// rest of the system reads and may change in place. Turning a layer into file
// records is the writer's business (tavlix/file); the model knows nothing of bytes.
template <typename T>
class Layer
{
public:
    virtual ~Layer() = default;

    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // The mask's pixels, copied (copy true) or extracted (copy false); an empty
    // vector with a warning when the layer has no mask.
    std::vector<T> getMaskData(bool copy);

    // Builds m_LayerMask from params' mask (copied) when there is one.
    void setMaskFromParams(const LayerParams<T>& params);

    std::string m_LayerName;
    std::optional<LayerMaskChannel> m_LayerMask;
    BlendMode m_BlendMode = BlendMode::Normal;
    bool m_IsVisible = true;
    bool m_IsLocked = false;
    uint8_t m_Opacity = 255;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    // Centre relative to the document's centre.
    float m_CenterX = 0.0f;
    float m_CenterY = 0.0f;
    ColorMode m_ColorMode = ColorMode::RGB;
    std::optional<double> m_ReferencePointX;
    std::optional<double> m_ReferencePointY;

protected:
    Layer() = default;
};

extern template class Layer<uint8_t>;
extern template class Layer<uint16_t>;
extern template class Layer<float>;
} // namespace Tavlix
