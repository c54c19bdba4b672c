/*
 * Implements the parts of the compatibility layer that need Dear ImGui's internal state: the
 * disabled-item flag, letting go of the active item before disabling, a hover timer for delayed
 * tooltips and the dock-tab colours. The hover timer is one file-level record that two functions
 * share. IsItemHoveredDelayed starts or refreshes it on each frame an item is hovered, and
 * DelayedHoverRemaining reads it after the frame to report the time still left.
 */
#include "gui/platform/ImGuiCompat.h"

#include <imgui_internal.h>

namespace GUI::Compat
{
    // Stops the build if the number the header writes out differs from the internal flag, which
    // the header does not include.
    static_assert(kButtonAllowOverlap == ImGuiButtonFlags_AllowItemOverlap);

    namespace
    {
        // The item under the pointer and since when; GUI thread only.
        struct HoverTimer
        {
            ImGuiContext* context = nullptr;
            ImGuiID item = 0;
            double since = 0.0;
            // Together with the null context, this makes the very first call start the wait.
            int lastFrame = -1;
        };
        HoverTimer g_Hover;
    }

    bool IsDrawingDisabled()
    {
        return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    }

    void BeginDisabled(bool disabled)
    {
        ImGuiContext& g = *GImGui;
        if (disabled && g.ActiveId != 0)
        {
            // Walks from the active item's window up through its parents, so only an item of the
            // current window or of a window inside it is let go; a field in an unrelated window
            // keeps the keyboard.
            for (const ImGuiWindow* w = g.ActiveIdWindow; w; w = w->ParentWindow)
            {
                if (w == g.CurrentWindow)
                {
                    ImGui::ClearActiveID();
                    break;
                }
            }
        }
        ImGui::BeginDisabled(disabled);
    }

    bool IsItemHoveredDelayed(ImGuiHoveredFlags flags)
    {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        ImGuiWindow* window = g.CurrentWindow;
        // Items with id 0 get an id from their rectangle, so two id-less items at different places
        // keep separate timers.
        const ImGuiID item = g.LastItemData.ID != 0 ? g.LastItemData.ID : window->GetIDFromRectangle(g.LastItemData.Rect);
        if (!ImGui::IsItemHovered(flags))
            return false;
        const int frame = ImGui::GetFrameCount();
        // Another item, a frame without this one hovered, or a new context starts the wait anew.
        if (g_Hover.context != &g || g_Hover.item != item || g_Hover.lastFrame < frame - 1 || g_Hover.lastFrame > frame)
        {
            g_Hover.context = &g;
            g_Hover.item = item;
            g_Hover.since = ImGui::GetTime();
        }
        // Refreshed on every hovered frame. Example: hovered on frames 10 and 11, missed on 12,
        // hovered on 13: lastFrame 11 is below 13 - 1, so the wait starts again.
        g_Hover.lastFrame = frame;
        return ImGui::GetTime() - g_Hover.since >= kHoverDelaySeconds;
    }

    std::optional<double> DelayedHoverRemaining()
    {
        // Dear ImGui counts a frame at its start, so the count is still the last frame's.
        const ImGuiContext* g = ImGui::GetCurrentContext();
        // A timer not refreshed in the frame just finished belongs to an item that is no longer
        // hovered.
        if (!g || g_Hover.context != g || g_Hover.lastFrame != ImGui::GetFrameCount())
            return std::nullopt;
        // Example: hover began at 5.00 s and it is now 5.15 s, so 5.00 + 0.40 - 5.15 leaves 0.25
        // s.
        const double remaining = g_Hover.since + kHoverDelaySeconds - ImGui::GetTime();
        if (remaining <= 0.0)
            return std::nullopt;
        return remaining;
    }

    void SetWindowDockTabColors([[maybe_unused]] const DockTabColors& colours)
    {
#ifdef PELLORA_IMGUI_DOCKING
        // Needs a current window, so it is only valid between Begin and End.
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        window->DockStyle.Colors[ImGuiWindowDockStyleCol_TabHovered] = colours.hovered;
        window->DockStyle.Colors[ImGuiWindowDockStyleCol_Tab] = colours.tab;
        window->DockStyle.Colors[ImGuiWindowDockStyleCol_TabSelected] = colours.selected;
        window->DockStyle.Colors[ImGuiWindowDockStyleCol_TabSelectedOverline] = colours.selectedOverline;
        window->DockStyle.Colors[ImGuiWindowDockStyleCol_TabDimmed] = colours.dimmed;
        window->DockStyle.Colors[ImGuiWindowDockStyleCol_TabDimmedSelected] = colours.dimmedSelected;
        window->DockStyle.Colors[ImGuiWindowDockStyleCol_TabDimmedSelectedOverline] = colours.dimmedSelectedOverline;
#endif
    }
}
