#pragma once
// Layer previews: one document layer as opaque 8-bit RGBA pixels whose longer edge stays
// within a maximum. Image layers show their first three channels, masked groups their
// mask in grey (a mask that covers only part of its group in place, the rest in the mask's
// default colour); other layers have none. A preview's buffers follow its own pixels, never
// the group's size. Runs on the load task's thread, no GUI needed.

#include "core/foundation/CallbackPayload.h"
#include "shared/PixelWindow.h"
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

    // Raises the pixel-buffer error unless `samples` is width x height x channels.
    void requireSampleCount(std::size_t samples, PreviewSize size, std::size_t channels);

    template <typename T>
    OIIO::ImageSpec makeImageSpec(const PixelBuffer<T>& buffer, std::size_t channels);

    // Shrinks size so that its longer edge is maxEdge, keeping the aspect (short edge truncated).
    void fitPreviewSize(PreviewSize& size, std::size_t maxEdge);

    // RGBA of three planes and an optional alpha; without alpha every pixel is opaque.
    template <typename T>
    std::vector<T> interleavePixelsRGBA(std::span<const T> r, std::span<const T> g, std::span<const T> b,
                                        std::optional<std::span<const T>> a, uint32_t width, uint32_t height);

    // A preview as it is kept: the 8-bit pixels of one rectangle of it (`box` at `left`, `top`),
    // RGBA or one grey level a pixel, and the grey level everywhere else. An image layer's preview
    // is one whole RGBA rectangle; a mask covering part of its group keeps only the pixels its box
    // touches, so a preview costs what it shows, not the size of its group.
    struct LayerPreviewImage
    {
        PreviewSize size{0, 0};
        std::size_t left = 0;
        std::size_t top = 0;
        PreviewSize box{0, 0};
        std::size_t channels = 4;
        uint8_t outside = 0;
        std::vector<uint8_t> pixels;
        // Where the preview lies in the document (its canvas's corner at (0, 0)), in document
        // pixels: the layer's rectangle, which `size` may show fitted.
        PixelWindow place;

        // No pixels to show: no preview, or one fitted to an edge of 0.
        bool empty() const;
        // The whole preview is `pixels`, RGBA.
        bool whole() const;
        // Every pixel as opaque RGBA, rows top to bottom; empty when empty().
        std::vector<uint8_t> rgba() const;
    };

    // The preview of any layer, or none for a layer without one (a group without a mask, a
    // section divider). Each preview made adds one to the payload's count.
    template <typename T>
    std::optional<LayerPreviewImage> makeLayerPreview(const std::shared_ptr<Tavlix::Layer<T>>& layer, std::size_t maxEdge,
                                                      CallbackPayload& payload);

    // The rectangle a layer's preview covers in a document of canvasWidth x canvasHeight (its corner
    // at (0, 0)): the layer's own, or its mask's when the layer has no size of its own.
    template <typename T>
    PixelWindow previewPlace(const Tavlix::Layer<T>& layer, uint64_t canvasWidth, uint64_t canvasHeight);

    // The preview of any layer as RGBA; size is overwritten only when the layer has one.
    // Each preview made adds one to the payload's count.
    template <typename T>
    std::vector<uint8_t> generatePreview(const std::shared_ptr<Tavlix::Layer<T>>& layer, PreviewSize& size, std::size_t maxEdge,
                                         CallbackPayload& payload);

    namespace Impl
    {
        template <typename T>
        LayerPreviewImage generatePreviewFromImageLayer(const std::shared_ptr<Tavlix::ImageLayer<T>>& layer, std::size_t maxEdge);

        template <typename T>
        LayerPreviewImage generatePreviewFromGroupLayer(const std::shared_ptr<Tavlix::GroupLayer<T>>& layer, std::size_t maxEdge);
    }
}
