#include "gui/views/LayerPreview.h"

#include "core/foundation/Logger.h"
#include "shared/Parallel.h"
#include "core/foundation/Profiler.h"
#include "core/input/BitDepth.h"
#include "core/renderpass/ColorManager.h"

#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

namespace GUI
{
    template <typename T>
    PixelBuffer<T>::PixelBuffer(std::span<T> data, PreviewSize size, std::size_t channels)
        : width(size.first), height(size.second), channels(channels), data(data)
    {
        if (data.size() != width * height * channels)
            Logger::getInstance().log(LogLevel::Error, "GUI",
                                      "Unable to generate pixel buffer from buffer with size {}, instead expected {} bytes "
                                      "(width: {}, height: {}, channels: {})",
                                      data.size(), width * height * channels, width, height, channels);
    }

    template <typename T>
    OIIO::ImageSpec makeImageSpec(const PixelBuffer<T>& buffer, std::size_t channels)
    {
        OIIO::TypeDesc format = OIIO::TypeDesc::FLOAT;
        if constexpr (std::is_same_v<T, uint8_t>)
            format = OIIO::TypeDesc::UINT8;
        else if constexpr (std::is_same_v<T, uint16_t>)
            format = OIIO::TypeDesc::UINT16;
        return OIIO::ImageSpec(static_cast<int>(buffer.width), static_cast<int>(buffer.height), static_cast<int>(channels), format);
    }

    template <typename T>
    void PixelBuffer<T>::resample(PixelBuffer<T>& destination) const
    {
        const OIIO::ImageSpec spec = makeImageSpec(*this, channels);
        // Wraps the samples in place; the library only reads them.
        const OIIO::ImageBuf source(spec, const_cast<T*>(data.data()));
        const OIIO::ROI region(0, static_cast<int>(destination.width), 0, static_cast<int>(destination.height), 0, 1, 0, 1);
        const OIIO::ImageBuf result = OIIO::ImageBufAlgo::resample(source, true, region, 0);
        if (result.has_error() || !result.get_pixels(region, spec.format, destination.data.data()))
            Logger::getInstance().log(LogLevel::Error, "GUI", "Unable to resample layer preview: {}", result.geterror());
    }

    void fitPreviewSize(PreviewSize& size, std::size_t maxEdge)
    {
        const double aspect = static_cast<double>(size.first) / static_cast<double>(size.second);
        const double edge = static_cast<double>(maxEdge);
        if (aspect > 1.0)
        {
            size.first = maxEdge;
            size.second = std::min(static_cast<std::size_t>(std::trunc(edge / aspect)), maxEdge);
        }
        else
        {
            size.second = maxEdge;
            size.first = std::min(static_cast<std::size_t>(std::trunc(edge * aspect)), maxEdge);
        }
    }

    template <typename T>
    std::vector<T> interleavePixelsRGBA(std::span<const T> r, std::span<const T> g, std::span<const T> b,
                                        std::optional<std::span<const T>> a, uint32_t width, uint32_t height)
    {
        PROFILE_SCOPE("interleavePixelsRGBA");
        if (r.size() != g.size() || r.size() != b.size() || (a && a->size() != r.size()))
            Logger::getInstance().log(LogLevel::Error, "InterleavePixels", "Unable to interleave channels that do not all have the same size");
        const T opaque = std::is_floating_point_v<T> ? T(1) : std::numeric_limits<T>::max();
        std::vector<T> result(4 * r.size(), opaque);
        parallelForEach(height, [&](std::size_t row) {
            for (std::size_t x = 0; x < width; ++x)
            {
                const std::size_t i = row * width + x;
                result[4 * i] = r[i];
                result[4 * i + 1] = g[i];
                result[4 * i + 2] = b[i];
                if (a)
                    result[4 * i + 3] = (*a)[i];
            }
        });
        return result;
    }

    namespace
    {
        // The interleaved RGBA samples as 8 bits; float goes through the preview colour transform first.
        template <typename T>
        std::vector<uint8_t> toEightBit(std::vector<T>&& rgba, const PreviewSize& size)
        {
            const uint32_t rowSamples = static_cast<uint32_t>(size.first * 4);
            const uint32_t rows = static_cast<uint32_t>(size.second);
            if constexpr (std::is_same_v<T, uint8_t>)
                return std::move(rgba);
            else if constexpr (std::is_same_v<T, uint16_t>)
                return convertDepth<uint8_t, uint16_t>(rgba, rowSamples, rows);
            else
            {
                PixelBuffer<float> preview(std::span<float>(rgba), size, 4);
                apply_preview_color_transform(preview);
                return convertDepth<uint8_t, float>(rgba, rowSamples, rows);
            }
        }

        template <typename T>
        std::span<const T> constSpan(const std::vector<T>& v)
        {
            return std::span<const T>(v.data(), v.size());
        }
    }

    namespace Impl
    {
        template <typename T>
        std::vector<uint8_t> generatePreviewFromImageLayer(const std::shared_ptr<Tavlix::ImageLayer<T>>& layer, PreviewSize& size,
                                                           std::size_t maxEdge)
        {
            PROFILE_SCOPE("Impl::generatePreviewFromImageLayer");
            static const std::array<int16_t, 3> indices{0, 1, 2};
            size = {layer->m_Width, layer->m_Height};
            const PreviewSize layerSize = size;

            std::array<std::vector<T>, 3> planes;
            {
                PROFILE_SCOPE("ExtractChannels");
                // Copies: the document keeps its compressed data for the write task.
                parallelForEach(indices.size(), [&](std::size_t i) { planes[i] = layer->getChannel(indices[i], true); });
            }
            for (auto& plane : planes)
                PixelBuffer<T>(std::span<T>(plane), layerSize, 1);

            std::vector<T> rgba;
            if (maxEdge >= layerSize.first && maxEdge >= layerSize.second)
            {
                rgba = interleavePixelsRGBA<T>(constSpan(planes[0]), constSpan(planes[1]), constSpan(planes[2]), std::nullopt,
                                               static_cast<uint32_t>(size.first), static_cast<uint32_t>(size.second));
            }
            else
            {
                fitPreviewSize(size, maxEdge);
                // A fitted edge of 0 (a very thin layer) is an empty preview of that size; nothing to resample.
                if (size.first == 0 || size.second == 0)
                    return {};
                std::array<std::vector<T>, 3> resampled;
                {
                    PROFILE_SCOPE("AllocResampledData");
                    parallelForEach(indices.size(), [&](std::size_t i) {
                        resampled[i].assign(size.first * size.second, T(0));
                        PixelBuffer<T> destination(std::span<T>(resampled[i]), size, 1);
                        PixelBuffer<T>(std::span<T>(planes[i]), layerSize, 1).resample(destination);
                    });
                }
                rgba = interleavePixelsRGBA<T>(constSpan(resampled[0]), constSpan(resampled[1]), constSpan(resampled[2]),
                                               std::nullopt, static_cast<uint32_t>(size.first), static_cast<uint32_t>(size.second));
            }
            PixelBuffer<T>(std::span<T>(rgba), size, 4);
            if (rgba.empty())
                return {};
            return toEightBit(std::move(rgba), size);
        }

        // Positions a mask that covers only part of its group (a cryptomatte's box) inside the
        // group's own rectangle, the rest in the mask's default colour, as readers show it.
        template <typename T>
        void expandMaskToLayer(std::vector<T>& mask, PreviewSize& size, const Tavlix::GroupLayer<T>& layer)
        {
            const Tavlix::LayerMaskChannel& maskChannel = *layer.m_LayerMask;
            const Tavlix::ImageChannel& channel = *maskChannel.channel;
            const std::size_t width = layer.m_Width;
            const std::size_t height = layer.m_Height;
            const auto left = [](float centre, double extent) { return static_cast<int64_t>(std::floor(centre - extent / 2.0)); };
            const int64_t offsetX = left(channel.m_CenterX, size.first) - left(layer.m_CenterX, static_cast<double>(width));
            const int64_t offsetY = left(channel.m_CenterY, size.second) - left(layer.m_CenterY, static_cast<double>(height));
            if (width == 0 || height == 0 || (width == size.first && height == size.second && offsetX == 0 && offsetY == 0))
                return;

            T outside;
            if constexpr (std::is_floating_point_v<T>)
                outside = static_cast<T>(maskChannel.defaultColor / 255.0f);
            else
                outside = static_cast<T>(maskChannel.defaultColor * (std::numeric_limits<T>::max() / 255));
            std::vector<T> full(width * height, outside);
            for (std::size_t y = 0; y < size.second; ++y)
            {
                const int64_t ty = offsetY + static_cast<int64_t>(y);
                if (ty < 0 || ty >= static_cast<int64_t>(height))
                    continue;
                const int64_t firstX = std::max<int64_t>(0, -offsetX);
                const int64_t lastX = std::min<int64_t>(static_cast<int64_t>(size.first), static_cast<int64_t>(width) - offsetX);
                if (firstX >= lastX)
                    continue;
                std::copy(mask.begin() + static_cast<std::ptrdiff_t>(y * size.first + firstX),
                          mask.begin() + static_cast<std::ptrdiff_t>(y * size.first + lastX),
                          full.begin() + static_cast<std::ptrdiff_t>(ty * static_cast<int64_t>(width) + offsetX + firstX));
            }
            mask = std::move(full);
            size = {width, height};
        }

        template <typename T>
        std::vector<uint8_t> generatePreviewFromGroupLayer(const std::shared_ptr<Tavlix::GroupLayer<T>>& layer, PreviewSize& size,
                                                           std::size_t maxEdge)
        {
            PROFILE_SCOPE("Impl::generatePreviewFromGroupLayer");
            if (!layer->m_LayerMask || !layer->m_LayerMask->channel)
                return {};
            const Tavlix::ImageChannel& channel = *layer->m_LayerMask->channel;
            std::vector<T> mask(channel.m_OrigByteSize / sizeof(T), T(0));
            channel.getData(std::span<T>(mask));

            size = {static_cast<std::size_t>(channel.m_Width), static_cast<std::size_t>(channel.m_Height)};
            expandMaskToLayer(mask, size, *layer);
            const PreviewSize maskSize = size;
            PixelBuffer<T> maskBuffer(std::span<T>(mask), maskSize, 1);

            std::vector<T> rgba;
            if (maxEdge >= maskSize.first && maxEdge >= maskSize.second)
            {
                rgba = interleavePixelsRGBA<T>(constSpan(mask), constSpan(mask), constSpan(mask), std::nullopt,
                                               static_cast<uint32_t>(size.first), static_cast<uint32_t>(size.second));
            }
            else
            {
                fitPreviewSize(size, maxEdge);
                if (size.first == 0 || size.second == 0)
                    return {};
                std::vector<T> plane(size.first * size.second, T(0));
                PixelBuffer<T> destination(std::span<T>(plane), size, 1);
                maskBuffer.resample(destination);
                rgba = interleavePixelsRGBA<T>(constSpan(plane), constSpan(plane), constSpan(plane), std::nullopt,
                                               static_cast<uint32_t>(size.first), static_cast<uint32_t>(size.second));
            }
            PixelBuffer<T>(std::span<T>(rgba), size, 4);
            if (rgba.empty())
                return {};
            return toEightBit(std::move(rgba), size);
        }
    }

    template <typename T>
    std::vector<uint8_t> generatePreview(const std::shared_ptr<Tavlix::Layer<T>>& layer, PreviewSize& size, std::size_t maxEdge,
                                         CallbackPayload& payload)
    {
        if (auto image = std::dynamic_pointer_cast<Tavlix::ImageLayer<T>>(layer))
        {
            std::vector<uint8_t> preview = Impl::generatePreviewFromImageLayer(image, size, maxEdge);
            payload.count += 1;
            return preview;
        }
        if (auto group = std::dynamic_pointer_cast<Tavlix::GroupLayer<T>>(layer); group && group->m_LayerMask)
        {
            std::vector<uint8_t> preview = Impl::generatePreviewFromGroupLayer(group, size, maxEdge);
            payload.count += 1;
            return preview;
        }
        return {};
    }

#define PELLORA_PREVIEW_INSTANCES(T)                                                                                              \
    template struct PixelBuffer<T>;                                                                                               \
    template OIIO::ImageSpec makeImageSpec<T>(const PixelBuffer<T>&, std::size_t);                                                \
    template std::vector<T> interleavePixelsRGBA<T>(std::span<const T>, std::span<const T>, std::span<const T>,                   \
                                                    std::optional<std::span<const T>>, uint32_t, uint32_t);                       \
    template std::vector<uint8_t> generatePreview<T>(const std::shared_ptr<Tavlix::Layer<T>>&, PreviewSize&, std::size_t,          \
                                                     CallbackPayload&);                                                           \
    template std::vector<uint8_t> Impl::generatePreviewFromImageLayer<T>(const std::shared_ptr<Tavlix::ImageLayer<T>>&,           \
                                                                         PreviewSize&, std::size_t);                              \
    template std::vector<uint8_t> Impl::generatePreviewFromGroupLayer<T>(const std::shared_ptr<Tavlix::GroupLayer<T>>&,           \
                                                                         PreviewSize&, std::size_t);

    PELLORA_PREVIEW_INSTANCES(uint8_t)
    PELLORA_PREVIEW_INSTANCES(uint16_t)
    PELLORA_PREVIEW_INSTANCES(float)
#undef PELLORA_PREVIEW_INSTANCES
}
