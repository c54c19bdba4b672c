#include "gui/views/LayerStackTree.h"

#include "core/foundation/Logger.h"
#include "core/preferences/Preferences.h"

#include <deque>

namespace GUI
{
    LayerStackTreeLayer::LayerStackTreeLayer(DocumentLayer layer, std::vector<uint8_t> preview, PreviewSize previewSize,
                                             TreeLayerKind kind, std::string name, TreeLayer* parent, TreeHierarchy* hierarchy)
        : TreeLayer(kind, std::move(name), parent, hierarchy), layer(std::move(layer)), preview(std::move(preview)),
          previewSize(previewSize)
    {
    }

    namespace
    {
        template <typename T>
        bool holdsGroup(const std::shared_ptr<Tavlix::Layer<T>>& layer)
        {
            return std::dynamic_pointer_cast<Tavlix::GroupLayer<T>>(layer) != nullptr;
        }
    }

    bool LayerStackTreeLayer::isGroup() const
    {
        return std::visit([](const auto& held) { return holdsGroup(held); }, layer);
    }

    const std::string& LayerStackTreeLayer::layerName() const
    {
        return std::visit([](const auto& held) -> const std::string& { return held->m_LayerName; }, layer);
    }

    void LayerStackTreeLayer::setLayerName(std::string name)
    {
        std::visit([&](const auto& held) { held->m_LayerName = std::move(name); }, layer);
    }

    bool LayerStackTreeLayer::layerVisible() const
    {
        return std::visit([](const auto& held) { return held->m_IsVisible; }, layer);
    }

    void LayerStackTreeLayer::setLayerVisible(bool visible)
    {
        std::visit([&](const auto& held) { held->m_IsVisible = visible; }, layer);
    }

    namespace
    {
        template <typename T>
        struct StackBuilder
        {
            LayerStackTreeHierarchy& tree;
            const std::shared_ptr<Tavlix::Layer<T>>& beautyLayer;
            uint64_t maxEdge;
            CallbackPayload& payload;

            void visit(const std::shared_ptr<Tavlix::Layer<T>>& layer, TreeLayer* parent)
            {
                const auto group = std::dynamic_pointer_cast<Tavlix::GroupLayer<T>>(layer);
                TreeLayerKind kind = TreeLayerKind::Root;
                if (group)
                    kind = TreeLayerKind::Group;
                else if (std::dynamic_pointer_cast<Tavlix::ImageLayer<T>>(layer))
                    kind = TreeLayerKind::Layer;

                PreviewSize size{0, 0};
                std::vector<uint8_t> preview = generatePreview<T>(layer, size, maxEdge, payload);
                TreeLayer* owner = parent ? parent : tree.root.get();
                auto node = std::make_unique<LayerStackTreeLayer>(DocumentLayer(layer), std::move(preview), size, kind,
                                                                  layer->m_LayerName, owner, &tree);
                if (group)
                    for (const auto& child : group->m_Layers)
                        visit(child, node.get());
                if (beautyLayer && layer == beautyLayer)
                    tree.setSelection({node.get()});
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
        const std::shared_ptr<Tavlix::Layer<T>> beautyLayer = hierarchy.get_aov_layer(beautyKey);

        StackBuilder<T> builder{*tree, beautyLayer, maxEdge, payload};
        for (const auto& layer : hierarchy.file.m_Layers)
            builder.visit(layer, nullptr);
        tree->renumberAll();

        if (tree->selection.empty())
        {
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
        Logger::getInstance().log(LogLevel::Error, "LayerStackTreeHierarchy", "Cannot add default group to LayerStackTreeHierarchy");
    }

    void LayerStackTreeHierarchy::addDefaultLayer()
    {
        Logger::getInstance().log(LogLevel::Error, "LayerStackTreeHierarchy", "Cannot add default layer to LayerStackTreeHierarchy");
    }

    std::vector<LayerStackTreeLayer*> LayerStackTreeHierarchy::getSelected() const
    {
        std::vector<LayerStackTreeLayer*> selected;
        selected.reserve(selection.size());
        for (TreeLayer* node : selection)
            selected.push_back(dynamic_cast<LayerStackTreeLayer*>(node));
        return selected;
    }

    SelectedPreview LayerStackTreeHierarchy::getSelectedPreview() const
    {
        for (const LayerStackTreeLayer* node : getSelected())
            if (node && !node->preview.empty())
                return {node->previewSize.first, node->previewSize.second,
                        std::span<const uint8_t>(node->preview.data(), node->preview.size())};
        return {};
    }

    template std::shared_ptr<LayerStackTreeHierarchy> LayerStackTreeHierarchy::create<uint8_t>(LayerHierarchy<uint8_t>&, uint64_t,
                                                                                                CallbackPayload&);
    template std::shared_ptr<LayerStackTreeHierarchy> LayerStackTreeHierarchy::create<uint16_t>(LayerHierarchy<uint16_t>&, uint64_t,
                                                                                                 CallbackPayload&);
    template std::shared_ptr<LayerStackTreeHierarchy> LayerStackTreeHierarchy::create<float>(LayerHierarchy<float>&, uint64_t,
                                                                                              CallbackPayload&);
}
