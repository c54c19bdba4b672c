// Drawing of the Layer Setup page; its logic is in LayerTab.cpp.

#include "gui/preferences/LayerTab.h"

#include "core/preferences/Preferences.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/StyleGuards.h"
#include "gui/settings/Theme.h"
#include "gui/widgets/CustomWidgets.h"

#include <imgui_internal.h>

namespace GUI
{
    void LayerTab::Draw(bool locked)
    {
        ScopedStyleColor header(ImGuiCol_Header, Theme::accentDark);
        ScopedStyleColor headerActive(ImGuiCol_HeaderActive, Theme::accentDark);
        ScopedStyleColor headerHovered(ImGuiCol_HeaderHovered, Theme::accentDark);
        ScopedStyleColor button(ImGuiCol_Button, Theme::grey201);
        ScopedStyleColor buttonActive(ImGuiCol_ButtonActive, Theme::white);
        ScopedStyleColor buttonHovered(ImGuiCol_ButtonHovered, Theme::white);
        ScopedStyleColor frame(ImGuiCol_FrameBg, Theme::grey30);
        ScopedStyleColor frameHovered(ImGuiCol_FrameBgHovered, Theme::grey37);
        ScopedStyleColor frameActive(ImGuiCol_FrameBgActive, Theme::grey37);
        ScopedStyleColor popup(ImGuiCol_PopupBg, Theme::grey30);
        ScopedStyleColor scrollbar(ImGuiCol_ScrollbarBg, Theme::grey30);

        Preferences& preferences = Preferences::getInstance();
        auto apply = [&] {
            if (!locked)
                Apply(preferences.layers, preferences.aovs, false);
        };

        const ImVec2 available = ImGui::GetContentRegionAvail();
        ImGui::BeginChild("LayerTree", ImVec2(0.65f * available.x, available.y));
        {
            ScopedStyleColor childBg(ImGuiCol_ChildBg, Theme::grey30);
            bool changed = false;
            if (m_Tree)
                TreeHierarchy::draw("##Layers", m_Tree, changed, ImGui::GetContentRegionAvail());
            if (changed)
                apply();
        }
        ImGui::EndChild();
        ImGui::SameLine();

        ImGui::BeginChild("Details", ImVec2(0, 0));
        DrawDetails(locked);
        ImGui::EndChild();
    }

    void LayerTab::DrawDetails(bool locked)
    {
        ScopedStyleVar spacing(ImGuiStyleVar_ItemSpacing, ImVec2(0, 6.0f * GUISettings::get().Scaling));
        Preferences& preferences = Preferences::getInstance();
        auto apply = [&] {
            if (!locked)
                Apply(preferences.layers, preferences.aovs, false);
        };
        const float w = 0.33f * ImGui::GetContentRegionAvail().x;
        AOVTreeLayer* node = nullptr;
        if (m_Tree)
        {
            const auto selected = m_Tree->getSelected();
            if (!selected.empty())
                node = selected.front();
        }
        if (node)
        {
            RowLabel("BlendMode ", w);
            ImGui::SameLine(w);
            bool clicked = false;
            if (BeginIconCombo("##blendmode", kBlendModeToName.at(node->blendMode).c_str(), ImGuiComboFlags_HeightRegular))
            {
                for (const auto& blendName : kBlendModeNames)
                {
                    const Enum::BlendMode mode = kBlendModeByName.at(blendName);
                    const bool isSelected = mode == node->blendMode;
                    if (ImGui::Selectable(blendName.c_str(), isSelected))
                    {
                        node->blendMode = mode;
                        clicked = true;
                    }
                    if (isSelected)
                        ImGui::SetItemDefaultFocus();
                }
                ImGui::EndCombo();
            }
            if (clicked)
                apply();

            if (node->kind != TreeLayerKind::Group && node->isBound() && preferences.aovs.contains(*node->aovName))
            {
                RowLabel("AOV ", w);
                ImGui::SameLine(w);
                bool bound = false;
                if (BeginIconCombo("##name", node->aovName->c_str(), ImGuiComboFlags_HeightRegular))
                {
                    for (const auto& [name, definition] : preferences.aovs)
                    {
                        const bool isSelected = definition.Type == *node->aovType && name == *node->aovName;
                        if (ImGui::Selectable(name.c_str(), isSelected))
                        {
                            BindToAOV(*node, name, definition);
                            bound = true;
                        }
                        if (isSelected)
                            ImGui::SetItemDefaultFocus();
                    }
                    ImGui::EndCombo();
                }

                RowLabel("AOV Type ", w);
                ImGui::SameLine(w);
                std::string typeName = kAOVTypeToName.at(*node->aovType);
                ImGui::InputText("##aovtype", typeName.data(), typeName.size() + 1, ImGuiInputTextFlags_ReadOnly);
                if (ImGui::IsItemActive())
                    ImGui::SetWindowFocus(nullptr);

                if (bound)
                    apply();
            }
        }
    }
}
