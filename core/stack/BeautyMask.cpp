/*
 * Gives a document whose single beauty is partly transparent a layer mask on a group that holds
 * it. maskBeautyGroup finds the beauty's chain of groups and narrows it to the innermost group it
 * shares with the beauty's light passes and, when a difference pair is expected, with the
 * difference group. It then moves the beauty's alpha into that group's mask and strips the
 * transparency from the beauty and its lights. The helpers in the anonymous namespace walk the
 * layer tree, pick out single image layers and combine a layer's transparency with its mask.
 */
#include "core/stack/BeautyMask.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Profiler.h"
#include "core/stack/OptimizeDifference.h"
#include "tavlix/model/ChannelID.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

namespace
{
// Shared pointers into the document's own tree: a Group found here is the object that later gets
// its mask or children changed.
template <typename T>
using Group = std::shared_ptr<Tavlix::GroupLayer<T>>;

// The groups from the document's root down to the one holding `target`, outermost first.
template <typename T>
bool findPath(const std::vector<std::shared_ptr<Tavlix::Layer<T>>>& layers, const Tavlix::Layer<T>* target,
              std::vector<Group<T>>& path)
{
    // Depth-first search. Each group is pushed before its children are searched and popped if the
    // target is not among them. On success `path` holds exactly the target's ancestors; on failure
    // it is left as it was passed in. A target at the root level gives true with nothing added.
    for (const auto& layer : layers)
    {
        if (layer.get() == target)
            return true;
        if (auto group = std::dynamic_pointer_cast<Tavlix::GroupLayer<T>>(layer))
        {
            path.push_back(group);
            if (findPath(group->m_Layers, target, path))
                return true;
            path.pop_back();
        }
    }
    return false;
}

template <typename T>
std::shared_ptr<Tavlix::ImageLayer<T>> imageLayerOf(const ImageAOV<T>& aov)
{
    // Null unless the AOV is made of exactly one layer and that layer holds the variant's first
    // alternative, an image layer. AOVs spread over several layers take no part.
    if (aov.layers.size() != 1 || aov.layers.front().layer.index() != 0)
        return nullptr;
    return std::get<0>(aov.layers.front().layer);
}

// What the layer shows of itself: its transparency times its mask, the mask taken whether it
// is enabled or not; nothing when it has neither.
template <typename T>
std::optional<std::vector<T>> alphaOf(Tavlix::ImageLayer<T>& layer)
{
    constexpr bool kFloat = std::is_same_v<T, float>;
    const double kMax = kFloat ? 1.0 : static_cast<double>(std::numeric_limits<T>::max());
    const std::size_t samples = static_cast<std::size_t>(layer.m_Width) * layer.m_Height;
    std::optional<std::vector<T>> alpha;
    if (layer.m_ImageData.contains(Tavlix::rgbIndexToChannelID(-1)))
        alpha = layer.getChannel(-1, true);
    const auto& mask = layer.m_LayerMask;
    // A mask of its own rectangle is none that process_data makes; it does not stand for the alpha.
    if (mask && mask->channel && static_cast<std::size_t>(mask->channel->m_Width) * mask->channel->m_Height == samples)
    {
        // Mask and transparency multiply, rounded to nearest for integer samples. In 8-bit, an
        // alpha of 200 under a mask of 128 gives 200*128/255 = 100.4, stored as 100. With no
        // transparency channel, or one of another length, the mask alone is taken.
        std::vector<T> values = layer.getMaskData(true);
        if (alpha && alpha->size() == values.size())
            for (std::size_t i = 0; i < values.size(); ++i)
            {
                const double product = static_cast<double>((*alpha)[i]) * static_cast<double>(values[i]) / kMax;
                (*alpha)[i] = kFloat ? static_cast<T>(product) : static_cast<T>(product + 0.5);
            }
        else
            alpha = std::move(values);
    }
    // A result that does not cover the layer's width x height counts as no alpha at all, so the
    // caller sees the layer as opaque.
    if (alpha && alpha->size() != samples)
        return std::nullopt;
    return alpha;
}

template <typename T>
bool allOpaque(const std::vector<T>& alpha)
{
    // An empty vector also counts as opaque. Integer samples are opaque only at their type's
    // maximum, float ones at 1 or above.
    const T kOpaque = std::is_same_v<T, float> ? T(1) : std::numeric_limits<T>::max();
    return std::all_of(alpha.begin(), alpha.end(), [&](T a) { return a >= kOpaque; });
}
} // namespace

template <typename T>
void maskBeautyGroup(const std::vector<std::shared_ptr<ImageFile<T>>>& files, LayerHierarchy<T>& hierarchy)
{
    ProfileScope scope("maskBeautyGroup");
    const ImageAOV<T>* beauty = nullptr;
    std::size_t beauties = 0;
    // Counts, across all files, the beauties that have layers and a registered group. `beauty`
    // ends on the last one found, and it is used only when the count is exactly 1.
    for (const auto& file : files)
        for (const ImageAOV<T>& aov : file->children)
            if (aov.aov_key.type == Enum::AOVType::LrBeauty && !aov.layers.empty() &&
                hierarchy.aovGroups.contains(aov.aov_key))
            {
                beauty = &aov;
                ++beauties;
            }
    // One mask shows one beauty.
    if (beauties != 1)
        return;
    const std::shared_ptr<Tavlix::ImageLayer<T>> beautyLayer = imageLayerOf(*beauty);
    if (!beautyLayer)
        return;
    // `common` starts as the beauty's ancestors and only ever shrinks to a prefix of them. A
    // beauty not found in the tree stops the work here.
    std::vector<Group<T>> common;
    if (!findPath<T>(hierarchy.file.m_Layers, beautyLayer.get(), common))
        return;

    std::optional<std::vector<T>> alpha = alphaOf(*beautyLayer);
    // The data window clipped to the frame equals the frame only when it covers all of it. Such a
    // beauty with no alpha, or a fully opaque one, needs no mask.
    const bool framed = clipWindow(beauty->data_window, beauty->display_window) == beauty->display_window;
    if (framed && (!alpha || allOpaque(*alpha)))
        return;

    // What rebuilds the beauty: its light passes, and the pair to come in the difference group.
    std::vector<std::shared_ptr<Tavlix::ImageLayer<T>>> lights;
    // Lights come only from the beauty's own file token. A light not found in the tree still loses
    // its transparency below but does not narrow `common`.
    for (const auto& file : files)
        for (const ImageAOV<T>& aov : file->children)
            if (aov.file_token == beauty->file_token && isLightAOV(aov.aov_key.type) &&
                hierarchy.aovGroups.contains(aov.aov_key))
                if (auto layer = imageLayerOf(aov))
                    lights.push_back(layer);
    // Keeps the longest prefix shared with `path`. With common [A, B, C] and path [A, D], common
    // becomes [A]; an empty path empties it.
    const auto keepCommon = [&common](const std::vector<Group<T>>& path) {
        const auto end = std::mismatch(common.begin(), common.end(), path.begin(), path.end()).first;
        common.erase(end, common.end());
    };
    for (const auto& light : lights)
    {
        std::vector<Group<T>> path;
        if (findPath<T>(hierarchy.file.m_Layers, light.get(), path))
            keepCommon(path);
    }
    // The pair is expected only for integer samples, with the setting on and two or more lights.
    // Otherwise the difference group plays no part in choosing the masked group.
    const bool pairComing = !std::is_same_v<T, float> && Preferences::getInstance().settings.OptimizeDifference &&
                            lights.size() >= 2;
    if (pairComing)
        if (const std::optional<AOVKey> key = findAOVKey(Preferences::getInstance().aovs, Enum::AOVType::LrDifference))
            if (const auto registered = hierarchy.aovGroups.find(*key); registered != hierarchy.aovGroups.end())
            {
                std::vector<Group<T>> path;
                // A null registered group stands for the document root. keepCommon with an empty
                // path then leaves no shared group, and a new one is made below.
                if (!registered->second)
                    keepCommon(path);
                else if (findPath<T>(hierarchy.file.m_Layers, registered->second.get(), path))
                {
                    // The difference group itself is appended because the pair goes inside it, so
                    // that group may be the innermost shared one.
                    path.push_back(registered->second);
                    keepCommon(path);
                }
            }

    // The innermost shared group takes the mask. If it already has a mask, nothing is changed and
    // the beauty keeps its alpha.
    Group<T> masked = common.empty() ? nullptr : common.back();
    if (masked && masked->m_LayerMask)
        return;
    if (!masked)
    {
        // The template keeps them apart at its top level: one group takes every root layer. The
        // file token alone names the difference group.
        Tavlix::LayerParams<T> params;
        params.name = beauty->file_token + "_alpha";
        masked = std::make_shared<Tavlix::GroupLayer<T>>(params, false);
        masked->m_Layers = std::move(hierarchy.file.m_Layers);
        hierarchy.file.m_Layers = {masked};
        // Groups registered as null (the root) now point at the new group, since it has taken the
        // root's place.
        for (auto& [key, group] : hierarchy.aovGroups)
            if (!group)
                group = masked;
    }

    // The beauty's alpha becomes the group's mask; outside the beauty's data window it is clear.
    const bool disabled = beautyLayer->m_LayerMask && beautyLayer->m_LayerMask->disabled;
    const T kOpaque = std::is_same_v<T, float> ? T(1) : std::numeric_limits<T>::max();
    // With no alpha but a data window short of the frame, the mask is opaque over the beauty
    // layer's own rectangle.
    std::vector<T> maskData =
        alpha ? std::move(*alpha) : std::vector<T>(static_cast<std::size_t>(beautyLayer->m_Width) * beautyLayer->m_Height, kOpaque);
    Tavlix::LayerMaskChannel mask;
    mask.channel = std::make_unique<Tavlix::ImageChannel>(
        Tavlix::Compression::ZipPrediction, maskData, Tavlix::ChannelKey{Tavlix::ChannelID::UserSuppliedLayerMask, -2},
        static_cast<int32_t>(beautyLayer->m_Width), static_cast<int32_t>(beautyLayer->m_Height),
        beautyLayer->m_CenterX, beautyLayer->m_CenterY);
    mask.disabled = disabled;
    // With a default of 0, everything outside the mask's rectangle, that is outside the beauty's
    // data window, is clear.
    mask.defaultColor = 0;
    masked->m_LayerMask = std::move(mask);
    if (masked->m_BlendMode == Tavlix::BlendMode::Passthrough)
        masked->m_BlendMode = Tavlix::BlendMode::Normal;

    // The transparency is dropped only after the mask holds it. The beauty loses its mask
    // outright, while the lights keep theirs but disabled.
    beautyLayer->m_ImageData.erase(Tavlix::rgbIndexToChannelID(-1));
    beautyLayer->m_LayerMask.reset();
    for (const auto& light : lights)
    {
        light->m_ImageData.erase(Tavlix::rgbIndexToChannelID(-1));
        if (light->m_LayerMask)
            light->m_LayerMask->disabled = true;
    }
    Logger::getInstance().log(LogLevel::Info, "Layers",
                              "The beauty '{}' is not opaque over the whole frame: group '{}' carries its alpha as "
                              "its mask, and the beauty and its light passes are opaque inside it",
                              beauty->layer_name, masked->m_LayerName);
}

// Built for 8-bit, 16-bit and float samples only.
template void maskBeautyGroup<uint8_t>(const std::vector<std::shared_ptr<ImageFile<uint8_t>>>&,
                                       LayerHierarchy<uint8_t>&);
template void maskBeautyGroup<uint16_t>(const std::vector<std::shared_ptr<ImageFile<uint16_t>>>&,
                                        LayerHierarchy<uint16_t>&);
template void maskBeautyGroup<float>(const std::vector<std::shared_ptr<ImageFile<float>>>&, LayerHierarchy<float>&);
