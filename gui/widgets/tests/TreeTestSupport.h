#pragma once
// Trees written as "G(A,B),N" for the tree tests: a name followed by parentheses is a
// group with those children; other names starting with 'G' are empty groups, the rest
// layers. Nodes are ProbeLayers, which note where their row starts on screen.

#include "gui/testing/ProgramFonts.h"
#include "gui/widgets/TreeHierarchy.h"

#include <imgui.h>

#include <map>
#include <memory>
#include <string>

namespace TreeTest
{
    using GUI::Testing::ProgramFonts;

    struct ProbeLayer : GUI::TreeLayer
    {
        using GUI::TreeLayer::TreeLayer;
        void draw(bool* changed, std::size_t depth) override
        {
            rowStart = ImGui::GetCursorScreenPos();
            GUI::TreeLayer::draw(changed, depth);
        }
        ImVec2 rowStart{-1.0f, -1.0f};
    };

    inline void parseInto(GUI::TreeHierarchy& tree, GUI::TreeLayer* parent, const std::string& text, std::size_t& pos)
    {
        while (pos < text.size() && text[pos] != ')')
        {
            std::string name;
            while (pos < text.size() && text[pos] != '(' && text[pos] != ',' && text[pos] != ')')
                name += text[pos++];
            const bool hasChildren = pos < text.size() && text[pos] == '(';
            const auto kind = (hasChildren || name[0] == 'G') ? GUI::TreeLayerKind::Group : GUI::TreeLayerKind::Layer;
            GUI::TreeLayer* node = parent->addChild(std::make_unique<ProbeLayer>(kind, name, parent, &tree));
            if (hasChildren)
            {
                ++pos;
                parseInto(tree, node, text, pos);
                ++pos; // ')'
            }
            if (pos < text.size() && text[pos] == ',')
                ++pos;
        }
    }

    inline std::shared_ptr<GUI::TreeHierarchy> makeTree(const std::string& text)
    {
        auto tree = std::make_shared<GUI::TreeHierarchy>();
        std::size_t pos = 0;
        parseInto(*tree, tree->root.get(), text, pos);
        tree->renumberAll();
        return tree;
    }

    // The tree back in the same notation (children of groups only when there are any).
    inline std::string shape(const GUI::TreeLayer& node)
    {
        std::string out;
        for (std::size_t i = 0; i < node.children.size(); ++i)
        {
            if (i > 0)
                out += ',';
            out += node.children[i]->name;
            if (!node.children[i]->children.empty())
                out += "(" + shape(*node.children[i]) + ")";
        }
        return out;
    }

    inline std::string shape(const GUI::TreeHierarchy& tree)
    {
        return shape(*tree.root);
    }

    // First node of that name in pre-order.
    inline GUI::TreeLayer* byName(GUI::TreeLayer& from, const std::string& name)
    {
        for (auto& child : from.children)
        {
            if (child->name == name)
                return child.get();
            if (GUI::TreeLayer* found = byName(*child, name))
                return found;
        }
        return nullptr;
    }

    inline GUI::TreeLayer* byName(GUI::TreeHierarchy& tree, const std::string& name)
    {
        return byName(*tree.root, name);
    }

    inline int32_t countNodes(const GUI::TreeLayer& node)
    {
        int32_t count = 0;
        for (const auto& child : node.children)
            count += 1 + countNodes(*child);
        return count;
    }

    inline std::string names(const std::vector<GUI::TreeLayer*>& nodes)
    {
        std::string out;
        for (const GUI::TreeLayer* node : nodes)
            out += (out.empty() ? "" : ",") + node->name;
        return out;
    }
}
