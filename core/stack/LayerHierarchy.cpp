/*
 * Builds one layered document from AOV layers. add_aov_layer files each layer under its AOV key.
 * generate then walks the layer template: it creates a group for each plain entry, and places each
 * named AOV's layers, sorted by name, under that group or at the root. It records that parent in
 * aovGroups. generate also warns about registered AOVs the template never names, and about a stack
 * with no beauty. expand_to_fit_elements and remove_empty_layers read aovGroups, so they are only
 * meaningful after generate.
 */
#include "core/stack/LayerHierarchy.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Profiler.h"
#include "tavlix/file/Utf8.h"
#include "tavlix/model/Logger.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <tuple>
#include <type_traits>

namespace
{
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Each byte is xored in before the multiply, so byte order changes the result. A size of 0 returns
// the offset basis unchanged.
uint64_t fnv1a(const unsigned char* bytes, std::size_t size)
{
    uint64_t hash = kFnvOffset;
    for (std::size_t i = 0; i < size; ++i)
    {
        hash ^= bytes[i];
        hash *= kFnvPrime;
    }
    return hash;
}

// Profile scope names, spelled as the compiler names the sample types.
template <typename T>
struct ScopeNames;
template <>
struct ScopeNames<uint8_t>
{
    static constexpr const char* ctor = "LayerHierarchy<unsigned char>::LayerHierarchy";
    static constexpr const char* generate = "LayerHierarchy<unsigned char>::generate";
    static constexpr const char* fit = "LayerHierarchy<unsigned char>::expand_to_fit_elements";
};
template <>
struct ScopeNames<uint16_t>
{
    static constexpr const char* ctor = "LayerHierarchy<unsigned short>::LayerHierarchy";
    static constexpr const char* generate = "LayerHierarchy<unsigned short>::generate";
    static constexpr const char* fit = "LayerHierarchy<unsigned short>::expand_to_fit_elements";
};
template <>
struct ScopeNames<float>
{
    static constexpr const char* ctor = "LayerHierarchy<float>::LayerHierarchy";
    static constexpr const char* generate = "LayerHierarchy<float>::generate";
    static constexpr const char* fit = "LayerHierarchy<float>::expand_to_fit_elements";
};
} // namespace

uint64_t hashAOVKey(const AOVKey& key)
{
    // The value goes through int32_t first, so a negative enum value keeps its two's-complement
    // bits. Bytes are taken lowest first, so the hash does not depend on the host's byte order.
    const uint32_t type = static_cast<uint32_t>(static_cast<int32_t>(key.type));
    const unsigned char typeBytes[4] = {static_cast<unsigned char>(type & 0xff),
                                        static_cast<unsigned char>((type >> 8) & 0xff),
                                        static_cast<unsigned char>((type >> 16) & 0xff),
                                        static_cast<unsigned char>((type >> 24) & 0xff)};
    const uint64_t typeHash = fnv1a(typeBytes, 4);
    const uint64_t nameHash =
        fnv1a(reinterpret_cast<const unsigned char*>(key.AOVName.data()), key.AOVName.size());
    // The shift keeps equal type and name hashes from cancelling to zero, as a plain xor of the
    // two would.
    return typeHash ^ (nameHash << 1);
}

template <typename T>
Tavlix::BlendMode toDocumentBlendMode(Enum::BlendMode mode, bool isGroup)
{
    switch (mode)
    {
    case Enum::BlendMode::BlNormal:
        return isGroup ? Tavlix::BlendMode::Passthrough : Tavlix::BlendMode::Normal;
    case Enum::BlendMode::BlAdd:
        return std::is_same_v<T, float> ? Tavlix::BlendMode::LinearDodge : Tavlix::BlendMode::Screen;
    case Enum::BlendMode::BlMultiply:
        return Tavlix::BlendMode::Multiply;
    }
    // Only an enum value that none of the cases cover reaches this point.
    Logger::getInstance().log(LogLevel::Warning, "BlendMode",
                              "Unable to match blend mode to Photoshop blend mode, returning blend mode normal");
    return Tavlix::BlendMode::Normal;
}

std::optional<AOVKey> findAOVKey(const AOVsPreference& aovs, Enum::AOVType type)
{
    return aovs.findKey(type);
}

template <typename T>
bool isEmptyLayer(const std::shared_ptr<Tavlix::Layer<T>>& layer)
{
    // A null layer counts as empty, so a group holding only null children is empty too.
    if (!layer)
        return true;
    // A mask is checked before the layer's type, so a masked group counts as non-empty even if
    // every child is empty.
    if (layer->m_LayerMask.has_value())
        return false;
    // A group with no children is empty, because all_of over an empty range is true.
    if (const auto group = std::dynamic_pointer_cast<Tavlix::GroupLayer<T>>(layer))
        return std::all_of(group->m_Layers.begin(), group->m_Layers.end(),
                           [](const std::shared_ptr<Tavlix::Layer<T>>& child) { return isEmptyLayer<T>(child); });
    if (std::dynamic_pointer_cast<Tavlix::ImageLayer<T>>(layer))
        return false;
    // Any layer that is neither a group nor an image layer counts as empty.
    return true;
}

template <typename T>
LayerHierarchy<T>::LayerHierarchy() : file(Tavlix::ColorMode::RGB, 1, 1)
{
    ProfileScope scope(ScopeNames<T>::ctor);
}

template <typename T>
void LayerHierarchy<T>::add_aov_layer(std::shared_ptr<Tavlix::Layer<T>> layer, const AOVKey& key)
{
    // operator[] creates the bucket on first use. Layers keep their registration order, and
    // get_aov_layer returns the front one.
    aovLayers[key].push_back(std::move(layer));
}

template <typename T>
void LayerHierarchy<T>::appendTo(const std::shared_ptr<Tavlix::GroupLayer<T>>& parent,
                                 std::shared_ptr<Tavlix::Layer<T>> layer)
{
    // A null parent means the layer goes at the document root.
    if (parent)
        parent->addLayer(file, std::move(layer));
    else
        file.addLayer(std::move(layer));
}

template <typename T>
void LayerHierarchy<T>::generateNode(const LayerPreference& entry,
                                     const std::shared_ptr<Tavlix::GroupLayer<T>>& parent,
                                     std::unordered_set<const Tavlix::Layer<T>*>& placed)
{
    if (entry.hasAOV())
    {
        const AOVKey key = entry.aov();
        // The parent is recorded even when no layer was registered for the key, so get_aov_group
        // and the left-out check still see the AOV. If several template entries name the same AOV,
        // the last one visited overwrites the earlier ones.
        aovGroups[key] = parent;
        const auto bucket = aovLayers.find(key);
        if (bucket == aovLayers.end())
            return;
        // The sort works on a copy, so aovLayers keeps its registration order. stable_sort keeps
        // that order among layers of equal name.
        std::vector<std::shared_ptr<Tavlix::Layer<T>>> sorted = bucket->second;
        // std::string compares its bytes as unsigned char, a prefix before the longer name.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a->m_LayerName < b->m_LayerName; });
        for (auto& layer : sorted)
        {
            // The document cannot see a group that is still being built, so a second entry
            // of the AOV inside it is refused here with the document's own warning.
            if (!placed.insert(layer.get()).second)
            {
                Tavlix::Logger::getInstance().log(
                    1, parent ? "GroupLayer" : "LayeredFile",
                    "Cannot insert a layer into the document twice, please use a unique layer. Skipping layer '%s'",
                    layer->m_LayerName.c_str());
                continue;
            }
            appendTo(parent, layer);
        }
        return;
    }

    // A plain entry becomes a group. Its children are generated into it before the group itself is
    // appended, so the whole subtree joins the document at once.
    Tavlix::LayerParams<T> params;
    params.name = entry.name;
    params.blendMode = toDocumentBlendMode<T>(entry.BlendMode, true);
    auto group = std::make_shared<Tavlix::GroupLayer<T>>(params, false);
    group->m_IsVisible = entry.Visible;
    for (const LayerPreference& child : entry.Children)
        generateNode(child, group, placed);
    appendTo(parent, group);
}

template <typename T>
void LayerHierarchy<T>::generate(const LayersPreference& layers)
{
    ProfileScope scope(ScopeNames<T>::generate);
    // placed spans the whole template walk. A later entry naming an AOV that was already placed
    // therefore only logs one warning per layer.
    std::unordered_set<const Tavlix::Layer<T>*> placed;
    for (const LayerPreference& entry : layers)
        generateNode(entry, nullptr, placed);

    // Passes of a definition that no template entry names have no place in the document.
    std::vector<std::pair<std::string, const AOVKey*>> leftOut;
    // The key pointers stay valid because aovLayers is not changed while leftOut is in use.
    for (const auto& [key, bucket] : aovLayers)
        if (!aovGroups.contains(key))
            for (const auto& layer : bucket)
                leftOut.emplace_back(layer->m_LayerName, &key);
    // Sorting by layer name, then AOV name, makes the warnings come out in the same order whatever
    // the map's iteration order.
    std::sort(leftOut.begin(), leftOut.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first, a.second->AOVName) < std::tie(b.first, b.second->AOVName);
    });
    for (const auto& [name, key] : leftOut)
        Logger::getInstance().log(LogLevel::Warning, "Layers",
                                  "Pass '{}' is left out of the document: the layer template has no place for AOV "
                                  "definition '{}' : '{}'; bind a layer of the template to that definition to keep it",
                                  name, key->AOVName, kAOVTypeToName.at(key->type));

    // Without a beauty the picture is whichever layer lies on top, and no pair is made: said once.
    const auto holds = [&](auto&& wanted) {
        // holds is true when some non-empty bucket's key satisfies the predicate.
        return std::any_of(aovLayers.begin(), aovLayers.end(),
                           [&](const auto& entry) { return !entry.second.empty() && wanted(entry.first); });
    };
    // The warning needs at least one registered layer, so an empty stack says nothing here.
    // ensureSomeLayerRead reports that case instead.
    if (holds([](const AOVKey&) { return true; }) &&
        !holds([](const AOVKey& key) { return key.type == Enum::AOVType::LrBeauty; }))
    {
        // The warning names the beauty definition's own AOV name, or "Beauty" when no definition
        // of that type exists.
        const std::optional<AOVKey> beauty = findAOVKey(Preferences::getInstance().aovs, Enum::AOVType::LrBeauty);
        std::vector<std::string> candidates;
        for (const auto& [path, name] : beautyCandidates)
            candidates.push_back(fmt::format("'{}' (by the name '{}')", Tavlix::replaceInvalidUtf8(path.string()), name));
        Logger::getInstance().log(LogLevel::Warning, "Layers",
                                  "The stack has no beauty: no pass was taken for AOV definition '{}' : 'LrBeauty', "
                                  "so the document shows whichever layer lies on top and no difference layers are "
                                  "made. Name your renderer's beauty pass in the \"Match\" list of that definition{}",
                                  beauty ? beauty->AOVName : std::string("Beauty"),
                                  candidates.empty()
                                      ? std::string()
                                      : fmt::format(". The colour of {} may be the beauty: name the one that is in "
                                                    "that list to make it so",
                                                    fmt::join(candidates, ", ")));
    }
}

template <typename T>
std::shared_ptr<Tavlix::GroupLayer<T>> LayerHierarchy<T>::get_aov_group(const AOVKey& key) const
{
    if (const auto it = aovGroups.find(key); it != aovGroups.end())
        return it->second;
    // An AOV without a group of its own falls back to the group recorded for the LrNone key.
    const AOVKey fallback = Preferences::getInstance().aovs.keyOf(Enum::AOVType::LrNone);
    if (const auto it = aovGroups.find(fallback); it != aovGroups.end())
        return it->second;
    return nullptr;
}

template <typename T>
std::shared_ptr<Tavlix::Layer<T>> LayerHierarchy<T>::get_aov_layer(const AOVKey& key) const
{
    const auto it = aovLayers.find(key);
    if (it == aovLayers.end() || it->second.empty())
        return nullptr;
    return it->second.front();
}

template <typename T>
void LayerHierarchy<T>::expand_to_fit_elements()
{
    ProfileScope scope(ScopeNames<T>::fit);
    // The layers lie in the display window where their files put them, inside it or reaching beyond it.
    if (display_window)
    {
        // The display window decides the canvas outright; layer sizes are not looked at.
        file.m_Width = static_cast<uint64_t>(display_window->width);
        file.m_Height = static_cast<uint64_t>(display_window->height);
        return;
    }
    // Looked up once and without raising: without a cryptomatte definition no group child counts.
    const std::optional<AOVKey> cryptoKey = findAOVKey(Preferences::getInstance().aovs, Enum::AOVType::LrCryptomatte);

    auto measure = [&](const AOVKey& key, const std::shared_ptr<Tavlix::Layer<T>>& child) {
        // A group child is measured only when it belongs to the cryptomatte AOV.
        if (std::dynamic_pointer_cast<Tavlix::GroupLayer<T>>(child) && !(cryptoKey && *cryptoKey == key))
            return;
        const uint64_t width = child->m_Width;
        const uint64_t height = child->m_Height;
        // A canvas still at 1 x 1 takes the layer's size with no warning. Example: 1920x1080 is
        // adopted. A 2048x1080 layer then warns and grows the canvas to 2048x1080, and a later
        // 1024x2000 layer makes it 2048x2000.
        if (file.m_Width == 1 && file.m_Height == 1)
        {
            file.m_Width = width;
            file.m_Height = height;
            return;
        }
        // The final size is the maximum over every measured layer, whatever the order. The order
        // of aovGroups only decides which layers trigger the warning.
        if (width != file.m_Width || height != file.m_Height)
        {
            Logger::getInstance().log(LogLevel::Warning, "Layers",
                                      "Layer '{}' has a different size than the rest of the layers, this might lead "
                                      "to unexpected results",
                                      child->m_LayerName);
            file.m_Width = std::max(file.m_Width, width);
            file.m_Height = std::max(file.m_Height, height);
        }
    };

    for (const auto& [key, group] : aovGroups)
    {
        if (group)
        {
            for (const auto& child : group->m_Layers)
                measure(key, child);
            continue;
        }
        // A top-level template entry: the AOV's layers stand at the document root.
        const auto bucket = aovLayers.find(key);
        if (bucket == aovLayers.end())
            continue;
        // Only layers that generate actually placed at the root are measured. A layer refused as a
        // duplicate is not among the root layers and is skipped.
        for (const auto& layer : bucket->second)
            if (std::find(file.m_Layers.begin(), file.m_Layers.end(), layer) != file.m_Layers.end())
                measure(key, layer);
    }
}

template <typename T>
void LayerHierarchy<T>::remove_empty_layers()
{
    // Keys are collected first because erasing from aovGroups inside the range-for would
    // invalidate its iterator. Null groups, the root entries, are never removed.
    std::vector<AOVKey> emptyKeys;
    for (const auto& [key, group] : aovGroups)
        if (group && isEmptyLayer<T>(group))
            emptyKeys.push_back(key);
    for (const AOVKey& key : emptyKeys)
    {
        // at is safe to use here: each key was collected from aovGroups just above, and each is
        // erased only once.
        const std::shared_ptr<Tavlix::GroupLayer<T>> group = aovGroups.at(key);
        Logger::getInstance().log(LogLevel::Debug, "Layers", "Removing empty layer '{}'", group->m_LayerName);
        file.removeLayer(group);
        aovGroups.erase(key);
    }
}

// The explicit instantiations let the templates stay defined in this file; only these three sample
// types link.
#define PELLORA_INSTANTIATE_HIERARCHY(T)                                                                    \
    template struct LayerHierarchy<T>;                                                                      \
    template bool isEmptyLayer<T>(const std::shared_ptr<Tavlix::Layer<T>>&);                                \
    template Tavlix::BlendMode toDocumentBlendMode<T>(Enum::BlendMode, bool);

PELLORA_INSTANTIATE_HIERARCHY(uint8_t)
PELLORA_INSTANTIATE_HIERARCHY(uint16_t)
PELLORA_INSTANTIATE_HIERARCHY(float)
#undef PELLORA_INSTANTIATE_HIERARCHY
