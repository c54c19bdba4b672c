// A pass's planes to document layers.
#include "core/input/ImageAOV.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Profiler.h"
#include "core/color/StraightColour.h"
#include "core/input/BitDepth.h"
#include "shared/Parallel.h"
#include "core/preferences/Preferences.h"
#include "tavlix/model/ChannelID.h"
#include "tavlix/model/GroupLayer.h"
#include "tavlix/model/ImageLayer.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <variant>

namespace
{
template <typename T>
constexpr const char* kProcessDataScope = "ImageAOV<float>::process_data";
template <>
constexpr const char* kProcessDataScope<uint8_t> = "ImageAOV<unsigned char>::process_data";
template <>
constexpr const char* kProcessDataScope<uint16_t> = "ImageAOV<unsigned short>::process_data";

// Moves a layer, with its channels and mask, by (dx, dy) pixels.
template <typename T>
void moveLayer(Tavlix::Layer<T>& layer, float dx, float dy)
{
    layer.m_CenterX += dx;
    layer.m_CenterY += dy;
    if (layer.m_LayerMask && layer.m_LayerMask->channel)
    {
        layer.m_LayerMask->channel->m_CenterX += dx;
        layer.m_LayerMask->channel->m_CenterY += dy;
    }
    if (auto* image = dynamic_cast<Tavlix::ImageLayer<T>*>(&layer))
        for (auto& [key, channel] : image->m_ImageData)
            if (channel)
            {
                channel->m_CenterX += dx;
                channel->m_CenterY += dy;
            }
}
// The channel piece of a channel name: what follows its last delimiter ("Y" of "occlusion.Y",
// "a" of "C.a", "A" of "ViewLayer.Combined.A").
std::string_view channelPiece(std::string_view name)
{
    size_t start = 0;
    for (const std::string& delimiter : Preferences::getInstance().settings.Delimiters)
        if (const auto at = delimiter.empty() ? std::string_view::npos : name.rfind(delimiter);
            at != std::string_view::npos)
            start = std::max(start, at + delimiter.size());
    return name.substr(start);
}

bool isAlphaName(std::string_view name)
{
    return name == "A" || name == "a" || name == "alpha";
}

// Whether plane `i` of a colour pass is an alpha: planes 0 to 2 are its colour, wherever the
// file keeps an alpha joined to them; "A", and the alpha of a layer-named pass ("C.a", "Beauty.A").
bool isColourPassAlpha(std::size_t i, const std::vector<std::string>& names)
{
    return Tavlix::rgbIndexToChannelID(static_cast<int16_t>(i)).id == Tavlix::ChannelID::Custom &&
           i < names.size() && isAlphaName(channelPiece(names[i]));
}

// The alpha of a grey pass: its first alpha channel beside the luminance.
std::optional<std::size_t> greyPassAlpha(const std::vector<std::string>& names, std::optional<std::size_t> luminance)
{
    for (std::size_t p = 0; p < names.size(); ++p)
        if (luminance != p && isAlphaName(channelPiece(names[p])))
            return p;
    return std::nullopt;
}

// A float transparency or mask within 0 and 1 (NaN as 0), as 8 and 16 bits hold it by their
// conversion: a filter's ringing or an infinite sample is no coverage beyond the pixel.
template <typename T>
void keepWithinUnit(std::vector<T>& alpha)
{
    if constexpr (std::is_same_v<T, float>)
    {
        constexpr std::size_t kSamplesPerTask = std::size_t{1} << 16;
        parallelForEach((alpha.size() + kSamplesPerTask - 1) / kSamplesPerTask, [&](std::size_t task) {
            const std::size_t end = std::min(alpha.size(), (task + 1) * kSamplesPerTask);
            for (std::size_t i = task * kSamplesPerTask; i < end; ++i)
                alpha[i] = unitAlpha(alpha[i]);
        });
    }
}

// Gives `alpha` its place as "AlphaHandling" says: the transparency, the mask, or nothing.
// False when the setting keeps it where it is.
template <typename T>
bool placeAlpha(std::unordered_map<int16_t, std::vector<T>>& channels, Tavlix::LayerParams<T>& params,
                std::vector<T>& alpha)
{
    switch (Preferences::getInstance().settings.AlphaHandling)
    {
    case Enum::AlphaHandling::Alpha:
        keepWithinUnit(alpha);
        channels[-1] = std::move(alpha);
        return true;
    case Enum::AlphaHandling::Mask:
    case Enum::AlphaHandling::MaskDisabled:
        keepWithinUnit(alpha);
        params.mask = std::move(alpha);
        return true;
    case Enum::AlphaHandling::Ignore:
        return true;
    default:
        return false;
    }
}
} // namespace

std::optional<std::size_t> luminanceChannel(const std::vector<std::string>& channelNames)
{
    for (std::size_t i = 0; i < channelNames.size(); ++i)
        if (const std::string_view piece = channelPiece(channelNames[i]); piece == "Y" || piece == "y")
            return i;
    return std::nullopt;
}

template <typename T>
template <typename S>
std::vector<LayerEntry<T>> ImageAOV<T>::process_data(std::vector<std::vector<S>>& planes)
{
    PROFILE_SCOPE(kProcessDataScope<T>);
    Logger& logger = Logger::getInstance();
    const uint32_t w = static_cast<uint32_t>(data_window.width);
    const uint32_t h = static_cast<uint32_t>(data_window.height);

    Tavlix::LayerParams<T> params;
    params.name = layer_name;
    params.width = w;
    params.height = h;

    std::vector<LayerEntry<T>> result;
    std::unordered_map<int16_t, std::vector<T>> channels;

    auto makeImageLayer = [&] {
        PROFILE_SCOPE("CreateImageLayer");
        auto layer = std::make_shared<Tavlix::ImageLayer<T>>(std::move(channels), params);
        result.emplace_back(aov_key, layer);
        return layer;
    };
    // A layer whose alpha became its mask, the mask written disabled when the setting says so.
    auto makeAlphaLayer = [&] {
        auto layer = makeImageLayer();
        if (Preferences::getInstance().settings.AlphaHandling == Enum::AlphaHandling::MaskDisabled &&
            layer->m_LayerMask.has_value())
            layer->m_LayerMask->disabled = true;
    };

    if (aov_key.type == Enum::AOVType::LrCryptomatte)
    {
        if (!cryptomatte)
            logger.log(LogLevel::Error, "Cryptomatte",
                       "Internal Error: Found cryptomatte aov type but not cryptomatte definition in file header");
        result = cryptomatte->template decode_into_layers<T, S>(planes, aov_key, w, h);
    }
    else if (aov_key.type == Enum::AOVType::LrZDepth || channel_structure == ChannelStructure::Z)
    {
        if (planes.size() != 1)
            throw PassUnreadable(fmt::format("ZDepth contained more than one channel, skipping layer '{}'", layer_name));
        std::vector<T> depth = convertDepth<T, S>(planes[0], w, h);
        channels[0] = depth;
        channels[1] = depth;
        channels[2] = std::move(depth);
        makeImageLayer();
    }
    else if (channel_structure == ChannelStructure::Unknown)
    {
        if (planes.empty())
        {
            logger.log(LogLevel::Warning, "AOV", "Empty image data encountered while parsing AOV '{}'. Skipping this aov",
                       layer_name);
            return result;
        }
        for (size_t p = 0; p < planes.size(); ++p)
        {
            if (p <= 2)
            {
                channels[static_cast<int16_t>(p)] = convertDepth<T, S>(planes[p], w, h);
                continue;
            }
            logger.log(LogLevel::Warning, "AOV",
                       "While handling AOV: '{}'. Discarding channel [{}: '{}'] because it exceeds the the maximum index "
                       "of 2 for unknown data.",
                       layer_name, p, p < channel_names.size() ? channel_names[p] : std::string());
        }
        // One plane shows as grey; with two, blue repeats the second.
        for (int16_t k = static_cast<int16_t>(channels.size()); k < 3; ++k)
            channels[k] = channels[static_cast<int16_t>(k - 1)];
        makeImageLayer();
    }
    else if (channel_structure == ChannelStructure::Y)
    {
        // A luminance pass is grey: Y in red, green and blue, its alpha handled as any pass's.
        const std::optional<std::size_t> luminance = luminanceChannel(channel_names);
        const std::optional<std::size_t> alphaPlane = greyPassAlpha(channel_names, luminance);
        std::optional<std::vector<T>> alpha;
        for (size_t p = 0; p < planes.size(); ++p)
        {
            if (luminance == p)
            {
                channels[0] = convertDepth<T, S>(planes[p], w, h);
                channels[1] = channels[0];
                channels[2] = channels[0];
            }
            else if (alphaPlane == p)
                alpha = convertDepth<T, S>(planes[p], w, h);
            else
                logger.log(LogLevel::Warning, "AOV",
                           "While handling AOV: '{}'. Discarding channel [{}: '{}'] of a grey pass.", layer_name, p,
                           p < channel_names.size() ? channel_names[p] : std::string());
        }
        if (alpha)
            placeAlpha(channels, params, *alpha);
        makeAlphaLayer();
    }
    else
    {
        for (size_t i = 0; i < planes.size(); ++i)
            channels[static_cast<int16_t>(i)] = convertDepth<T, S>(planes[i], w, h);
        remap_alpha_channels(channels, params);
        makeAlphaLayer();
    }

    // Layers are made centred on the canvas; the data window may lie anywhere in the display
    // window, or reach beyond it.
    const LayerCentre centre = layerCentre(data_window, display_window);
    const float dx = centre.x;
    const float dy = centre.y;
    if (dx != 0.0f || dy != 0.0f)
        for (LayerEntry<T>& entry : result)
            std::visit([&](const auto& layer) { moveLayer<T>(*layer, dx, dy); }, entry.layer);

    layers = result;
    return result;
}

template <typename T>
void ImageAOV<T>::remap_alpha_channels(std::unordered_map<int16_t, std::vector<T>>& channels,
                                       Tavlix::LayerParams<T>& params)
{
    if (channel_indices.size() != channels.size())
        Logger::getInstance().log(LogLevel::Error, "FileIO",
                                  "{}: Unable to remap alpha channels on aov due to a channel mismatch, skipping this "
                                  "layers alpha processing",
                                  layer_name);

    const size_t n = channels.size();
    for (size_t i = 0; i < n; ++i)
    {
        if (!isColourPassAlpha(i, channel_names))
            continue;
        const auto key = static_cast<int16_t>(i);
        auto it = channels.find(key);
        // References into the map outlive the insertion of the transparency.
        if (it != channels.end() && placeAlpha(channels, params, it->second))
            channels.erase(key);
    }
}

template <typename T>
std::optional<StraightColour> ImageAOV<T>::straight_colour() const
{
    switch (Preferences::getInstance().settings.AlphaHandling)
    {
    case Enum::AlphaHandling::Alpha:
    case Enum::AlphaHandling::Mask:
    case Enum::AlphaHandling::MaskDisabled:
        break;
    default:
        return std::nullopt;
    }
    // The passes process_data gives no alpha: mattes, depth, data of unknown channels.
    if (aov_key.type == Enum::AOVType::LrCryptomatte || aov_key.type == Enum::AOVType::LrZDepth ||
        channel_structure == ChannelStructure::Z || channel_structure == ChannelStructure::Unknown)
        return std::nullopt;
    const std::size_t planes = channel_indices.size();
    if (channel_structure == ChannelStructure::Y)
    {
        const std::optional<std::size_t> luminance = luminanceChannel(channel_names);
        const std::optional<std::size_t> alpha = greyPassAlpha(channel_names, luminance);
        if (!luminance || !alpha || *luminance >= planes || *alpha >= planes)
            return std::nullopt;
        return StraightColour{*alpha, {*luminance}};
    }
    // Of several alphas the last one is placed, as remap_alpha_channels places them in turn.
    std::optional<std::size_t> alpha;
    for (std::size_t i = 0; i < planes; ++i)
        if (isColourPassAlpha(i, channel_names))
            alpha = i;
    if (!alpha)
        return std::nullopt;
    StraightColour straight{*alpha, {}};
    for (std::size_t c = 0; c < 3 && c < planes; ++c)
        straight.colour.push_back(c);
    return straight;
}

#define PELLORA_AOV_INSTANCE(T)                                                                                       \
    template void ImageAOV<T>::remap_alpha_channels(std::unordered_map<int16_t, std::vector<T>>&,                    \
                                                    Tavlix::LayerParams<T>&);                                         \
    template std::optional<StraightColour> ImageAOV<T>::straight_colour() const;                                     \
    template std::vector<LayerEntry<T>> ImageAOV<T>::process_data<half>(std::vector<std::vector<half>>&);            \
    template std::vector<LayerEntry<T>> ImageAOV<T>::process_data<float>(std::vector<std::vector<float>>&);
PELLORA_AOV_INSTANCE(uint8_t)
PELLORA_AOV_INSTANCE(uint16_t)
PELLORA_AOV_INSTANCE(float)
#undef PELLORA_AOV_INSTANCE
