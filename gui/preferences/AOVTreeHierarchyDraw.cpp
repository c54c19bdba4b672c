// Drawing of one row of the layer-setup tree; the tree's logic is in AOVTreeHierarchy.cpp.

#include "gui/preferences/AOVTreeHierarchy.h"

#include "gui/platform/ImGuiCompat.h"
#include "gui/settings/GUISettings.h"
#include "gui/widgets/CustomWidgets.h"

#include <fmt/format.h>
#include <imgui_internal.h>

namespace GUI
{
    void AOVTreeLayer::draw(bool* changed, std::size_t depth)
    {
        TreeHierarchy& tree = *hierarchy;
        const float s = GUISettings::get().Scaling;
        const float w = 1.1f * ImGui::CalcTextSize(TreeGlyphs::kEyeSlash).x;
        const bool selected = tree.isSelected(this);
        const bool bound = isBound();
        const bool group = !aovType && !aovName;

        ImGui::PushID(index);
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.788f, 0.788f, 0.788f, 1.0f));
        const float y = ImGui::GetCursorPosY() - 0.5f * ImGui::GetStyle().ItemSpacing.y;

        // Room for the visibility toggle at the row's start.
        ImGui::Dummy(ImVec2(w, 0));
        ImGui::SameLine();

        const std::string label = fmt::format("{}##{}{}", bound ? TreeGlyphs::kLayers : TreeGlyphs::kFolder, name, index);
        ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_DefaultOpen | Compat::kTreeNodeAllowOverlap |
                                   ImGuiTreeNodeFlags_FramePadding | ImGuiTreeNodeFlags_SpanFullWidth;
        flags |= bound ? ImGuiTreeNodeFlags_Leaf : ImGuiTreeNodeFlags_OpenOnArrow;
        if (selected)
            flags |= ImGuiTreeNodeFlags_Selected;
        const ImGuiID id = ImGui::GetID(fmt::format("##grpaov_{}", index).c_str());
        const bool open = IconTreeNodeBehavior(id, flags, label.c_str(), nullptr);

        const bool rowClicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
        if (group)
            tree.acceptDrop(this, false);
        tree.dragSource(this);

        ImGui::SameLine(0.0f, 4.0f * s);
        if (bound)
            ImGui::TextUnformatted(name.c_str());
        else
            tree.drawName(this, selected, *changed);
        if (selected && tree.renaming != this)
            tree.renaming = nullptr;

        // The toggles of all rows stand in one column at the window's left.
        ImGui::SameLine(4.0f * s);
        if (IconButton(visible ? TreeGlyphs::kEye : TreeGlyphs::kEyeSlash, ImVec2(w, 0)))
        {
            visible = !visible;
            *changed = true;
        }
        // A click on the eye only toggles visibility: the row under it is not selected.
        tree.select(this, rowClicked && !ImGui::IsItemHovered());

        ImGui::PopStyleColor();
        ImGui::PopID();
        tree.drawDropGap(this, y, depth);

        if (open)
        {
            for (const auto& child : children)
                child->draw(changed, depth + 1);
            ImGui::TreePop();
        }
    }
}
