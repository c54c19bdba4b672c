#pragma once

#include "core/preferences/AOVPreference.h"

#include <memory>
#include <variant>

namespace Tavlix
{
template <typename T>
class ImageLayer;
template <typename T>
class GroupLayer;
} // namespace Tavlix

// One document layer made from a render pass, filed under the pass's AOV key.
template <typename T>
struct LayerEntry
{
    using LayerVariant = std::variant<std::shared_ptr<Tavlix::ImageLayer<T>>, std::shared_ptr<Tavlix::GroupLayer<T>>>;

    LayerEntry(AOVKey key, std::shared_ptr<Tavlix::ImageLayer<T>> image) : aovKey(std::move(key)), layer(std::move(image)) {}
    LayerEntry(AOVKey key, std::shared_ptr<Tavlix::GroupLayer<T>> group) : aovKey(std::move(key)), layer(std::move(group)) {}

    AOVKey aovKey;
    LayerVariant layer;
};
