#pragma once
// The "Layer Setup" page: the layer template as a tree with a details pane, kept
// in step with the AOV Detection page through the shared queue of AOV events.

#include "core/preferences/AOVPreference.h"
#include "gui/preferences/AOVTreeHierarchy.h"
#include "gui/preferences/Actions.h"

#include <memory>
#include <string>

namespace GUI
{
    class LayerTab
    {
    public:
        explicit LayerTab(std::shared_ptr<ActionQueue> actions);

        // `locked`: a task is running, the page is drawn disabled and applies nothing.
        void Draw(bool locked = false);
        void Reload(const LayersPreference& layers);
        // Applies the pending AOV events to the tree, oldest first. A null tree leaves them pending.
        void SyncFromAOVTab(const std::shared_ptr<ActionQueue>& queue);
        // Writes the tree into `layers`; with warnUnused, warns about definition types no layer uses.
        // A null tree leaves `layers` as they are.
        void Apply(LayersPreference& layers, const AOVsPreference& definitions, bool warnUnused) const;

        // The details pane's AOV choice: binds `node` to the definition and takes its name and blend mode.
        static void BindToAOV(AOVTreeLayer& node, const std::string& name, const AOVPreference& definition);

        std::shared_ptr<ActionQueue> m_Actions;
        std::shared_ptr<AOVTreeHierarchy> m_Tree;

    private:
        // The right pane: blend mode, and the AOV of a bound layer.
        void DrawDetails(bool locked);
    };
}
