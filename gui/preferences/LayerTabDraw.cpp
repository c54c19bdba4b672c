// Drawing of the Layer Setup page; its logic is in LayerTab.cpp.

#include "gui/preferences/LayerTab.h"

#include "core/preferences/Preferences.h"
#include "gui/preferences/PageWidgets.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/StyleGuards.h"
#include "gui/settings/Theme.h"
#include "gui/widgets/CustomWidgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <iterator>

namespace GUI
{
    // Draws the tree in 65% of the available width and the details pane in the rest. Any edit is
    // written to the preferences at once unless the page is locked.
    void LayerTab::Draw(bool locked)
    {
        HeaderColours headers;
        ButtonColours buttons(Theme::grey201, Theme::white);
        FrameColours frames;
        ScopedStyleColor popup(ImGuiCol_PopupBg, Theme::grey30);
        ScopedStyleColor scrollbar(ImGuiCol_ScrollbarBg, Theme::grey30);

        Preferences& preferences = Preferences::getInstance();
        // Locked, an edit changes only the tree. The preferences stay as they were until a later
        // Apply.
        auto apply = [&] {
            if (!locked)
                Apply(preferences.layers, preferences.aovs, false);
        };

        const ImVec2 available = ImGui::GetContentRegionAvail();
        ImGui::BeginChild("LayerTree", ImVec2(0.65f * available.x, available.y));
        {
            ScopedStyleColor childBg(ImGuiCol_ChildBg, Theme::grey30);
            bool changed = false;
            // With no tree loaded the left pane stays empty and `changed` stays false.
            if (m_Tree)
                TreeHierarchy::draw("##Layers", m_Tree, changed, ImGui::GetContentRegionAvail());
            if (changed)
                apply();
        }
        ImGui::EndChild();
        ImGui::SameLine();

        // Where its rows are wider than the room, the details scroll sideways to their ends.
        ImGui::BeginChild("Details", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
        DrawDetails(locked);
        ImGui::EndChild();
    }

    // Shows the first selected AOVTreeLayer only. With nothing selected, or no tree, the pane is
    // blank.
    void LayerTab::DrawDetails(bool locked)
    {
        // Vertical spacing between rows is 6 pixels at scaling 1. Horizontal spacing is zero, so
        // the labels and fields meet at the column edge.
        ScopedStyleVar spacing(ImGuiStyleVar_ItemSpacing, ImVec2(0, 6.0f * GUISettings::get().Scaling));
        Preferences& preferences = Preferences::getInstance();
        auto apply = [&] {
            if (!locked)
                Apply(preferences.layers, preferences.aovs, false);
        };
        // Label column width, from the three row labels and a third of the pane's width.
        const float w = LabelColumnWidth({"BlendMode ", "AOV ", "AOV Type "}, 0.33f * ImGui::GetContentRegionAvail().x);
        AOVTreeLayer* node = nullptr;
        if (m_Tree)
        {
            const auto selected = m_Tree->getSelected<AOVTreeLayer>();
            if (!selected.empty())
                node = selected.front();
        }
        if (node)
        {
            RowLabel("BlendMode ", w);
            ImGui::SameLine(w);
            // Listed in the modes' own order.
            const auto blend = PageCombo(
                "##blendmode", kBlendModeToName.at(node->blendMode), kBlendModeNames.size(),
                [](size_t i) { return kBlendModeNames[i]; },
                [&](size_t i) { return kBlendModeByName.at(kBlendModeNames[i]) == node->blendMode; });
            if (blend)
            {
                // The blend mode is mapped back from its name, so kBlendModeNames and
                // kBlendModeByName must hold the same names.
                node->blendMode = kBlendModeByName.at(kBlendModeNames[*blend]);
                apply();
            }

            // The AOV rows appear only for a non-group layer whose AOV name still exists in the
            // definitions. A stale binding shows the blend mode alone.
            if (node->kind != TreeLayerKind::Group && node->isBound() && preferences.aovs.contains(*node->aovName))
            {
                RowLabel("AOV ", w);
                ImGui::SameLine(w);
                // Reaches the i-th definition by stepping from begin(), so each call walks the map
                // linearly.
                auto entry = [&](size_t i) -> const auto& { return *std::next(preferences.aovs.begin(), i); };
                const auto chosen = PageCombo(
                    "##name", *node->aovName, preferences.aovs.size(), [&](size_t i) { return entry(i).first; },
                    [&](size_t i) { return entry(i).second.Type == *node->aovType && entry(i).first == *node->aovName; });
                if (chosen)
                    BindToAOV(*node, entry(*chosen).first, entry(*chosen).second);

                RowLabel("AOV Type ", w);
                ImGui::SameLine(w);
                // Read after BindToAOV, so a new choice already shows its own type in the same
                // frame.
                std::string typeName = kAOVTypeToName.at(*node->aovType);
                ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x,
                                                 ImGui::CalcTextSize(typeName.c_str()).x + 2.0f * ImGui::GetStyle().FramePadding.x));
                // The buffer is the string's own storage, with size + 1 covering the terminator.
                // The read-only flag keeps the text from being written.
                ImGui::InputText("##aovtype", typeName.data(), typeName.size() + 1, ImGuiInputTextFlags_ReadOnly);
                // Clicking the field clears window focus straight away, so the read-only field
                // does not stay active.
                if (ImGui::IsItemActive())
                    ImGui::SetWindowFocus(nullptr);

                // The write comes after both rows, so a locked page still shows the new binding
                // but does not store it.
                if (chosen)
                    apply();
            }
        }
    }
}
