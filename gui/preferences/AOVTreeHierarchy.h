#pragma once
// The layer template as an editable tree: groups and layers bound to an AOV
// definition by type and name, built from and written back to the preferences.

#include "core/preferences/AOVPreference.h"
#include "gui/widgets/TreeHierarchy.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace GUI
{
    struct AOVTreeLayer : TreeLayer
    {
        AOVTreeLayer(std::optional<Enum::AOVType> type, std::optional<std::string> name, Enum::BlendMode blend,
                     bool isVisible, TreeLayerKind nodeKind, std::string nodeName, TreeLayer* parentNode,
                     TreeHierarchy* tree);

        void draw(bool* changed, std::size_t depth) override;

        // Bound to an AOV: both the type and the name are present.
        bool isBound() const { return aovType.has_value() && aovName.has_value(); }

        std::optional<Enum::AOVType> aovType;
        std::optional<std::string> aovName;
        Enum::BlendMode blendMode = Enum::BlendMode::BlNormal;
        bool visible = true;
    };

    using AOVTypeUsage = std::unordered_map<Enum::AOVType, bool>;

    struct AOVTreeHierarchy : TreeHierarchy
    {
        static std::shared_ptr<AOVTreeHierarchy> create(const LayersPreference& layers);

        // The tree as a layer template; marks every AOV type met in `used`.
        LayersPreference serialize(AOVTypeUsage& used) const;

        using TreeHierarchy::find;
        // First node in pre-order bound to `key` (names compared byte for byte).
        AOVTreeLayer* find(const AOVKey& key) const;
        // Every node bound to `key`, in pre-order.
        std::vector<AOVTreeLayer*> findAll(const AOVKey& key) const;

        // Detaches and destroys `node` with its subtree, taking it out of the selection
        // and out of a rename in progress first.
        void removeNode(TreeLayer* node);

        void addDefaultGroup() override;
        void addDefaultLayer() override;
    };
}
