/*
 * Builds the layer-stack tree of a loaded document and answers for its nodes' names, visibility
 * and previews. create first lists every document layer depth first, makes their previews in
 * parallel under a memory budget into a vector in that order, then StackBuilder walks the document
 * again in the same order and hands the next preview to each node it makes, so both walks must
 * visit layers identically. The node accessors go through std::visit on the held document layer,
 * so names and visibility are read and written on the document itself. getSelectedPreview keeps
 * one expanded RGBA buffer for the selected node whose preview is stored in parts.
 */
#include "gui/views/LayerStackTree.h"

#include "core/foundation/Logger.h"
#include "core/preferences/Preferences.h"
#include "shared/Parallel.h"

#include <algorithm>
#include <deque>

namespace GUI
{
    LayerStackTreeLayer::LayerStackTreeLayer(DocumentLayer layer, LayerPreviewImage preview, TreeLayerKind kind, std::string name,
                                             TreeLayer* parent, TreeHierarchy* hierarchy)
        : TreeLayer(kind, std::move(name), parent, hierarchy), layer(std::move(layer)), preview(std::move(preview))
    {
    }

    namespace
    {
        // Generic over the sample type so the std::visit lambdas of the three DocumentLayer
        // alternatives can share one call.
        template <typename T>
        bool holdsGroup(const std::shared_ptr<Tavlix::Layer<T>>& layer)
        {
            return std::dynamic_pointer_cast<Tavlix::GroupLayer<T>>(layer) != nullptr;
        }
    }

    bool LayerStackTreeLayer::isGroup() const
    {
        // True for any group layer, whether or not it has a mask.
        return std::visit([](const auto& held) { return holdsGroup(held); }, layer);
    }

    const std::string& LayerStackTreeLayer::layerName() const
    {
        // The reference points into the document layer, so it changes with the next setLayerName.
        return std::visit([](const auto& held) -> const std::string& { return held->m_LayerName; }, layer);
    }

    bool LayerStackTreeLayer::setLayerName(std::string name)
    {
        // Checked before anything is moved, so a refused name leaves the document layer as it was.
        if (TreeHierarchy::refusesBlankName(layerName(), name, "LayerStackTreeHierarchy"))
            return false;
        // Only the document layer is renamed; the TreeLayer's own name keeps the value it was made
        // with.
        std::visit([&](const auto& held) { held->m_LayerName = std::move(name); }, layer);
        return true;
    }

    bool LayerStackTreeLayer::layerVisible() const
    {
        return std::visit([](const auto& held) { return held->m_IsVisible; }, layer);
    }

    void LayerStackTreeLayer::setLayerVisible(bool visible)
    {
        // Writes the document's flag directly; marking the tree edited is left to the caller's
        // changed flag.
        std::visit([&](const auto& held) { held->m_IsVisible = visible; }, layer);
    }

    namespace
    {
        // Every layer of the document depth first, parents before their children: the tree's order.
        template <typename T>
        void collectLayers(const std::vector<std::shared_ptr<Tavlix::Layer<T>>>& layers,
                           std::vector<std::shared_ptr<Tavlix::Layer<T>>>& out)
        {
            for (const auto& layer : layers)
            {
                // The layer goes in before its children, the same order in which
                // StackBuilder::visit takes previews[next++] before visiting children.
                out.push_back(layer);
                if (const auto group = std::dynamic_pointer_cast<Tavlix::GroupLayer<T>>(layer))
                    collectLayers(group->m_Layers, out);
            }
        }

        // About what making a layer's preview holds at once: an image layer's three planes and
        // their fitted copies, a mask's box; 0 for a layer without a preview.
        template <typename T>
        uint64_t previewBytes(const std::shared_ptr<Tavlix::Layer<T>>& layer)
        {
            // For example a 1000 x 1000 float image layer weighs 4 x 1,000,000 x 4 = 16,000,000
            // bytes.
            if (std::dynamic_pointer_cast<Tavlix::ImageLayer<T>>(layer))
                return uint64_t{4} * layer->m_Width * layer->m_Height * sizeof(T);
            const auto group = std::dynamic_pointer_cast<Tavlix::GroupLayer<T>>(layer);
            // A group whose mask has no channel weighs 0 here, although hasPreview still counts
            // it.
            if (group && group->m_LayerMask && group->m_LayerMask->channel)
                return uint64_t{2} * group->m_LayerMask->channel->m_OrigByteSize;
            return 0;
        }

        template <typename T>
        bool hasPreview(const std::shared_ptr<Tavlix::Layer<T>>& layer)
        {
            // Used only to count the previews for the payload's numElements.
            if (std::dynamic_pointer_cast<Tavlix::ImageLayer<T>>(layer))
                return true;
            const auto group = std::dynamic_pointer_cast<Tavlix::GroupLayer<T>>(layer);
            return group && group->m_LayerMask;
        }

        // What the previews made at once may hold: a few large layers keep every core busy.
        constexpr uint64_t kPreviewBudget = uint64_t{256} << 20;

        template <typename T>
        struct StackBuilder
        {
            LayerStackTreeHierarchy& tree;
            const std::shared_ptr<Tavlix::Layer<T>>& beautyLayer;
            // One per layer in the tree's order, taken as the nodes are made.
            std::vector<std::optional<LayerPreviewImage>>& previews;
            // Index of the next unused entry of previews; it must reach previews.size() after the
            // last top-level layer.
            std::size_t next = 0;

            void visit(const std::shared_ptr<Tavlix::Layer<T>>& layer, TreeLayer* parent)
            {
                const auto group = std::dynamic_pointer_cast<Tavlix::GroupLayer<T>>(layer);
                // A layer that is neither a group nor an image layer gets the Root kind.
                TreeLayerKind kind = TreeLayerKind::Root;
                if (group)
                    kind = TreeLayerKind::Group;
                else if (std::dynamic_pointer_cast<Tavlix::ImageLayer<T>>(layer))
                    kind = TreeLayerKind::Layer;

                // Taken before the children are visited, keeping the index in step with
                // collectLayers' order.
                std::optional<LayerPreviewImage>& preview = previews[next++];
                // Top-level layers hang from the tree's root.
                TreeLayer* owner = parent ? parent : tree.root.get();
                // The preview is moved out of the vector; a layer without one gets an empty
                // LayerPreviewImage.
                auto node = std::make_unique<LayerStackTreeLayer>(DocumentLayer(layer), preview ? std::move(*preview) : LayerPreviewImage{},
                                                                  kind, layer->m_LayerName, owner, &tree);
                // The subtree is built on the node before the node is attached to its owner.
                if (group)
                    for (const auto& child : group->m_Layers)
                        visit(child, node.get());
                // beautyLayer may be null; the match is by pointer, so only that very layer's node
                // is selected.
                if (beautyLayer && layer == beautyLayer)
                    tree.setSelection({node.get()});
                // Ownership moves to the owner, but the node object stays where it is, so the raw
                // pointer given to setSelection stays valid.
                owner->addChild(std::move(node));
            }
        };
    }

    template <typename T>
    std::shared_ptr<LayerStackTreeHierarchy> LayerStackTreeHierarchy::create(LayerHierarchy<T>& hierarchy, uint64_t maxEdge,
                                                                             CallbackPayload& payload)
    {
        auto tree = std::make_shared<LayerStackTreeHierarchy>();
        const AOVKey beautyKey = Preferences::getInstance().aovs.keyOf(Enum::AOVType::LrBeauty);
        // May be null when the document has no beauty layer; visit checks for that.
        const std::shared_ptr<Tavlix::Layer<T>> beautyLayer = hierarchy.get_aov_layer(beautyKey);

        // The previews are made several at once within a memory budget; their log lines keep
        // the layers' order, and a stop asked of the task ends them at the next layer.
        std::vector<std::shared_ptr<Tavlix::Layer<T>>> layers;
        collectLayers(hierarchy.file.m_Layers, layers);
        // At least 1 even when no layer has a preview.
        payload.numElements = std::max<uint64_t>(std::count_if(layers.begin(), layers.end(), hasPreview<T>), 1);
        // weights[i] belongs to layers[i], the same index parallelInOrder hands to both callbacks.
        std::vector<uint64_t> weights;
        for (const auto& layer : layers)
            weights.push_back(previewBytes(layer));
        std::vector<std::optional<LayerPreviewImage>> previews(layers.size());
        parallelInOrder<std::optional<LayerPreviewImage>>(
            layers.size(), weights, kPreviewBudget,
            [&](std::size_t i) {
                std::optional<LayerPreviewImage> preview = makeLayerPreview<T>(layers[i], maxEdge, payload);
                // The place is set only for previews actually made, in the document's canvas
                // coordinates.
                if (preview)
                    preview->place = previewPlace(*layers[i], hierarchy.file.m_Width, hierarchy.file.m_Height);
                return preview;
            },
            [&](std::size_t i, std::optional<LayerPreviewImage> preview) { previews[i] = std::move(preview); });

        // The second walk starts from the same top-level list as collectLayers, so node i gets
        // preview i.
        StackBuilder<T> builder{*tree, beautyLayer, previews};
        for (const auto& layer : hierarchy.file.m_Layers)
            builder.visit(layer, nullptr);
        // Run once all nodes exist; the index it sets is the ID each row is drawn with.
        tree->renumberAll();

        if (tree->selection.empty())
        {
            // Breadth first: an image layer at the top level wins over one inside an earlier
            // group.
            std::deque<TreeLayer*> queue{tree->root.get()};
            while (!queue.empty())
            {
                TreeLayer* node = queue.front();
                queue.pop_front();
                if (node->kind == TreeLayerKind::Layer)
                {
                    tree->setSelection({node});
                    break;
                }
                for (const auto& child : node->children)
                    queue.push_back(child.get());
            }
        }
        return tree;
    }

    void LayerStackTreeHierarchy::addDefaultGroup()
    {
        // Only an Error line; the tree is not changed.
        Logger::getInstance().log(LogLevel::Error, "LayerStackTreeHierarchy", "Cannot add default group to LayerStackTreeHierarchy");
    }

    void LayerStackTreeHierarchy::addDefaultLayer()
    {
        // Only an Error line; the tree is not changed.
        Logger::getInstance().log(LogLevel::Error, "LayerStackTreeHierarchy", "Cannot add default layer to LayerStackTreeHierarchy");
    }

    SelectedPreview LayerStackTreeHierarchy::getSelectedPreview() const
    {
        for (const LayerStackTreeLayer* node : getSelected<LayerStackTreeLayer>())
        {
            // Null or empty previews are passed over, so the first selected node with something to
            // show wins.
            if (!node || node->preview.empty())
                continue;
            const PreviewSize size = node->preview.size;
            if (node->preview.whole())
                return {size.first, size.second, std::span<const uint8_t>(node->preview.pixels), node->preview.place};
            // Expanded once per selection into a buffer of its own: a new buffer tells the preview
            // window to upload it.
            if (m_ExpandedFor != node)
            {
                std::vector<uint8_t> expanded = node->preview.rgba();
                // The swap puts the new pixels into m_Expanded; spans into the old buffer from an
                // earlier call are no longer valid.
                m_Expanded.swap(expanded);
                m_ExpandedFor = node;
            }
            return {size.first, size.second, std::span<const uint8_t>(m_Expanded), node->preview.place};
        }
        // Zero sizes and an empty span when no selected node has a preview.
        return {};
    }

    // Instantiated for the three sample types that DocumentLayer can hold.
    template std::shared_ptr<LayerStackTreeHierarchy> LayerStackTreeHierarchy::create<uint8_t>(LayerHierarchy<uint8_t>&, uint64_t,
                                                                                                CallbackPayload&);
    template std::shared_ptr<LayerStackTreeHierarchy> LayerStackTreeHierarchy::create<uint16_t>(LayerHierarchy<uint16_t>&, uint64_t,
                                                                                                 CallbackPayload&);
    template std::shared_ptr<LayerStackTreeHierarchy> LayerStackTreeHierarchy::create<float>(LayerHierarchy<float>&, uint64_t,
                                                                                              CallbackPayload&);
}
