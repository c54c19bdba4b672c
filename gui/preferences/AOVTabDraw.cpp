// Drawing of the AOV Detection page; its logic is in AOVTab.cpp.

#include "gui/preferences/AOVTab.h"

#include "core/preferences/Preferences.h"
#include "gui/preferences/EditableStringList.h"
#include "gui/preferences/PageWidgets.h"
#include "gui/settings/StyleGuards.h"
#include "gui/settings/Theme.h"
#include "gui/widgets/CustomWidgets.h"

namespace GUI
{
    namespace
    {
        // A combo over `names`; returns the chosen name, or the current one when nothing was clicked.
        std::string nameCombo(const char* id, const std::string& current, const std::vector<std::string>& names)
        {
            // `PageCombo` yields the index of a clicked entry, if any; the second lambda marks the
            // entry equal to `current` as the selected one.
            const auto clicked = PageCombo(
                id, current, names.size(), [&](size_t i) { return names[i]; },
                [&](size_t i) { return names[i] == current; });
            return clicked ? names[*clicked] : current;
        }
    }

    // The style guards are declared first and live for the whole page.
    void AOVTab::Draw(bool locked)
    {
        ScopedStyleColor checkMark(ImGuiCol_CheckMark, Theme::white);
        ScopedStyleColor popup(ImGuiCol_PopupBg, Theme::grey30);
        ScopedStyleColor scrollbar(ImGuiCol_ScrollbarBg, Theme::grey30);
        FrameColours frames(Theme::grey25, Theme::grey25);
        HeaderColours headers;
        ButtonColours buttons(Theme::greenGrey, Theme::accentDark);

        const ImVec2 available = ImGui::GetContentRegionAvail();
        // The name list takes 45% of the width; the definition pane gets the rest.
        ImGui::BeginChild("AOVsList", ImVec2(0.45f * available.x, available.y));
        {
            ScopedStyleColor childBg(ImGuiCol_ChildBg, Theme::grey30);
            // Saved before the list is drawn so `AfterNameList` can tell whether the selection
            // moved.
            const int previous = m_Selected;
            EditableStringList(m_ListActions, kAOVListLabel, aovnames, m_Selected, ImGui::GetContentRegionAvail());
            // When locked, events are still converted and rows kept in step, but nothing is
            // written to the preferences.
            AfterNameList(previous, !locked);
        }
        ImGui::EndChild();
        ImGui::SameLine();

        // Where its rows are wider than the room, the page scrolls sideways to their ends.
        ImGui::BeginChild("AOVsItems", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
        const float w = LabelColumnWidth({"AOV Type", "Blend Mode", "Color Manage", "Match Strings"},
                                         0.33f * ImGui::GetContentRegionAvail().x);
        // Rows and names can be out of step for a frame, so the selection is checked against the
        // rows before indexing.
        if (!aovnames.empty() && m_Selected >= 0 && static_cast<size_t>(m_Selected) < aovpreferences.size())
        {
            AOVPreference& row = aovpreferences[m_Selected];

            RowLabel("AOV Type", w);
            ImGui::SameLine(w);
            // A type change goes through `ChangeType` so the layer queue hears of it; blend mode
            // and colour management only re-apply.
            const std::string typeName = nameCombo("##type", kAOVTypeToName.at(row.Type), kAOVTypeNames);
            if (kAOVTypeByName.at(typeName) != row.Type)
                ChangeType(kAOVTypeByName.at(typeName), !locked);

            RowLabel("Blend Mode", w);
            ImGui::SameLine(w);
            const std::string blendName = nameCombo("##blend", kBlendModeToName.at(row.Blend), kBlendModeNames);
            if (kBlendModeByName.at(blendName) != row.Blend)
            {
                // The row is edited in place even when locked; it is applied once a later change
                // occurs without the lock.
                row.Blend = kBlendModeByName.at(blendName);
                if (!locked)
                    Apply(Preferences::getInstance().aovs);
            }

            RowLabel("Color Manage", w);
            ImGui::SameLine(w);
            // `Checkbox` writes the new value into the row and returns true only on the frame it
            // was toggled.
            if (ImGui::Checkbox("##colorManage", &row.ColorManage) && !locked)
                Apply(Preferences::getInstance().aovs);

            RowLabel("Match Strings", w);
            ImGui::SameLine(w);
            ScopedStyleColor childBg(ImGuiCol_ChildBg, Theme::grey25);
            // The match queue serves only to signal that something changed: its events are thrown
            // away, never converted.
            const std::shared_ptr<ActionQueue>& matches = matchStringActions();
            // Edits `row.Match` directly, so a different selected AOV shows and edits its own
            // strings.
            EditableStringList(matches, "##matches", row.Match, m_MatchSelected,
                               ImVec2(ImGui::GetContentRegionAvail().x, 150.0f));
            if (!matches->empty())
            {
                if (!locked)
                    Apply(Preferences::getInstance().aovs);
                // Cleared even when locked, so old events cannot set off an apply on a later
                // frame.
                matches->clear();
            }
        }
        ImGui::EndChild();
    }
}
