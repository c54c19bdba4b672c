#pragma once
// Layer previews: one document layer as opaque 8-bit RGBA pixels whose longer edge stays
// within a maximum. Image layers show their first three channels, masked groups their
// mask in grey; other layers have none. Runs on the load task's thread, no GUI needed.

#include "core/foundation/CallbackPayload.h"
#include "tavlix/model/GroupLayer.h"
#include "tavlix/model/ImageLayer.h"
#include "tavlix/model/Layer.h"

#include <OpenImageIO/imagebuf.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace GUI
{
    // {width, height} in pixels.
    using PreviewSize = std::pair<std::size_t, std::size_t>;

    // A size-checked, non-owning view of width x height x channels samples.
    template <typename T>
    struct PixelBuffer
    {
        // Raises when data does not hold exactly width x height x channels samples.
        PixelBuffer(std::span<T> data, PreviewSize size, std::size_t channels);

        // Bilinear resampling of this single plane over the whole of destination.
        void resample(PixelBuffer<T>& destination) const;

        std::size_t width = 0;
        std::size_t height = 0;
        std::size_t channels = 0;
        std::span<T> data;
    };

    template <typename T>
    OIIO::ImageSpec makeImageSpec(const PixelBuffer<T>& buffer, std::size_t channels);

    // Shrinks size so that its longer edge is maxEdge, keeping the aspect (short edge truncated).
    void fitPreviewSize(PreviewSize& size, std::size_t maxEdge);

    // RGBA of three planes and an optional alpha; without alpha every pixel is opaque.
    template <typename T>
    std::vector<T> interleavePixelsRGBA(std::span<const T> r, std::span<const T> g, std::span<const T> b,
                                        std::optional<std::span<const T>> a, uint32_t width, uint32_t height);

    // The preview of any layer; size is overwritten only when the layer has one.
    // Each preview made adds one to the payload's count.
    template <typename T>
    std::vector<uint8_t> generatePreview(const std::shared_ptr<Tavlix::Layer<T>>& layer, PreviewSize& size, std::size_t maxEdge,
                                         CallbackPayload& payload);

    namespace Impl
    {
        template <typename T>
        std::vector<uint8_t> generatePreviewFromImageLayer(const std::shared_ptr<Tavlix::ImageLayer<T>>& layer, PreviewSize& size,
                                                           std::size_t maxEdge);

        template <typename T>
        std::vector<uint8_t> generatePreviewFromGroupLayer(const std::shared_ptr<Tavlix::GroupLayer<T>>& layer, PreviewSize& size,
                                                           std::size_t maxEdge);
    }
}
