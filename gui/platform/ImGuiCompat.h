#pragma once
// What the GUI needs of Dear ImGui beyond the 1.86 that Debian ships, in one place.
// Keys are GLFW key codes, as the GLFW back end fills io.KeysDown. Docking, viewports
// and dock-tab colours do not exist in 1.86: PELLORA_IMGUI_DOCKING marks the spots where
// a docking build would restore them.

#include <imgui.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdarg>

namespace GUI::Compat
{
    inline constexpr int kKeyF2 = GLFW_KEY_F2;
    inline constexpr int kKeyDelete = GLFW_KEY_DELETE;
    inline constexpr int kKeyEnter = GLFW_KEY_ENTER;
    inline constexpr int kKeyKeypadEnter = GLFW_KEY_KP_ENTER;
    inline constexpr int kKeyEscape = GLFW_KEY_ESCAPE;

    enum KeyMod : int
    {
        ModNone = 0,
        ModCtrl = 1 << 0,
        ModShift = 1 << 1,
        ModAlt = 1 << 2,
        ModSuper = 1 << 3,
    };

    inline int CurrentMods()
    {
        const ImGuiIO& io = ImGui::GetIO();
        return (io.KeyCtrl ? ModCtrl : 0) | (io.KeyShift ? ModShift : 0) | (io.KeyAlt ? ModAlt : 0) |
               (io.KeySuper ? ModSuper : 0);
    }

    // A key chord: the key pressed this frame (no repeat) with exactly these modifiers held.
    inline bool IsKeyChordPressed(int glfwKey, int mods)
    {
        return CurrentMods() == mods && ImGui::IsKeyPressed(glfwKey, false);
    }

    // A plain key press without repeat.
    inline bool IsKeyPressedOnce(int glfwKey)
    {
        return ImGui::IsKeyPressed(glfwKey, false);
    }

    // Tooltip of the last item while it is hovered.
    inline void SetItemTooltip(const char* fmt, ...) IM_FMTARGS(1);
    inline void SetItemTooltip(const char* fmt, ...)
    {
        if (!ImGui::IsItemHovered())
            return;
        va_list args;
        va_start(args, fmt);
        ImGui::SetTooltipV(fmt, args);
        va_end(args);
    }

    // Hover delay before a delayed tooltip shows.
    inline constexpr float kHoverDelaySeconds = 0.40f;

    // Flags that 1.86 spells differently.
    inline constexpr ImGuiTreeNodeFlags kTreeNodeAllowOverlap = ImGuiTreeNodeFlags_AllowItemOverlap;
    inline constexpr ImGuiSelectableFlags kSelectableAllowOverlap = ImGuiSelectableFlags_AllowItemOverlap;
    inline constexpr ImGuiWindowFlags kChildAlwaysUseWindowPadding = ImGuiWindowFlags_AlwaysUseWindowPadding;
}
