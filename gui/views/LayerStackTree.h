#pragma once
// The tree of a loaded document's layers: one node per document layer with its preview.
// Renames and visibility toggles go straight into the shared document layers; nodes are
// never added, deleted or moved here.

#include "core/foundation/CallbackPayload.h"
#include "core/stack/LayerHierarchy.h"
#include "gui/views/ImagePreview.h"
#include "gui/views/LayerPreview.h"
#include "gui/widgets/TreeHierarchy.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace GUI
{
    using DocumentLayer = std::variant<std::shared_ptr<Tavlix::Layer<uint8_t>>, std::shared_ptr<Tavlix::Layer<uint16_t>>,
                                       std::shared_ptr<Tavlix::Layer<float>>>;

    struct LayerStackTreeLayer : TreeLayer
    {
        LayerStackTreeLayer(DocumentLayer layer, LayerPreviewImage preview, TreeLayerKind kind, std::string name, TreeLayer* parent,
                            TreeHierarchy* hierarchy);

        bool isGroup() const;
        void draw(bool* changed, std::size_t depth) override;

        // The document layer's own name and visibility. A blank name is refused with a Warning:
        // false, and the layer keeps its name.
        const std::string& layerName() const;
        bool setLayerName(std::string name);
        bool layerVisible() const;
        void setLayerVisible(bool visible);

        DocumentLayer layer;
        LayerPreviewImage preview;
    };

    // A preview owned by the tree: valid while the tree holds that node and the selection stays.
    struct SelectedPreview
    {
        uint64_t width = 0;
        uint64_t height = 0;
        std::span<const uint8_t> pixels;
        // The layer's rectangle in the document.
        PixelWindow place;
    };

    struct LayerStackTreeHierarchy : TreeHierarchy
    {
        // Its nodes are never moved, so nothing is dropped on them.
        LayerStackTreeHierarchy() { acceptsDrops = false; }

        // One node per document layer in document order, a preview each, and a first selection:
        // the beauty's first layer, else the first image layer breadth-first, else none. The
        // payload's numElements becomes the number of previews to make (at least 1) and its
        // count goes up with each one.
        template <typename T>
        static std::shared_ptr<LayerStackTreeHierarchy> create(LayerHierarchy<T>& hierarchy, uint64_t maxEdge,
                                                               CallbackPayload& payload);

        // This tree offers no additions: both raise.
        void addDefaultGroup() override;
        void addDefaultLayer() override;
        void drawName(TreeLayer* node, bool selected, bool& changed) override;

        // The first selected node's non-empty preview as RGBA; zero sizes and no bytes when there
        // is none. GUI thread: a preview kept in parts is expanded for the selection.
        SelectedPreview getSelectedPreview() const;

        // A rename or a visibility toggle went into the document since the tree was made.
        bool isEdited() const { return m_Edited; }
        void markEdited() { m_Edited = true; }

    private:
        bool m_Edited = false;
        mutable const LayerStackTreeLayer* m_ExpandedFor = nullptr;
        mutable std::vector<uint8_t> m_Expanded;
    };

    inline constexpr const char* kLayerStackTitle = "\xef\x9e\xa4 Layer Stack";

    // The " Layer Stack" window; a null tree leaves it empty. A `usedUp` line (the stack was
    // written) stands above the tree, which is then drawn disabled. Returns the window's
    // rectangle on screen, for the preview to fit beside it.
    PreviewArea DrawLayerStackWindow(const std::shared_ptr<LayerStackTreeHierarchy>& tree, const std::string& usedUp = {});
}
