/*
 * Draws the widgets the preferences pages share. PageCombo reads each entry through the `label`
 * and `marked` callbacks and returns the index that was clicked; the caller stores it. TokenMenu
 * appends tokens to a text from the right-click menu of the last item. PreviewRow shows a labelled
 * preview, drawn red when it equals the failure text.
 */
#include "gui/preferences/PageWidgets.h"

#include "gui/widgets/CustomWidgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace GUI
{
    std::optional<size_t> PageCombo(const char* id, const std::string& preview, size_t count,
                                    const std::function<std::string(size_t)>& label,
                                    const std::function<bool(size_t)>& marked)
    {
        // Unless asked for a width, as wide as the row leaves it and never narrower than the entry
        // shown and the arrow: where the page is narrower, it scrolls sideways to the arrow. (The
        // list is as wide as its widest entry.)
        const ImGuiContext& g = *GImGui;
        if (!(g.NextItemData.Flags & ImGuiNextItemDataFlags_HasWidth))
        {
            // The least width is the preview text plus the frame padding on both sides plus the
            // arrow, which is one frame height. For example, text 80, padding 4 and frame height
            // 19 give ceil(80 + 8 + 19) = 107.
            const float least =
                std::ceil(ImGui::CalcTextSize(preview.c_str()).x + 2.0f * g.Style.FramePadding.x + ImGui::GetFrameHeight());
            ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, least));
        }

        std::optional<size_t> clicked;
        // A closed combo returns no click.
        if (!BeginIconCombo(id, preview.c_str(), ImGuiComboFlags_HeightRegular))
            return clicked;
        for (size_t i = 0; i < count; ++i)
        {
            const bool isMarked = marked(i);
            // The index becomes the ID, so entries with the same label stay separate widgets.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(label(i).c_str(), isMarked))
                clicked = i;
            ImGui::PopID();
            if (isMarked)
                ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
        return clicked;
    }

    bool TokenMenu(std::string& text, std::span<const TokenEntry> entries)
    {
        bool appended = false;
        if (!ImGui::BeginPopupContextItem())
            return appended;
        for (const auto& [entry, token] : entries)
        {
            if (ImGui::MenuItem(entry))
            {
                text += token;
                appended = true;
            }
        }
        ImGui::EndPopup();
        return appended;
    }

    void PreviewRow(float w, const std::string& preview, const char* failure)
    {
        static const ImVec4 failureRed(0.957f, 0.263f, 0.212f, 1.0f);
        ScopedStyleColor secondary(ImGuiCol_Text, Theme::grey201);
        RowLabel("Preview:", w);
        ImGui::SameLine(w);
        // Compares the text's content with the failure string, not its address.
        if (preview == failure)
            ImGui::TextColored(failureRed, "%s", preview.c_str());
        else
            ImGui::Text("%s", preview.c_str());
    }
}
