// Drawing of the editable string list; its logic is in EditableStringList.cpp.

#include "gui/preferences/EditableStringList.h"

#include "gui/platform/ImGuiCompat.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/StyleGuards.h"
#include "gui/settings/Theme.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

namespace GUI
{
    // Runs every frame. The list's shared edit state is brought in step with `selected` before any
    // row is drawn. Clicks, double-clicks, Enter/Escape and the two buttons are then routed to the
    // StringList functions, which post each change into `queue`.
    void EditableStringList(const std::shared_ptr<ActionQueue>& queue, const std::string& label,
                            std::vector<std::string>& items, int& selected, ImVec2 size)
    {
        // A window that is collapsed or clipped draws nothing, and followSelection does not run
        // for it either.
        if (ImGui::GetCurrentWindow()->SkipItems)
            return;
        const ImGuiStyle& style = ImGui::GetStyle();
        // Side of each square button, also used as the height of the button row: 20 pixels at
        // scaling 1, 40 at scaling 2.
        const float b = 20.0f * GUISettings::get().Scaling;

        StringListEditState& state = stringListEditState(label);
        StringList::followSelection(state, *queue, items, selected);
        // Drawn disabled, a rename in progress waits without its field: no key and no focus
        // request reaches it until the list takes input again.
        const bool disabled = Compat::IsDrawingDisabled();

        // The rows get the height left after the button row. With size.y 200, scaling 1,
        // ItemSpacing.x 8 and WindowPadding.x 8, that is 200 - 20 - 8 - 8 = 164.
        ImGui::BeginChild(label.c_str(), ImVec2(size.x, size.y - b - style.ItemSpacing.x - style.WindowPadding.x));
        // Set by clickRow when a click has already posted the rename, so that an Enter in the same
        // frame does not post it a second time.
        bool committedThisFrame = false;
        for (int t = 0; t >= 0 && static_cast<size_t>(t) < items.size(); ++t)
        {
            // Only the selected row turns into a text field, and only while a rename is on and the
            // list is enabled. Every other row stays a Selectable.
            if (state.editing && t == selected && !disabled)
            {
                // Fills the row's band from the child's left edge with the Button colour, standing
                // in for the selection highlight that the field does not draw.
                const float rowHeight = ImGui::CalcTextSize(items[t].c_str()).y + style.ItemSpacing.y;
                const ImVec2 start = ImGui::GetCursorScreenPos();
                const ImVec2 min(ImGui::GetWindowPos().x, start.y - style.ItemSpacing.y / 2.0f);
                const ImVec2 max(start.x + ImGui::GetContentRegionAvail().x, min.y + rowHeight);
                ImGui::GetWindowDrawList()->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_Button));

                // A transparent frame with zero padding lets the field sit in the row like plain
                // text.
                ScopedStyleColor frame(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
                ScopedStyleColor frameActive(ImGuiCol_FrameBgActive, ImVec4(0, 0, 0, 0));
                ScopedStyleColor frameHovered(ImGuiCol_FrameBgHovered, ImVec4(0, 0, 0, 0));
                ScopedStyleVar padding(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
                ImGui::Dummy(ImVec2(style.ItemInnerSpacing.x, 0));
                ImGui::SameLine();
                // Focus is only requested while the list has focus, nothing else is active and no
                // left click happened this frame. A click elsewhere can therefore take the focus
                // away instead of being pulled back.
                if (ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows) && !ImGui::IsAnyItemActive() &&
                    !ImGui::IsMouseClicked(ImGuiMouseButton_Left))
                    ImGui::SetKeyboardFocusHere();
                // Edits the string in `items` directly. What gets posted is decided later, by
                // commitRename.
                ImGui::InputText((label + "_input").c_str(), &items[t]);
            }
            else
            {
                // The "##index" suffix keeps row IDs distinct when texts repeat: two "..." rows
                // become "...##0" and "...##1".
                const std::string rowLabel = items[t] + "##" + std::to_string(t);
                if (ImGui::Selectable(rowLabel.c_str(), t == selected))
                    StringList::clickRow(state, *queue, items, selected, t, committedThisFrame);
            }

            // Tests whichever item the row drew last, the field or the Selectable, so
            // double-clicking the field also goes through beginRename.
            if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                StringList::beginRename(state, items, t);
        }
        // Escape commits like Enter, once the rows are drawn: the active field has then restored
        // its text, so the rename posted carries the old text twice.
        if (state.editing && (Compat::IsKeyPressed(Compat::kKeyEnter, true) ||
                              Compat::IsKeyPressed(Compat::kKeyEscape, true)))
        {
            // If a click already posted this rename this frame, only the edit mode is closed.
            if (!committedThisFrame)
                StringList::commitRename(state, *queue, items);
            state.editing = false;
        }
        ImGui::EndChild();

        // Right-aligns the two buttons: they take 2b plus two item spacings plus the window
        // padding of the row.
        ImGui::SetCursorPosX(ImGui::GetContentRegionAvail().x - 2.0f * b -
                             (2.0f * style.ItemSpacing.x + style.WindowPadding.x));
        ImGui::PushFont(Theme::semiBoldFont);
        if (ImGui::Button("+", ImVec2(b, b)))
            StringList::add(*queue, items, selected);
        ImGui::SameLine();
        if (ImGui::Button("-", ImVec2(b, b)))
            StringList::remove(state, *queue, items, selected);
        ImGui::PopFont();
    }
}
