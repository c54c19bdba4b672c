/*
 * Turns the layer model into file records. toFileRecords dispatches on the layer's runtime type
 * (section divider, group or image) and returns one LayerRecord with the ChannelImageData it
 * describes. The helpers compute a record rectangle from the canvas and a layer's centre, build
 * mask data, tagged blocks and empty default channels, and move mask and image channels out of the
 * layer, so converting a layer empties its pixel data. groupsOverEmptyBackdrop finds pass-through
 * groups with nothing beneath them, and generateTaggedBlocks writes those as Normal. The macro
 * instantiates each template for uint8_t, uint16_t and float samples.
 */
#include "tavlix/file/LayerToRecords.h"

#include "shared/PixelWindow.h"
#include "tavlix/model/ChannelID.h"
#include "tavlix/model/Logger.h"

#include <algorithm>

namespace Tavlix
{

RecordBounds computeBounds(uint32_t canvasWidth, uint32_t canvasHeight, uint32_t width, uint32_t height, float centerX,
                           float centerY)
{
    // The window's x and y give the top-left corner, and right and bottom add the size; x 10, y 20
    // with 100 by 50 gives left 10, top 20, right 110, bottom 70.
    const PixelWindow window = layerWindow(canvasWidth, canvasHeight, width, height, {centerX, centerY});
    RecordBounds bounds;
    bounds.left = static_cast<int32_t>(window.x);
    bounds.top = static_cast<int32_t>(window.y);
    bounds.right = bounds.left + static_cast<int32_t>(width);
    bounds.bottom = bounds.top + static_cast<int32_t>(height);
    return bounds;
}

namespace
{
// `layers` are one group's children, top-most first; `overNothing`: nothing lies below
// that group, nor below any of its parents.
template <typename T>
void collectOverEmptyBackdrop(const std::vector<std::shared_ptr<Layer<T>>>& layers, bool overNothing,
                              std::unordered_set<const Layer<T>*>& out)
{
    // For root [A, G] with G pass-through, G is collected, and so is any pass-through group last
    // inside G; for root [G, A], neither G nor anything inside it is.
    for (size_t i = 0; i < layers.size(); ++i)
    {
        const auto* group = dynamic_cast<const GroupLayer<T>*>(layers[i].get());
        if (!group)
            continue;
        // Any layer below counts, hidden ones too: showing it would change the picture.
        const bool bottomMost = overNothing && i + 1 == layers.size();
        if (bottomMost && group->m_BlendMode == BlendMode::Passthrough)
            out.insert(group);
        // Every group is visited, but below a group that is not bottom-most the flag stays false,
        // so nothing deeper is collected.
        collectOverEmptyBackdrop(group->m_Layers, bottomMost, out);
    }
}
} // namespace

template <typename T>
std::unordered_set<const Layer<T>*> groupsOverEmptyBackdrop(const LayeredFile<T>& document)
{
    std::unordered_set<const Layer<T>*> groups;
    // The top level starts as over nothing, because the document has no layer beneath it.
    collectOverEmptyBackdrop(document.m_Layers, true, groups);
    return groups;
}

template <typename T>
std::vector<std::shared_ptr<TaggedBlock>> generateTaggedBlocks(const Layer<T>& layer, bool overEmptyBackdrop)
{
    std::vector<std::shared_ptr<TaggedBlock>> blocks;
    if (layer.m_ReferencePointX && layer.m_ReferencePointY)
        blocks.push_back(std::make_shared<ReferencePointTaggedBlock>(*layer.m_ReferencePointX, *layer.m_ReferencePointY));
    // Every layer gets these two blocks, so the list returned here is never empty.
    blocks.push_back(std::make_shared<UnicodeLayerNameTaggedBlock>(layer.m_LayerName, 4));
    blocks.push_back(std::make_shared<ProtectedSettingTaggedBlock>(layer.m_IsLocked));

    if (const auto* group = dynamic_cast<const GroupLayer<T>*>(&layer))
    {
        const auto type = group->m_IsCollapsed ? SectionDividerType::ClosedFolder : SectionDividerType::OpenFolder;
        // Every group carries its blend key, as readers take a group's blend mode from it.
        const BlendMode blend =
            group->m_BlendMode == BlendMode::Passthrough && overEmptyBackdrop ? BlendMode::Normal : group->m_BlendMode;
        blocks.push_back(std::make_shared<LrSectionTaggedBlock>(type, blend));
    }
    else if (dynamic_cast<const SectionDividerLayer<T>*>(&layer))
        blocks.push_back(std::make_shared<LrSectionTaggedBlock>(SectionDividerType::BoundingSectionDivider, std::nullopt));
    return blocks;
}

template <typename T>
std::optional<LayerRecords::LayerMaskData> buildMaskData(const Layer<T>& layer, const FileHeader& header)
{
    // A mask without a channel yields no mask data.
    if (!layer.m_LayerMask || !layer.m_LayerMask->channel)
        return std::nullopt;
    const LayerMaskChannel& mask = *layer.m_LayerMask;
    const ImageChannel& channel = *mask.channel;
    // Negative channel sizes are clamped to zero before the unsigned cast, which gives a zero-size
    // rectangle at the centre.
    const auto bounds = computeBounds(header.m_Width, header.m_Height, static_cast<uint32_t>(std::max(channel.m_Width, 0)),
                                      static_cast<uint32_t>(std::max(channel.m_Height, 0)), channel.m_CenterX,
                                      channel.m_CenterY);
    LayerRecords::LayerMask result;
    result.m_Top = bounds.top;
    result.m_Left = bounds.left;
    result.m_Bottom = bounds.bottom;
    result.m_Right = bounds.right;
    result.m_DefaultColor = mask.defaultColor;
    result.m_PositionRelativeToLayer = mask.relativeToLayer;
    result.m_Disabled = mask.disabled;
    // Only pixel masks are produced.
    result.m_IsVectorMask = false;
    // Set exactly when density or feather is present, so the Has flags and their values stay in
    // step.
    result.m_HasMaskParams = mask.density.has_value() || mask.feather.has_value();
    if (mask.density)
    {
        result.m_HasUserMaskDensity = true;
        result.m_UserMaskDensity = mask.density;
    }
    if (mask.feather)
    {
        result.m_HasUserMaskFeather = true;
        result.m_UserMaskFeather = mask.feather;
    }
    LayerRecords::LayerMaskData data;
    data.m_LayerMask = result;
    return data;
}

void generateDefaultChannels(std::vector<LayerRecords::ChannelInformation>& channelInfo,
                             std::vector<std::unique_ptr<ImageChannel>>& channelData, ColorMode colorMode)
{
    std::vector<int16_t> indices;
    // Colour modes other than RGB, CMYK and grayscale get no default channels.
    switch (colorMode)
    {
    case ColorMode::RGB: indices = {-1, 0, 1, 2}; break;
    case ColorMode::CMYK: indices = {-1, 0, 1, 2, 3}; break;
    case ColorMode::Grayscale: indices = {-1, 0}; break;
    default: break;
    }
    // For RGB, a group holding only a mask ends with five channels: the mask plus four defaults.
    for (const int16_t index : indices)
    {
        const ChannelKey key = indexToChannelID(index, colorMode);
        const bool present = std::any_of(channelInfo.begin(), channelInfo.end(),
                                         [&](const auto& info) { return info.m_ChannelID == key; });
        // A key already in the list is skipped, so calling this after the real channels never
        // duplicates one.
        if (present)
        {
            Logger::getInstance().log(-1, "Layer", "Skipped generation of default channel with ID: %d as it was already present on the data",
                                      static_cast<int>(index));
            continue;
        }
        // The sample type of an empty channel does not matter: it holds no samples.
        channelData.push_back(std::make_unique<ImageChannel>(Compression::Raw, std::vector<uint8_t>{}, key, 0, 0, 0.0f, 0.0f));
        channelInfo.push_back({key, 0u});
    }
}

// Moves the layer's mask channel (if any) to the front of the record's channels.
template <typename T>
void moveMaskChannel(Layer<T>& layer, std::vector<LayerRecords::ChannelInformation>& info,
                     std::vector<std::unique_ptr<ImageChannel>>& channels)
{
    if (layer.m_LayerMask && layer.m_LayerMask->channel)
    {
        auto& mask = layer.m_LayerMask->channel;
        // Pushed before any other channel, because callers run this first, so the mask is always
        // the first channel of the record.
        info.push_back({ChannelKey{ChannelID::UserSuppliedLayerMask, -2}, mask->m_OrigByteSize});
        channels.push_back(std::move(mask));
    }
    // The mask is cleared even when it had no channel, so buildMaskData must run before this.
    layer.m_LayerMask.reset();
}

template <typename T>
std::pair<ChannelImageData, std::vector<LayerRecords::ChannelInformation>> extractChannelImageData(ImageLayer<T>& layer)
{
    std::vector<LayerRecords::ChannelInformation> info;
    std::vector<std::unique_ptr<ImageChannel>> channels;
    moveMaskChannel(layer, info, channels);
    // Channels follow m_ImageData's iteration order; null entries are skipped and get no info
    // entry.
    for (auto& [key, channel] : layer.m_ImageData)
    {
        if (!channel)
            continue;
        info.push_back({key, channel->m_OrigByteSize});
        channels.push_back(std::move(channel));
    }
    // The layer keeps no channels afterwards; its pixels now live only in the returned data.
    layer.m_ImageData.clear();
    return {ChannelImageData(std::move(channels)), std::move(info)};
}

namespace
{
std::optional<AdditionalLayerInfo> wrapBlocks(std::vector<std::shared_ptr<TaggedBlock>> blocks)
{
    // An empty list gives no additional-info block at all.
    if (blocks.empty())
        return std::nullopt;
    return AdditionalLayerInfo(TaggedBlockStorage(std::move(blocks)));
}
} // namespace

template <typename T>
std::pair<LayerRecord, ChannelImageData> toFileRecords(Layer<T>& layer, ColorMode colorMode, const FileHeader& header,
                                                       bool overEmptyBackdrop)
{
    // Default ranges are used for every record.
    LayerRecords::LayerBlendingRanges ranges;

    if (dynamic_cast<SectionDividerLayer<T>*>(&layer))
    {
        auto blocks = wrapBlocks(generateTaggedBlocks(layer));
        std::vector<LayerRecords::ChannelInformation> info;
        std::vector<std::unique_ptr<ImageChannel>> channels;
        generateDefaultChannels(info, channels, colorMode);
        const auto count = static_cast<uint16_t>(info.size());
        LayerRecord record(PascalString("", 4), 0, 0, 0, 0, count, std::move(info), BlendMode::Normal, 255, 0,
                           LayerRecords::BitFlags(false, false, false), std::nullopt, ranges, std::move(blocks));
        return {std::move(record), ChannelImageData(std::move(channels))};
    }

    // The hidden flag is the inverse of visibility; the pixel-data-irrelevant bits stay clear for
    // these records.
    const LayerRecords::BitFlags flags(layer.m_IsLocked, !layer.m_IsVisible, false);

    if (auto* group = dynamic_cast<GroupLayer<T>*>(&layer))
    {
        // A group holds no pixels: its record spans nothing, while its mask keeps
        // the mask's own rectangle. A record rectangle sized like the mask would
        // announce data that the empty colour channels do not have.
        const auto centre = computeBounds(header.m_Width, header.m_Height, 0, 0, layer.m_CenterX, layer.m_CenterY);
        // Built before moveMaskChannel, which clears m_LayerMask.
        auto maskData = buildMaskData(layer, header);
        std::vector<LayerRecords::ChannelInformation> info;
        std::vector<std::unique_ptr<ImageChannel>> channels;
        moveMaskChannel(layer, info, channels);
        auto blocks = wrapBlocks(generateTaggedBlocks(layer, overEmptyBackdrop));
        // Default channels are added after the mask, so the mask stays first.
        generateDefaultChannels(info, channels, colorMode);
        const auto count = static_cast<uint16_t>(info.size());
        // The record never says pass-through; the section block keeps the group's own mode, or
        // Normal over an empty backdrop.
        const BlendMode blend = group->m_BlendMode == BlendMode::Passthrough ? BlendMode::Normal : group->m_BlendMode;
        LayerRecord record(PascalString(layer.m_LayerName, 4), centre.top, centre.left, centre.bottom, centre.right, count,
                           std::move(info), blend, layer.m_Opacity, 0, flags, std::move(maskData), ranges, std::move(blocks));
        return {std::move(record), ChannelImageData(std::move(channels))};
    }

    if (auto* image = dynamic_cast<ImageLayer<T>*>(&layer))
    {
        const auto bounds = computeBounds(header.m_Width, header.m_Height, layer.m_Width, layer.m_Height, layer.m_CenterX,
                                          layer.m_CenterY);
        // Computed, like count and maskData, before extractChannelImageData clears the mask and
        // channels.
        const bool hasMask = layer.m_LayerMask && layer.m_LayerMask->channel;
        // One for the mask plus one per image-data entry.
        const auto count = static_cast<uint16_t>((hasMask ? 1u : 0u) + image->m_ImageData.size());
        auto maskData = buildMaskData(layer, header);
        auto blocks = wrapBlocks(generateTaggedBlocks(layer));
        auto [channelData, info] = extractChannelImageData(*image);
        LayerRecord record(PascalString(layer.m_LayerName, 4), bounds.top, bounds.left, bounds.bottom, bounds.right, count,
                           std::move(info), layer.m_BlendMode, layer.m_Opacity, 0, flags, std::move(maskData), ranges,
                           std::move(blocks));
        return {std::move(record), std::move(channelData)};
    }

    // Any other layer type is logged and gets a default-constructed record with no channel data.
    Logger::getInstance().error("Layer", "Unknown layer type, cannot convert it to file records");
    return {};
}

// Explicit instantiations for the three sample types, so code in other files can link against
// these template definitions.
#define TAVLIX_LAYER_RECORD_INSTANCES(T)                                                                                   \
    template std::unordered_set<const Layer<T>*> groupsOverEmptyBackdrop<T>(const LayeredFile<T>&);                   \
    template std::vector<std::shared_ptr<TaggedBlock>> generateTaggedBlocks<T>(const Layer<T>&, bool);                  \
    template std::optional<LayerRecords::LayerMaskData> buildMaskData<T>(const Layer<T>&, const FileHeader&);           \
    template std::pair<ChannelImageData, std::vector<LayerRecords::ChannelInformation>> extractChannelImageData<T>(      \
        ImageLayer<T>&);                                                                                                 \
    template std::pair<LayerRecord, ChannelImageData> toFileRecords<T>(Layer<T>&, ColorMode, const FileHeader&, bool);

TAVLIX_LAYER_RECORD_INSTANCES(uint8_t)
TAVLIX_LAYER_RECORD_INSTANCES(uint16_t)
TAVLIX_LAYER_RECORD_INSTANCES(float)

} // namespace Tavlix
