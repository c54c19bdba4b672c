/*
 * Builds 8-bit previews of a document's layers, no edge longer than maxEdge, and says where each
 * lies on the canvas. Image layers have their first three channels copied, resampled with
 * OpenImageIO when an edge is too long, interleaved to RGBA and turned into 8 bits, float samples
 * first passing the preview colour transform. Group layers with a mask give a grey preview: a mask
 * covering the whole group is resampled like a channel, while a mask covering only part of it
 * yields just the rectangle of preview pixels whose bilinear lookup touches the mask, plus one
 * grey level for everything else. LayerPreviewImage::rgba expands that rectangle and level into a
 * full RGBA buffer, and previewPlace gives the matching rectangle in the canvas. Everything is
 * instantiated for uint8_t, uint16_t and float samples.
 */
#include "gui/views/LayerPreview.h"

#include "core/foundation/Logger.h"
#include "shared/Parallel.h"
#include "shared/PixelWindow.h"
#include "core/foundation/Profiler.h"
#include "core/input/BitDepth.h"
#include "core/color/ColorManager.h"

#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

namespace GUI
{
    // Compares a sample count with width × height × channels and logs both numbers when they
    // differ; it returns either way and the caller goes on with the buffer.
    void requireSampleCount(std::size_t samples, PreviewSize size, std::size_t channels)
    {
        const std::size_t expected = size.first * size.second * channels;
        if (samples != expected)
            Logger::getInstance().log(LogLevel::Error, "GUI",
                                      "Unable to generate pixel buffer from buffer with size {}, instead expected {} bytes "
                                      "(width: {}, height: {}, channels: {})",
                                      samples, expected, size.first, size.second, channels);
    }

    // Views the caller's samples through the span without owning them, so the vector behind it
    // must outlive the buffer.
    template <typename T>
    PixelBuffer<T>::PixelBuffer(std::span<T> data, PreviewSize size, std::size_t channels)
        : width(size.first), height(size.second), channels(channels), data(data)
    {
        requireSampleCount(data.size(), size, channels);
    }

    // Maps the sample type to an OpenImageIO format: uint8_t and uint16_t as themselves, any other
    // type as FLOAT.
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

    // Resamples the whole source onto the destination's grid with interpolation, using the
    // library's default thread count. The region asks for channel 0 only, which matches the
    // one-channel planes this file passes. A failure is logged and nothing more.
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

    // Scales the longer edge to maxEdge and the other by the aspect, truncated: 4000x1000 with
    // maxEdge 256 gives aspect 4 and 256x64, while 10000x10 gives 256x0, which callers treat as an
    // empty preview.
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
            // A square or taller size lands here: 1000x1000 gives 256x256, and 1000x4000 gives
            // 64x256.
            size.second = maxEdge;
            size.first = std::min(static_cast<std::size_t>(std::trunc(edge * aspect)), maxEdge);
        }
    }

    // Interleaves three or four equal-length planes into RGBA; a size mismatch is logged but the
    // copy still runs with width × height indices.
    template <typename T>
    std::vector<T> interleavePixelsRGBA(std::span<const T> r, std::span<const T> g, std::span<const T> b,
                                        std::optional<std::span<const T>> a, uint32_t width, uint32_t height)
    {
        PROFILE_SCOPE("interleavePixelsRGBA");
        if (r.size() != g.size() || r.size() != b.size() || (a && a->size() != r.size()))
            Logger::getInstance().log(LogLevel::Error, "InterleavePixels", "Unable to interleave channels that do not all have the same size");
        // Alpha for pixels without an alpha plane: 1.0 for float, the type's maximum (255 or
        // 65535) for integers.
        const T opaque = std::is_floating_point_v<T> ? T(1) : std::numeric_limits<T>::max();
        std::vector<T> result(4 * r.size(), opaque);
        // Rows run in parallel and each writes only its own pixels, so no locking is needed.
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

    bool LayerPreviewImage::empty() const
    {
        return size.first == 0 || size.second == 0;
    }

    // True when the pixels already are the full RGBA image, so rgba can return them as they are.
    bool LayerPreviewImage::whole() const
    {
        return channels == 4 && left == 0 && top == 0 && box == size;
    }

    // Expands the box of samples at (left, top) into a width × height RGBA buffer. Inside the box
    // it copies the samples, spreading a one-channel grey value over R, G and B. Outside the box
    // R, G and B get the outside grey level. Alpha is 255 unless the samples carry their own.
    std::vector<uint8_t> LayerPreviewImage::rgba() const
    {
        if (empty())
            return {};
        if (whole())
            return pixels;
        std::vector<uint8_t> result(size.first * size.second * 4, 255);
        parallelForEach(size.second, [&](std::size_t y) {
            uint8_t* row = result.data() + y * size.first * 4;
            const bool inRows = y >= top && y < top + box.second;
            for (std::size_t x = 0; x < size.first; ++x)
            {
                uint8_t* pixel = row + 4 * x;
                if (inRows && x >= left && x < left + box.first)
                {
                    // The box is stored row by row with box.first pixels per row: for left 10, top
                    // 5, box 20x10, pixel (15, 8) reads sample (3 × 20 + 5) × channels.
                    const uint8_t* sample = pixels.data() + ((y - top) * box.first + (x - left)) * channels;
                    for (std::size_t c = 0; c < 3; ++c)
                        pixel[c] = sample[channels == 4 ? c : 0];
                    if (channels == 4)
                        pixel[3] = sample[3];
                }
                else
                    pixel[0] = pixel[1] = pixel[2] = outside;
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
            // convertDepth works on rows of width × 4 samples.
            const uint32_t rowSamples = static_cast<uint32_t>(size.first * 4);
            const uint32_t rows = static_cast<uint32_t>(size.second);
            if constexpr (std::is_same_v<T, uint8_t>)
                return std::move(rgba);
            else if constexpr (std::is_same_v<T, uint16_t>)
                return convertDepth<uint8_t, uint16_t>(rgba, rowSamples, rows);
            else
            {
                // The colour transform rewrites the float samples in place through this buffer
                // before they are narrowed.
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

        // A grey plane of `size` as 8-bit grey levels, by the same road as a colour preview.
        template <typename T>
        std::vector<uint8_t> greyToEightBit(const std::vector<T>& plane, const PreviewSize& size)
        {
            // Copies the plane into R, G and B so a grey plane goes through the same colour
            // transform and depth conversion as a colour preview. Afterwards only the red sample
            // of each pixel is kept.
            std::vector<T> rgba = interleavePixelsRGBA<T>(constSpan(plane), constSpan(plane), constSpan(plane), std::nullopt,
                                                          static_cast<uint32_t>(size.first), static_cast<uint32_t>(size.second));
            PixelBuffer<T>(std::span<T>(rgba), size, 4);
            const std::vector<uint8_t> eight = toEightBit(std::move(rgba), size);
            std::vector<uint8_t> grey(plane.size());
            for (std::size_t i = 0; i < grey.size(); ++i)
                grey[i] = eight[4 * i];
            return grey;
        }

        // A mask's sample for the mask's colour outside its box (0-255).
        template <typename T>
        T maskSample(uint8_t colour)
        {
            // Scales a 0-255 level to the sample's range: 128 gives about 0.502 for float, 128 for
            // uint8_t, and 128 × 257 = 32896 for uint16_t.
            if constexpr (std::is_floating_point_v<T>)
                return static_cast<T>(colour / 255.0f);
            else
                return static_cast<T>(colour * (std::numeric_limits<T>::max() / 255));
        }

        // One axis of a bilinear lookup of the group's plane: the two group pixels around a preview
        // pixel's centre (clamped at the edges) as box coordinates (-1 outside the box), and the
        // weight of the second. Resampling a plane places the centres the same way.
        struct Tap
        {
            int64_t first, second;
            // Weight of `second`: 0 takes only `first`, 0.5 averages the two.
            float weight;
        };

        // Builds the per-pixel taps along one axis: groupEdge pixels map onto previewEdge pixels,
        // and `offset` is the box's start in the group.
        std::vector<Tap> taps(std::size_t previewEdge, std::size_t groupEdge, int64_t offset, std::size_t boxEdge)
        {
            std::vector<Tap> result(previewEdge);
            const double scale = static_cast<double>(groupEdge) / static_cast<double>(previewEdge);
            const int64_t last = static_cast<int64_t>(groupEdge) - 1;
            const auto inBox = [&](int64_t g) {
                const int64_t m = g - offset;
                return m >= 0 && m < static_cast<int64_t>(boxEdge) ? m : int64_t{-1};
            };
            for (std::size_t i = 0; i < previewEdge; ++i)
            {
                // Aligns pixel centres: with groupEdge 1000 and previewEdge 250 (scale 4), i = 0
                // lands at 1.5, so group pixels 1 and 2 get weight 0.5 each. At scale 1 the
                // position is i itself and the weight is 0.
                const double position = (static_cast<double>(i) + 0.5) * scale - 0.5;
                const double floor = std::floor(position);
                // Clamping repeats the edge pixel where the position falls before 0 or the floor +
                // 1 passes the last pixel.
                const int64_t a = std::clamp<int64_t>(static_cast<int64_t>(floor), 0, last);
                const int64_t b = std::clamp<int64_t>(static_cast<int64_t>(floor) + 1, 0, last);
                result[i] = {inBox(a), inBox(b), static_cast<float>(position - floor)};
            }
            return result;
        }

        // The preview pixels whose lookups touch the box: [first, end) of the taps; empty when none.
        std::pair<std::size_t, std::size_t> touched(const std::vector<Tap>& axis)
        {
            // The span runs from the lowest to the highest tap index with either side inside the
            // box.
            std::size_t first = axis.size();
            std::size_t end = 0;
            for (std::size_t i = 0; i < axis.size(); ++i)
                if (axis[i].first >= 0 || axis[i].second >= 0)
                {
                    first = std::min(first, i);
                    end = i + 1;
                }
            // When no tap touches the box this returns {0, 0}, so callers see an empty range.
            return first < end ? std::pair{first, end} : std::pair<std::size_t, std::size_t>{0, 0};
        }
    }

    namespace Impl
    {
        template <typename T>
        LayerPreviewImage generatePreviewFromImageLayer(const std::shared_ptr<Tavlix::ImageLayer<T>>& layer, std::size_t maxEdge)
        {
            PROFILE_SCOPE("Impl::generatePreviewFromImageLayer");
            // Reads channels 0, 1 and 2 as red, green and blue; no alpha plane is passed on, so
            // the preview is opaque.
            static const std::array<int16_t, 3> indices{0, 1, 2};
            LayerPreviewImage preview;
            // `size` aliases preview.size, so fitting it also sets the size the caller sees.
            PreviewSize& size = preview.size;
            size = {layer->m_Width, layer->m_Height};
            // Keeps the layer's own size, because `size` changes when fitted and the planes are
            // still checked and resampled at this size.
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
            // No resampling when both edges already fit within maxEdge.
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
                    return preview;
                std::array<std::vector<T>, 3> resampled;
                {
                    PROFILE_SCOPE("AllocResampledData");
                    parallelForEach(indices.size(), [&](std::size_t i) {
                        // Each channel gets its own zero-filled plane and runs in parallel with
                        // the others.
                        resampled[i].assign(size.first * size.second, T(0));
                        PixelBuffer<T> destination(std::span<T>(resampled[i]), size, 1);
                        PixelBuffer<T>(std::span<T>(planes[i]), layerSize, 1).resample(destination);
                    });
                }
                rgba = interleavePixelsRGBA<T>(constSpan(resampled[0]), constSpan(resampled[1]), constSpan(resampled[2]),
                                               std::nullopt, static_cast<uint32_t>(size.first), static_cast<uint32_t>(size.second));
            }
            PixelBuffer<T>(std::span<T>(rgba), size, 4);
            // A 0x0 layer interleaves to nothing, and its pixels stay empty.
            if (!rgba.empty())
                preview.pixels = toEightBit(std::move(rgba), size);
            // The whole preview is one box at (0, 0), so left and top keep their defaults.
            preview.box = size;
            return preview;
        }

        template <typename T>
        LayerPreviewImage generatePreviewFromGroupLayer(const std::shared_ptr<Tavlix::GroupLayer<T>>& layer, std::size_t maxEdge)
        {
            PROFILE_SCOPE("Impl::generatePreviewFromGroupLayer");
            LayerPreviewImage preview;
            // Without a mask channel the default preview is returned; makeLayerPreview still
            // counts it.
            if (!layer->m_LayerMask || !layer->m_LayerMask->channel)
                return preview;
            const Tavlix::LayerMaskChannel& maskChannel = *layer->m_LayerMask;
            const Tavlix::ImageChannel& channel = *maskChannel.channel;
            // Negative mask dimensions count as 0.
            const PreviewSize maskSize{static_cast<std::size_t>(std::max(channel.m_Width, 0)),
                                       static_cast<std::size_t>(std::max(channel.m_Height, 0))};
            // Checked before anything is read or placed by this size.
            requireSampleCount(channel.m_OrigByteSize / sizeof(T), maskSize, 1);
            // The buffer's length comes from the stored byte size, not from maskSize; the check
            // above logs when the two disagree.
            std::vector<T> mask(channel.m_OrigByteSize / sizeof(T), T(0));
            channel.getData(std::span<T>(mask));
            // One grey channel; rgba spreads it over R, G and B.
            preview.channels = 1;

            // Where the mask's box sits in the group's own rectangle (a cryptomatte's mask covers
            // only its object's box); the rest of the group shows the mask's default colour.
            const PreviewSize group{layer->m_Width, layer->m_Height};
            // Both windows are placed by the same centre convention on a 0x0 canvas, so their
            // difference is the mask's offset inside the group.
            const PixelWindow maskWindow = layerWindow(0, 0, static_cast<int64_t>(maskSize.first), static_cast<int64_t>(maskSize.second),
                                                       {channel.m_CenterX, channel.m_CenterY});
            const PixelWindow groupWindow = layerWindow(0, 0, static_cast<int64_t>(group.first), static_cast<int64_t>(group.second),
                                                        {layer->m_CenterX, layer->m_CenterY});
            const int64_t offsetX = maskWindow.x - groupWindow.x;
            const int64_t offsetY = maskWindow.y - groupWindow.y;
            // A group of zero size is shown by its mask alone, the same way previewPlace places it
            // by the mask.
            if (group.first == 0 || group.second == 0 || (group == maskSize && offsetX == 0 && offsetY == 0))
            {
                // The mask is the group's whole plane.
                PreviewSize& size = preview.size;
                size = maskSize;
                PixelBuffer<T> maskBuffer(std::span<T>(mask), maskSize, 1);
                // Resampled only when an edge is longer than maxEdge, as for an image layer.
                if (maxEdge < maskSize.first || maxEdge < maskSize.second)
                {
                    fitPreviewSize(size, maxEdge);
                    if (size.first == 0 || size.second == 0)
                        return preview;
                    std::vector<T> plane(size.first * size.second, T(0));
                    PixelBuffer<T> destination(std::span<T>(plane), size, 1);
                    maskBuffer.resample(destination);
                    mask = std::move(plane);
                }
                preview.box = size;
                if (!mask.empty())
                    preview.pixels = greyToEightBit(mask, size);
                return preview;
            }

            // The box's part of the preview only: the pixels whose bilinear lookup of the group's
            // plane touches the box, computed without ever holding that plane.
            PreviewSize& size = preview.size;
            // The preview covers the whole group rectangle, fitted to maxEdge.
            size = group;
            if (maxEdge < group.first || maxEdge < group.second)
                fitPreviewSize(size, maxEdge);
            if (size.first == 0 || size.second == 0)
                return preview;
            const T outsideSample = maskSample<T>(maskChannel.defaultColor);
            // The outside level goes through the same conversion as the box, as a 1x1 plane, so
            // both use the same grey scale.
            preview.outside = greyToEightBit(std::vector<T>{outsideSample}, PreviewSize{1, 1})[0];

            // Example: a 1000-wide group previewed at 250 with a 100-wide mask at offset 400
            // touches columns 100 to 124 (group pixels 401 to 498), so left is 100 and the box is
            // 25 wide.
            const std::vector<Tap> columns = taps(size.first, group.first, offsetX, maskSize.first);
            const std::vector<Tap> rows = taps(size.second, group.second, offsetY, maskSize.second);
            const auto [firstColumn, endColumn] = touched(columns);
            const auto [firstRow, endRow] = touched(rows);
            preview.left = firstColumn;
            preview.top = firstRow;
            preview.box = {endColumn - firstColumn, endRow - firstRow};
            // No preview pixel reaches the mask, so rgba fills the whole preview with the outside
            // level.
            if (preview.box.first == 0 || preview.box.second == 0)
            {
                preview.box = {0, 0};
                return preview;
            }

            const float outside = static_cast<float>(outsideSample);
            // The mask's rows are maskSize.first samples long.
            const std::size_t boxWidth = maskSize.first;
            std::vector<T> part(preview.box.first * preview.box.second);
            parallelForEach(preview.box.second, [&](std::size_t y) {
                const Tap& row = rows[firstRow + y];
                // Tap coordinates of -1 lie outside the box and read the outside value, so box
                // edges blend smoothly into the default colour.
                const auto sample = [&](int64_t my, int64_t mx) {
                    return my < 0 || mx < 0 ? outside
                                            : static_cast<float>(mask[static_cast<std::size_t>(my) * boxWidth +
                                                                      static_cast<std::size_t>(mx)]);
                };
                for (std::size_t x = 0; x < preview.box.first; ++x)
                {
                    const Tap& column = columns[firstColumn + x];
                    // Blends horizontally within the upper and lower rows, then blends the two
                    // results vertically.
                    const float top = sample(row.first, column.first) * (1.0f - column.weight) +
                                      sample(row.first, column.second) * column.weight;
                    const float bottom = sample(row.second, column.first) * (1.0f - column.weight) +
                                         sample(row.second, column.second) * column.weight;
                    const float value = top * (1.0f - row.weight) + bottom * row.weight;
                    T& out = part[y * preview.box.first + x];
                    if constexpr (std::is_floating_point_v<T>)
                        out = value;
                    else
                        out = static_cast<T>(std::clamp(value + 0.5f, 0.0f, static_cast<float>(std::numeric_limits<T>::max())));
                }
            });
            // Frees the mask before the grey conversion allocates its buffers.
            mask = {};
            preview.pixels = greyToEightBit(part, preview.box);
            return preview;
        }
    }

    template <typename T>
    std::optional<LayerPreviewImage> makeLayerPreview(const std::shared_ptr<Tavlix::Layer<T>>& layer, std::size_t maxEdge,
                                                      CallbackPayload& payload)
    {
        // Image layers always produce a preview; a group layer produces one only when it has a
        // mask; any other layer returns nullopt.
        std::optional<LayerPreviewImage> preview;
        if (auto image = std::dynamic_pointer_cast<Tavlix::ImageLayer<T>>(layer))
            preview = Impl::generatePreviewFromImageLayer(image, maxEdge);
        else if (auto group = std::dynamic_pointer_cast<Tavlix::GroupLayer<T>>(layer); group && group->m_LayerMask)
            preview = Impl::generatePreviewFromGroupLayer(group, maxEdge);
        else
            return preview;
        // Counts each preview made, including an empty one, but not a layer that was skipped.
        payload.count += 1;
        return preview;
    }

    // Gives the layer's rectangle on a canvas of that size.
    template <typename T>
    PixelWindow previewPlace(const Tavlix::Layer<T>& layer, uint64_t canvasWidth, uint64_t canvasHeight)
    {
        const auto width = static_cast<int64_t>(canvasWidth);
        const auto height = static_cast<int64_t>(canvasHeight);
        // A layer of zero size with a mask channel is placed by the mask's size and centre,
        // matching the mask-only preview built for such a group.
        if ((layer.m_Width == 0 || layer.m_Height == 0) && layer.m_LayerMask && layer.m_LayerMask->channel)
        {
            const Tavlix::ImageChannel& mask = *layer.m_LayerMask->channel;
            return layerWindow(width, height, std::max(mask.m_Width, 0), std::max(mask.m_Height, 0), {mask.m_CenterX, mask.m_CenterY});
        }
        return layerWindow(width, height, layer.m_Width, layer.m_Height, {layer.m_CenterX, layer.m_CenterY});
    }

    // The preview as full RGBA pixels; `size` is written only when a preview is made and keeps its
    // old value otherwise.
    template <typename T>
    std::vector<uint8_t> generatePreview(const std::shared_ptr<Tavlix::Layer<T>>& layer, PreviewSize& size, std::size_t maxEdge,
                                         CallbackPayload& payload)
    {
        const std::optional<LayerPreviewImage> preview = makeLayerPreview(layer, maxEdge, payload);
        if (!preview)
            return {};
        size = preview->size;
        return preview->rgba();
    }

// Explicit instantiations, so other translation units can use these templates for the three sample
// types without seeing their definitions.
#define PELLORA_PREVIEW_INSTANCES(T)                                                                                              \
    template struct PixelBuffer<T>;                                                                                               \
    template OIIO::ImageSpec makeImageSpec<T>(const PixelBuffer<T>&, std::size_t);                                                \
    template std::vector<T> interleavePixelsRGBA<T>(std::span<const T>, std::span<const T>, std::span<const T>,                   \
                                                    std::optional<std::span<const T>>, uint32_t, uint32_t);                       \
    template std::vector<uint8_t> generatePreview<T>(const std::shared_ptr<Tavlix::Layer<T>>&, PreviewSize&, std::size_t,          \
                                                     CallbackPayload&);                                                           \
    template std::optional<LayerPreviewImage> makeLayerPreview<T>(const std::shared_ptr<Tavlix::Layer<T>>&, std::size_t,          \
                                                                  CallbackPayload&);                                              \
    template PixelWindow previewPlace<T>(const Tavlix::Layer<T>&, uint64_t, uint64_t);                                            \
    template LayerPreviewImage Impl::generatePreviewFromImageLayer<T>(const std::shared_ptr<Tavlix::ImageLayer<T>>&, std::size_t); \
    template LayerPreviewImage Impl::generatePreviewFromGroupLayer<T>(const std::shared_ptr<Tavlix::GroupLayer<T>>&, std::size_t);

    PELLORA_PREVIEW_INSTANCES(uint8_t)
    PELLORA_PREVIEW_INSTANCES(uint16_t)
    PELLORA_PREVIEW_INSTANCES(float)
#undef PELLORA_PREVIEW_INSTANCES
}
