// Drawing half of the layer-stack tree: rows with eye toggles and guides, the rename of
// document layers, and the " Layer Stack" window.

#include "gui/platform/ImGuiCompat.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/Theme.h"
#include "gui/views/LayerStackTree.h"
#include "gui/widgets/CustomWidgets.h"
#include "gui/widgets/FloatingWindow.h"

#include <fmt/format.h>
#include <imgui_internal.h>

namespace GUI
{
    void LayerStackTreeLayer::draw(bool* changed, std::size_t depth)
    {
        TreeHierarchy& tree = *hierarchy;
        const float scaling = GUISettings::get().Scaling;
        const float eyeWidth = 1.1f * ImGui::CalcTextSize(TreeGlyphs::kEyeSlash).x;
        const bool selected = tree.isSelected(this);

        ImGui::PushID(index);
        ImGui::PushStyleColor(ImGuiCol_Text, Theme::grey201);
        ImGui::PushStyleColor(ImGuiCol_HeaderActive, Theme::accentTranslucent);
        ImGui::PushStyleColor(ImGuiCol_HeaderHovered, Theme::accentTranslucent);
        const ImVec2 start = ImGui::GetCursorScreenPos();

        // Room for the eye column at the left.
        ImGui::Dummy(ImVec2(eyeWidth, 0.0f));
        ImGui::SameLine();

        const std::string id = fmt::format("##layerstack_{}", index);
        ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_DefaultOpen | Compat::kTreeNodeAllowOverlap | ImGuiTreeNodeFlags_FramePadding |
                                   ImGuiTreeNodeFlags_SpanFullWidth;
        flags |= isGroup() ? ImGuiTreeNodeFlags_OpenOnArrow : ImGuiTreeNodeFlags_Leaf;
        if (selected)
            flags |= ImGuiTreeNodeFlags_Selected;
        const std::string label = fmt::format("{}##{}{}", isGroup() ? TreeGlyphs::kFolder : TreeGlyphs::kLayers, name, index);
        const bool open = IconTreeNodeBehavior(ImGui::GetCurrentWindow()->GetID(id.c_str()), flags, label.c_str());

        const bool rowClicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
        ImGui::SameLine(0.0f, 4.0f * scaling);
        tree.drawName(this, selected, *changed);
        if (selected && tree.renaming != this)
            tree.renaming = nullptr;

        ImGui::SameLine(4.0f * scaling);
        if (IconButton(layerVisible() ? TreeGlyphs::kEye : TreeGlyphs::kEyeSlash, ImVec2(eyeWidth, 0.0f), ImGuiButtonFlags_None))
        {
            setLayerVisible(!layerVisible());
            *changed = true;
        }
        // A click on the eye only toggles visibility: no selection, so no other preview.
        tree.select(this, rowClicked && !ImGui::IsItemHovered());
        ImGui::PopStyleColor(3);
        ImGui::PopID();

        if (open)
        {
            for (std::size_t i = 0; i < children.size(); ++i)
                children[i]->draw(changed, depth + 1);
            ImGui::TreePop();
        }
        // A guide along the left of a nested node and its subtree.
        if (depth != 0)
            ImGui::GetWindowDrawList()->AddLine(start, ImGui::GetCursorScreenPos(), IM_COL32(128, 128, 128, 128), scaling);
    }

    void LayerStackTreeHierarchy::drawName(TreeLayer* node, bool selected, bool& changed)
    {
        auto* stackNode = dynamic_cast<LayerStackTreeLayer*>(node);
        if (!stackNode)
            return;
        // The document layer's name is shown and edited; the node keeps the name it was made with.
        std::string typed;
        if (drawEditableName(node, selected, stackNode->layerName(), typed) && stackNode->setLayerName(typed))
            changed = true;
    }

    PreviewArea DrawLayerStackWindow(const std::shared_ptr<LayerStackTreeHierarchy>& tree, const std::string& usedUp)
    {
        PreviewArea place;
        // A translucent window over the preview with its tree drawn straight on it; the preview
        // of a dragged row keeps its border.
        for (const ImGuiCol col : {ImGuiCol_WindowBg, ImGuiCol_TitleBgActive, ImGuiCol_TitleBg, ImGuiCol_TitleBgCollapsed,
                                   ImGuiCol_ResizeGrip, ImGuiCol_ResizeGripActive, ImGuiCol_ResizeGripHovered})
            ImGui::PushStyleColor(col, Theme::shade);
        for (const ImGuiCol col : {ImGuiCol_Header, ImGuiCol_HeaderActive, ImGuiCol_HeaderHovered})
            ImGui::PushStyleColor(col, Theme::accentDark);
        ImGui::PushStyleColor(ImGuiCol_Button, Theme::grey201);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, Theme::white);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Theme::white);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
        {
            // A long name scrolls sideways rather than being cut at the window's edge.
            const FloatingWindow window(kLayerStackTitle, nullptr,
                                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                            ImGuiWindowFlags_HorizontalScrollbar | Compat::kWindowNoDocking,
                                        ImVec2(400.0f, 300.0f));
            place.min = ImGui::GetWindowPos();
            place.max = ImVec2(place.min.x + ImGui::GetWindowWidth(), place.min.y + ImGui::GetWindowHeight());
            if (window && tree)
            {
                if (!usedUp.empty())
                {
                    ImGui::PushStyleColor(ImGuiCol_Text, Theme::white);
                    ImGui::TextWrapped("%s", usedUp.c_str());
                    ImGui::PopStyleColor();
                    ImGui::Separator();
                }
                Compat::BeginDisabled(!usedUp.empty());
                bool changed = false;
                tree->drawChildren(changed);
                if (changed)
                    tree->markEdited();
                ImGui::EndDisabled();
            }
        }
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(14);
        return place;
    }
}
