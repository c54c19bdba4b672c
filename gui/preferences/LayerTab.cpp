/*
 * Holds the layer template as an AOVTreeHierarchy and replays AOV events onto it. Reload builds
 * the tree from the stored layers. SyncFromAOVTab drains the shared queue of remove, rename and
 * retype events and applies each to every layer bound to that AOV. Apply serializes the tree back
 * into the preferences while recording which definition types appear. BindToAOV is the single
 * place where a layer takes on a definition's name, type and blend mode.
 */
#include "gui/preferences/LayerTab.h"

#include "core/foundation/Logger.h"

#include <algorithm>
#include <vector>

namespace GUI
{
    namespace
    {
        // Logs a formatted message at Debug level under the "GUI" category.
        template <typename... Args>
        void debug(fmt::format_string<Args...> format, Args&&... args)
        {
            Logger::getInstance().log(LogLevel::Debug, "GUI", format, std::forward<Args>(args)...);
        }
    }

    LayerTab::LayerTab(std::shared_ptr<ActionQueue> actions) : m_Actions(std::move(actions)) {}

    // Replaces the whole tree. Pointers taken from the previous tree no longer belong to m_Tree.
    void LayerTab::Reload(const LayersPreference& layers)
    {
        m_Tree = AOVTreeHierarchy::create(layers);
    }

    // `queue` may differ from m_Actions. Each action is popped as it is handled, so the events are
    // consumed even when they match no layer.
    void LayerTab::SyncFromAOVTab(const std::shared_ptr<ActionQueue>& queue)
    {
        if (!m_Tree || !queue)
            return;
        // Every layer bound to the AOV follows the event: one left behind would name an AOV
        // that no longer exists, and the preferences writer refuses such a template.
        while (std::unique_ptr<Action> action = queue->pop())
        {
            if (const auto* removed = dynamic_cast<const AOVRemoveAction*>(action.get()))
            {
                // Only the count is used. The pointers themselves are not dereferenced, because
                // removing one node may take others with it.
                const std::vector<AOVTreeLayer*> nodes = m_Tree->findAll(removed->aov);
                if (nodes.empty())
                    debug("No Layer '{}' in the layer tab to remove", removed->aov.AOVName);
                // One bound node may lie inside another: each is looked up again before it goes.
                for (size_t i = 0; i < nodes.size(); ++i)
                {
                    // find looks the node up again on every pass. The loop stops early once no
                    // bound node is left, for example when two were found but removing the outer
                    // one took the inner one too.
                    AOVTreeLayer* node = m_Tree->find(removed->aov);
                    if (!node)
                        break;
                    // Copied before removeNode, so the name can still be logged afterwards.
                    const std::string name = node->name;
                    m_Tree->removeNode(node);
                    debug("Removed layer '{}' from the Layer Tab as it was removed in the AOV Tab", name);
                }
            }
            else if (const auto* renamed = dynamic_cast<const AOVRenameAction*>(action.get()))
            {
                const std::vector<AOVTreeLayer*> nodes = m_Tree->findAll(renamed->from);
                if (nodes.empty())
                    debug("No Layer '{}' in the layer tab to rename", renamed->from.AOVName);
                for (AOVTreeLayer* node : nodes)
                {
                    node->aovName = renamed->to.AOVName;
                    // Under a parent, the name goes through uniqueChildName with the node itself
                    // passed in. A root layer takes the AOV name as it is.
                    node->name = node->parent ? AOVTreeHierarchy::uniqueChildName(*node->parent, renamed->to.AOVName, node)
                                              : renamed->to.AOVName;
                    debug("Renamed layer '{}'->'{}' in the Layer Tab as it was renamed in the AOV Tab",
                          renamed->from.AOVName, renamed->to.AOVName);
                }
            }
            else if (const auto* retyped = dynamic_cast<const AOVTypeAction*>(action.get()))
            {
                // A retype changes only aovType. The layer's name and blend mode stay as they
                // were.
                const std::vector<AOVTreeLayer*> nodes = m_Tree->findAll(retyped->from);
                if (nodes.empty())
                    debug("No Layer '{}' in the layer tab to change aov type on", retyped->from.AOVName);
                for (AOVTreeLayer* node : nodes)
                {
                    node->aovType = retyped->to.type;
                    debug("Modified AOV Type on layer '{}' in the Layer Tab as it was changed in the AOV Tab",
                          retyped->from.AOVName);
                }
            }
            // Additions change nothing in the tree.
        }
    }

    // `used` starts with one false entry per definition type. serialize is handed the map, and the
    // warnings read it back afterwards.
    void LayerTab::Apply(LayersPreference& layers, const AOVsPreference& definitions, bool warnUnused) const
    {
        if (!m_Tree)
            return;
        AOVTypeUsage used;
        for (const auto& [name, definition] : definitions)
            used[definition.Type] = false;
        layers = m_Tree->serialize(used);
        if (!warnUnused)
            return;
        // Types already warned about, so that two unused definitions of the same type give a
        // single warning.
        std::vector<Enum::AOVType> warned;
        for (const auto& [name, definition] : definitions)
        {
            // `at` cannot throw here, because every definition's type was inserted above.
            if (used.at(definition.Type) ||
                std::find(warned.begin(), warned.end(), definition.Type) != warned.end())
                continue;
            warned.push_back(definition.Type);
            Logger::getInstance().log(LogLevel::Warning, "Preferences",
                                      "AOV: '{}' is not present in the layers and will not be properly parsed",
                                      kAOVTypeToName.at(definition.Type));
        }
    }

    // The node takes its name from the definition, made unique among its siblings when it has a
    // parent. Its blend mode is reset to the definition's own.
    void LayerTab::BindToAOV(AOVTreeLayer& node, const std::string& name, const AOVPreference& definition)
    {
        node.aovName = name;
        node.aovType = definition.Type;
        node.name = node.parent ? AOVTreeHierarchy::uniqueChildName(*node.parent, name, &node) : name;
        node.blendMode = definition.Blend;
    }
}
