#pragma once
// The layer-setup tree's ids, for tests that click its rows: a node draws below its index
// (nested nodes below their parent's), its row is "##grpaov_<index>" there, and its eye is
// drawn below the row's id that the open row pushed.

#include "gui/preferences/AOVTreeHierarchy.h"
#include "gui/widgets/TreeHierarchy.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace GUI::Testing
{
    inline ImGuiID nodeScope(const ImGuiWindow* tree, const TreeLayer& node)
    {
        const ImGuiID outer = node.parent->kind == TreeLayerKind::Root ? tree->ID : nodeScope(tree, *node.parent);
        const int index = node.index;
        return ImHashData(&index, sizeof(int), outer);
    }

    inline ImGuiID rowId(const ImGuiWindow* tree, const TreeLayer& node)
    {
        return ImHashStr(("##grpaov_" + std::to_string(node.index)).c_str(), 0, nodeScope(tree, node));
    }

    inline ImGuiID eyeId(const ImGuiWindow* tree, const AOVTreeLayer& node)
    {
        return ImHashStr(node.visible ? TreeGlyphs::kEye : TreeGlyphs::kEyeSlash, 0, rowId(tree, node));
    }
}
