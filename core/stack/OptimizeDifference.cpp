#include "core/stack/OptimizeDifference.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Profiler.h"
#include "core/input/RenderFiles.h"
#include "core/stack/ApplyDifference.h"

#include <iterator>
#include <new>
#include <string>
#include <unordered_map>

bool isLightAOV(Enum::AOVType type)
{
    switch (type)
    {
    case Enum::AOVType::LrDiffuse:
    case Enum::AOVType::LrGlobalIllumination:
    case Enum::AOVType::LrReflect:
    case Enum::AOVType::LrRefract:
    case Enum::AOVType::LrSpecular:
    case Enum::AOVType::LrSSS:
    case Enum::AOVType::LrCaustics:
    case Enum::AOVType::LrEmission:
        return true;
    default:
        return false;
    }
}

namespace
{
// `alpha` is the pair's transparency: copied into the add layer, moved into the subtract layer.
template <typename T>
std::shared_ptr<Tavlix::ImageLayer<T>> makeDifferenceLayer(ChannelSet<T>& channels, std::vector<T> alpha,
                                                           std::string name, Tavlix::BlendMode blendMode,
                                                           const ImageAOV<T>& beauty)
{
    std::unordered_map<int16_t, std::vector<T>> data;
    for (int16_t c = 0; c < 3; ++c)
        data[c] = std::move(channels[static_cast<std::size_t>(c)]);
    data[-1] = std::move(alpha);
    Tavlix::LayerParams<T> params;
    params.name = std::move(name);
    params.blendMode = blendMode;
    // The pair covers the display window, as the canvas does.
    params.width = static_cast<uint32_t>(beauty.display_window.width);
    params.height = static_cast<uint32_t>(beauty.display_window.height);
    return std::make_shared<Tavlix::ImageLayer<T>>(std::move(data), params);
}

template <typename T>
void optimize(const std::vector<std::shared_ptr<ImageFile<T>>>& files, LayerHierarchy<T>& hierarchy,
              CallbackPayload& payload)
{
    Logger& logger = Logger::getInstance();

    // Groups in the order their file tokens are first met, so the run is reproducible.
    std::vector<std::string> order;
    std::unordered_map<std::string, BeautyGroup<T>> groups;
    // Per file token, the beauties that were not loaded ("'<pass>' of file '<path>'").
    std::unordered_map<std::string, std::vector<std::string>> skippedBeauties;
    // Per file token, the loaded light passes that the layer template does not place.
    std::unordered_map<std::string, size_t> leftOutLights;
    std::unordered_map<std::string, std::ptrdiff_t> beautyDepths;
    for (const auto& file : files)
        for (const ImageAOV<T>& aov : file->children)
        {
            auto [it, inserted] = groups.try_emplace(aov.file_token);
            if (inserted)
                order.push_back(aov.file_token);
            const bool beauty = aov.aov_key.type == Enum::AOVType::LrBeauty;
            if (!beauty && !isLightAOV(aov.aov_key.type))
                continue;
            // A pass that failed to load made no layer: the pair is made without it, as without a
            // file that could not be opened. Its one line said so when it failed.
            if (aov.layers.empty())
            {
                if (beauty)
                    skippedBeauties[aov.file_token].push_back(
                        fmt::format("'{}' of file '{}'", aov.layer_name, file->path.string()));
                continue;
            }
            if (beauty)
            {
                // Of two renders of the shot, the one nearer the stack's folder lies above.
                const auto depth = pathDepth(file->path);
                const auto [nearest, first] = beautyDepths.try_emplace(aov.file_token, depth);
                if (first || depth <= nearest->second)
                {
                    it->second.beauty = aov;
                    nearest->second = depth;
                }
            }
            // A light pass the layer template leaves out (already said) is no part of the picture.
            else if (!hierarchy.aovGroups.contains(aov.aov_key))
                ++leftOutLights[aov.file_token];
            else
                it->second.aovs.push_back(aov);
        }
    // Units of the groups that make difference layers: applyDifference's, then the two layers.
    uint64_t units = 0;
    for (const auto& [token, group] : groups)
    {
        // A pair needs two light passes.
        if (group.beauty && group.aovs.size() >= 2)
            units += Impl::differenceSteps(group.aovs.size()) + 2;
    }
    payload.numElements = units;

    uint64_t processed = 0;
    for (const std::string& token : order)
    {
        throwIfStopped();
        BeautyGroup<T>& group = groups.at(token);
        for (const std::string& pass : skippedBeauties[token])
            logger.log(LogLevel::Warning, "Optimize",
                       "The beauty {} was not loaded, no difference layers are made for '{}'", pass, token);
        if (!group.beauty)
            continue;
        // One light pass, however the others went missing (never rendered, unreadable when
        // listed, or when read), makes no pair: the document is written without it.
        if (group.aovs.size() == 1 || (group.aovs.empty() && leftOutLights[token] > 0))
        {
            logger.log(LogLevel::Warning, "Optimize",
                       "Fewer than two light passes of beauty '{}' are placed in the document, no difference layers "
                       "are made for it",
                       group.beauty->layer_name);
            continue;
        }
        if (group.aovs.empty())
        {
            logger.log(LogLevel::Warning, "Optimize",
                       "Unable to find aov matches for beauty '{}', skipping aov optimization on this layer", token);
            continue;
        }

        Tavlix::LayerParams<T> groupParams;
        groupParams.name = token;
        groupParams.blendMode = Tavlix::BlendMode::Passthrough;
        auto differenceGroup = std::make_shared<Tavlix::GroupLayer<T>>(groupParams, true);
        if (processed != 0)
            differenceGroup->m_IsVisible = false;

        logger.log(LogLevel::Info, "Optimize", "Started processing beauty '{}", group.beauty->layer_name);
        DifferenceChannels<T> channels =
            Impl::applyDifference(group.aovs, *group.beauty, [&payload] { payload.count += 1; });
        {
            ProfileScope scope("Generating add layer");
            auto layer = makeDifferenceLayer(channels.positive, channels.alpha, token + "_add_layer",
                                             Tavlix::BlendMode::LinearDodge, *group.beauty);
            differenceGroup->addLayer(hierarchy.file, layer);
        }
        payload.count += 1;
        {
            ProfileScope scope("Generating subtract layer");
            auto layer = makeDifferenceLayer(channels.negative, std::move(channels.alpha), token + "_subtract_layer",
                                             Tavlix::BlendMode::Subtract, *group.beauty);
            differenceGroup->addLayer(hierarchy.file, layer);
        }
        payload.count += 1;

        const AOVKey differenceKey = Preferences::getInstance().aovs.keyOf(Enum::AOVType::LrDifference);
        const auto parent = hierarchy.get_aov_group(differenceKey);
        const auto registered = hierarchy.aovGroups.find(differenceKey);
        if (!parent && registered != hierarchy.aovGroups.end())
            // The template names the difference AOV at its top level: its layers go to the root.
            hierarchy.file.addLayer(differenceGroup);
        else if (!parent)
            logger.log(LogLevel::Warning, "Optimize",
                       "Unable to find 'LrDifference' AOV in Preferences, skipping saving Difference AOVs for Beauty: "
                       "'{}'",
                       token);
        else
            parent->addLayer(hierarchy.file, differenceGroup);
        ++processed;
    }
}
} // namespace

template <typename T>
void optimizeDifference(const std::vector<std::shared_ptr<ImageFile<T>>>& files, LayerHierarchy<T>& hierarchy,
                        CallbackPayload& payload)
{
    if constexpr (std::is_same_v<T, float>)
    {
        (void)files;
        (void)hierarchy;
        (void)payload;
        Logger::getInstance().log(LogLevel::Info, "Optimize",
                                  "Skipped processing of AOVs as 32-bit files dont require optimizing");
    }
    else
    {
        const StopScope stop = payload.stopScope();
        try
        {
            optimize(files, hierarchy, payload);
        }
        catch (const std::bad_alloc&)
        {
            raiseOutOfMemory("Optimize", "to make the difference layers");
        }
    }
}

template void optimizeDifference<uint8_t>(const std::vector<std::shared_ptr<ImageFile<uint8_t>>>&,
                                          LayerHierarchy<uint8_t>&, CallbackPayload&);
template void optimizeDifference<uint16_t>(const std::vector<std::shared_ptr<ImageFile<uint16_t>>>&,
                                           LayerHierarchy<uint16_t>&, CallbackPayload&);
template void optimizeDifference<float>(const std::vector<std::shared_ptr<ImageFile<float>>>&,
                                        LayerHierarchy<float>&, CallbackPayload&);
