#pragma once

#include "core/input/ImageAOV.h"
#include "core/preferences/Preferences.h"
#include "tavlix/model/LayeredFile.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// FNV-1a of the type's four little-endian bytes, xor the name's FNV-1a shifted left by one.
uint64_t hashAOVKey(const AOVKey& key);

struct AOVKeyHash
{
    std::size_t operator()(const AOVKey& key) const { return static_cast<std::size_t>(hashAOVKey(key)); }
};

// Document blend mode of a preferences blend mode: image layers and groups differ for BlNormal,
// and BlAdd is Screen at 8 and 16 bits, Linear Dodge at 32.
template <typename T>
Tavlix::BlendMode toDocumentBlendMode(Enum::BlendMode mode, bool isGroup);

// The key of the first AOV definition of `type`, or nothing; never raises.
std::optional<AOVKey> findAOVKey(const AOVsPreference& aovs, Enum::AOVType type);

// One layered document under construction, with the layers of every AOV and the group
// that the layer template gives each AOV.
template <typename T>
struct LayerHierarchy
{
    LayerHierarchy();

    Tavlix::LayeredFile<T> file;
    // Null group: the template names the AOV at its top level, so its layers lie at the root.
    std::unordered_map<AOVKey, std::shared_ptr<Tavlix::GroupLayer<T>>, AOVKeyHash> aovGroups;
    std::unordered_map<AOVKey, std::vector<std::shared_ptr<Tavlix::Layer<T>>>, AOVKeyHash> aovLayers;
    // The image files whose passes were read into this document; a write must never replace one.
    std::vector<std::filesystem::path> inputFiles;
    // The display window of the files read, where their layers are placed: the canvas.
    std::optional<PixelWindow> display_window;
    // Files whose colour may be the beauty of a stack that has none, each with the name that the
    // beauty definition's Match list would take it by; the "no beauty" Warning names them.
    std::vector<std::pair<std::filesystem::path, std::string>> beautyCandidates;

    void add_aov_layer(std::shared_ptr<Tavlix::Layer<T>> layer, const AOVKey& key);

    // Builds the group tree of the template and places every registered AOV it names.
    void generate(const LayersPreference& layers);

    // The group registered for `key`, else the group of the type-0 AOV, else null.
    std::shared_ptr<Tavlix::GroupLayer<T>> get_aov_group(const AOVKey& key) const;

    // First layer registered for `key`, or null.
    std::shared_ptr<Tavlix::Layer<T>> get_aov_layer(const AOVKey& key) const;

    // Canvas = the display window; without one, the largest width and height of the layers of the
    // registered AOVs.
    void expand_to_fit_elements();

    // Removes every registered group that holds nothing visible-worthy.
    void remove_empty_layers();

private:
    void generateNode(const LayerPreference& entry, const std::shared_ptr<Tavlix::GroupLayer<T>>& parent,
                      std::unordered_set<const Tavlix::Layer<T>*>& placed);
    void appendTo(const std::shared_ptr<Tavlix::GroupLayer<T>>& parent, std::shared_ptr<Tavlix::Layer<T>> layer);
};

// True when the layer would show nothing: a group whose children are all empty, or a
// section divider. Anything with a mask, and every image layer, is not empty.
template <typename T>
bool isEmptyLayer(const std::shared_ptr<Tavlix::Layer<T>>& layer);
