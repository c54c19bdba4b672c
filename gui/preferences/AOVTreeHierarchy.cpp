/*
 * Mirrors the layer template as a tree of `AOVTreeLayer` nodes. `create` builds it recursively
 * from `LayersPreference` entries, and `serialize` writes it back, noting each AOV type it meets.
 * Lookups by `AOVKey` walk the tree in pre-order and match only nodes whose type and name are both
 * set. Removal first takes the subtree out of the selection and out of any rename in progress,
 * then detaches it and renumbers. The default additions append to the parent chosen by
 * `additionParent`.
 */
#include "gui/preferences/AOVTreeHierarchy.h"

#include "core/foundation/Logger.h"
#include "core/preferences/Preferences.h"

#include <algorithm>

namespace GUI
{
    namespace
    {
        void visit(const LayerPreference& entry, TreeLayer* parent, AOVTreeHierarchy& tree)
        {
            // The kind follows only from the presence of a type; an entry with a name but no type
            // still becomes a group.
            const TreeLayerKind kind = entry.AOVType ? TreeLayerKind::Layer : TreeLayerKind::Group;
            auto node = std::make_unique<AOVTreeLayer>(entry.AOVType, entry.AOVName, entry.BlendMode, entry.Visible,
                                                       kind, entry.name, parent, &tree);
            // Children are built before the node is handed to its parent, so each subtree is
            // complete when attached.
            for (const auto& child : entry.Children)
                visit(child, node.get(), tree);
            parent->addChild(std::move(node));
        }

        // Fills `entry` from `node` (children included); a node of another type is written as a plain group.
        void fill(const TreeLayer& node, LayerPreference& entry, AOVTypeUsage& used)
        {
            entry.name = node.name;
            // Fields from a node that is not an `AOVTreeLayer` stay as the entry was created.
            if (const auto* aov = dynamic_cast<const AOVTreeLayer*>(&node))
            {
                entry.BlendMode = aov->blendMode;
                entry.Visible = aov->visible;
                entry.AOVName = aov->aovName;
                entry.AOVType = aov->aovType;
                // Only types actually present are marked; unbound groups leave `used` untouched.
                if (aov->aovType)
                    used[*aov->aovType] = true;
            }
            for (const auto& child : node.children)
                fill(*child, entry.addChild(child->name), used);
        }

        // The nodes below `node` bound to `key` in pre-order; stops at the first when `first`.
        void findBound(const TreeLayer& node, const AOVKey& key, bool first, std::vector<AOVTreeLayer*>& found)
        {
            // Only descendants are tested, never `node` itself, so the root is never a result.
            for (const auto& child : node.children)
            {
                // This check returns only from the current level, but each caller makes the same
                // check before its next child, so the whole walk stops after the first match.
                if (first && !found.empty())
                    return;
                auto* aov = dynamic_cast<AOVTreeLayer*>(child.get());
                // `isBound` is checked first, so both optionals hold values when they are
                // dereferenced.
                if (aov && aov->isBound() && *aov->aovType == key.type && *aov->aovName == key.AOVName)
                    found.push_back(aov);
                findBound(*child, key, first, found);
            }
        }
    }

    AOVTreeLayer::AOVTreeLayer(std::optional<Enum::AOVType> type, std::optional<std::string> name,
                               Enum::BlendMode blend, bool isVisible, TreeLayerKind nodeKind, std::string nodeName,
                               TreeLayer* parentNode, TreeHierarchy* tree)
        : TreeLayer(nodeKind, std::move(nodeName), parentNode, tree), aovType(type), aovName(std::move(name)),
          blendMode(blend), visible(isVisible)
    {
    }

    std::shared_ptr<AOVTreeHierarchy> AOVTreeHierarchy::create(const LayersPreference& layers)
    {
        auto tree = std::make_shared<AOVTreeHierarchy>();
        for (const auto& entry : layers)
            visit(entry, tree->root.get(), *tree);
        // Gives the nodes the `index` values that the row drawing uses in its ImGui IDs.
        tree->renumberAll();
        return tree;
    }

    LayersPreference AOVTreeHierarchy::serialize(AOVTypeUsage& used) const
    {
        LayersPreference layers;
        for (const auto& node : root->children)
        {
            // The entry starts with the node's name; `fill` then adds the rest and the children.
            layers.emplace_back(node->name);
            fill(*node, layers.back(), used);
        }
        return layers;
    }

    AOVTreeLayer* AOVTreeHierarchy::find(const AOVKey& key) const
    {
        std::vector<AOVTreeLayer*> found;
        findBound(*root, key, true, found);
        return found.empty() ? nullptr : found.front();
    }

    std::vector<AOVTreeLayer*> AOVTreeHierarchy::findAll(const AOVKey& key) const
    {
        std::vector<AOVTreeLayer*> found;
        findBound(*root, key, false, found);
        return found;
    }

    void AOVTreeHierarchy::removeNode(TreeLayer* node)
    {
        // A null node and the root, which has no parent, are ignored.
        if (!node || !node->parent)
            return;
        // Matches the node itself and every node below it.
        auto inSubtree = [node](const TreeLayer* other) { return other == node || node->isAncestorOf(other); };
        std::erase_if(selection, inSubtree);
        // Clears a rename whose target lies anywhere in the removed subtree.
        if (renaming && inSubtree(renaming))
            renaming = nullptr;
        // `gone` owns the subtree until the function returns, so it is destroyed after
        // `renumberAll`.
        std::unique_ptr<TreeLayer> gone = node->parent->removeChild(node);
        renumberAll();
    }

    void AOVTreeHierarchy::addDefaultGroup()
    {
        TreeLayer* parent = additionParent();
        // Both optionals are empty, which makes the node an unbound group.
        parent->addChild(std::make_unique<AOVTreeLayer>(std::nullopt, std::nullopt, Enum::BlendMode::BlNormal, true,
                                                        TreeLayerKind::Group, uniqueChildName(*parent, "Group"),
                                                        parent, this));
    }

    void AOVTreeHierarchy::addDefaultLayer()
    {
        // The new layer is bound to the first definition in map order.
        const AOVsPreference& definitions = Preferences::getInstance().aovs;
        if (definitions.empty())
        {
            Logger::getInstance().log(LogLevel::Warning, "Preferences", "Unable to add layer as no AOVs are defined.");
            return;
        }
        const auto& [name, definition] = *definitions.begin();
        TreeLayer* parent = additionParent();
        // Only the node's display name is made unique among its siblings; the AOV binding keeps
        // the definition's name.
        parent->addChild(std::make_unique<AOVTreeLayer>(definition.Type, name, definition.Blend, true,
                                                        TreeLayerKind::Layer, uniqueChildName(*parent, name), parent,
                                                        this));
    }
}
