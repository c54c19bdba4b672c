#pragma once
// What the GUI needs of Dear ImGui beyond the 1.86 that Debian ships, in one place.
// Keys are GLFW key codes, as the GLFW back end fills io.KeysDown. Docking, viewports and
// dock-tab colours do not exist in 1.86: the wrappers at the end do nothing here, and a build
// against a docking Dear ImGui defines PELLORA_IMGUI_DOCKING to have them do their work.

#include <imgui.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdarg>
#include <optional>

namespace GUI::Compat
{
    // ---- Keys -----------------------------------------------------------------------------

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

    // The modifiers held now, as KeyMod bits.
    inline int CurrentMods()
    {
        const ImGuiIO& io = ImGui::GetIO();
        return (io.KeyCtrl ? ModCtrl : 0) | (io.KeyShift ? ModShift : 0) | (io.KeyAlt ? ModAlt : 0) |
               (io.KeySuper ? ModSuper : 0);
    }

    // ---- Disabled drawing -------------------------------------------------------------------
    // A widget drawn disabled takes no input at all: the key queries below read no key while
    // items are drawn disabled, and BeginDisabled lets go of a field that holds the keyboard.

    // True between BeginDisabled(true) and its EndDisabled.
    bool IsDrawingDisabled();

    // ImGui::BeginDisabled that, when disabling, first lets go of an item of the current window
    // (or of one of its child windows) that holds the keyboard, so typing reaches no field drawn
    // disabled. Ends with ImGui::EndDisabled.
    void BeginDisabled(bool disabled = true);

    // The key went down this frame (or repeats, when asked).
    inline bool IsKeyPressed(int glfwKey, bool repeat = true)
    {
        return !IsDrawingDisabled() && ImGui::IsKeyPressed(glfwKey, repeat);
    }

    inline bool IsKeyDown(int glfwKey)
    {
        return !IsDrawingDisabled() && ImGui::IsKeyDown(glfwKey);
    }

    // A key chord: the key went down this frame (no repeat) with exactly these modifiers held,
    // so Ctrl+B does not fire while Ctrl+Shift+B is pressed.
    inline bool IsKeyChordPressed(int glfwKey, int mods)
    {
        return CurrentMods() == mods && IsKeyPressed(glfwKey, false);
    }

    // A plain key press without repeat.
    inline bool IsKeyPressedOnce(int glfwKey)
    {
        return IsKeyPressed(glfwKey, false);
    }

    // ---- Hovering and tooltips ------------------------------------------------------------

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

    // The normal hover delay before a delayed tooltip shows.
    inline constexpr float kHoverDelaySeconds = 0.40f;

    // The last item has been hovered (with these hover flags) without a break for at least
    // kHoverDelaySeconds. Call it every frame the item is drawn; the timer restarts when the
    // pointer leaves the item or another item is hovered. Items without an id are told apart
    // by their rectangle.
    bool IsItemHoveredDelayed(ImGuiHoveredFlags flags = ImGuiHoveredFlags_None);

    // After a frame: the seconds until the item IsItemHoveredDelayed timed in it has been
    // hovered long enough, none when no such wait runs (a frame loop at rest draws then).
    std::optional<double> DelayedHoverRemaining();

    // ---- Overlapping items ----------------------------------------------------------------

    // Flags that 1.86 spells differently.
    inline constexpr ImGuiTreeNodeFlags kTreeNodeAllowOverlap = ImGuiTreeNodeFlags_AllowItemOverlap;
    inline constexpr ImGuiSelectableFlags kSelectableAllowOverlap = ImGuiSelectableFlags_AllowItemOverlap;
    // 1.86 keeps the button flag in imgui_internal.h (checked against it in ImGuiCompat.cpp).
    inline constexpr int kButtonAllowOverlap = 1 << 12;

    // Lets items drawn later over the last item take the pointer. 1.86 marks the item after it
    // is drawn, where a later version marks the next one before.
    inline void AllowOverlapOfLastItem()
    {
        ImGui::SetItemAllowOverlap();
    }

    // ---- Child windows --------------------------------------------------------------------

    enum ChildFlags : int
    {
        ChildNone = 0,
        ChildBorder = 1 << 0,
        ChildAlwaysUseWindowPadding = 1 << 1,
    };
    inline constexpr ImGuiWindowFlags kChildAlwaysUseWindowPadding = ImGuiWindowFlags_AlwaysUseWindowPadding;

    // BeginChild with child flags (border, window padding) apart from the window flags.
    // EndChild is called whatever it returns, as always.
    inline bool BeginChild(const char* strId, const ImVec2& size, int childFlags = ChildNone,
                           ImGuiWindowFlags windowFlags = ImGuiWindowFlags_None)
    {
        if (childFlags & ChildAlwaysUseWindowPadding)
            windowFlags |= ImGuiWindowFlags_AlwaysUseWindowPadding;
        return ImGui::BeginChild(strId, size, (childFlags & ChildBorder) != 0, windowFlags);
    }

    // ---- Docking and viewports (none in 1.86) -----------------------------------------------

#ifdef PELLORA_IMGUI_DOCKING
    inline constexpr bool kHasDocking = true;
    inline constexpr ImGuiWindowFlags kWindowNoDocking = ImGuiWindowFlags_NoDocking;
#else
    inline constexpr bool kHasDocking = false;
    inline constexpr ImGuiWindowFlags kWindowNoDocking = ImGuiWindowFlags_None;
#endif

    // Switches docking and multiple viewports on.
    inline void EnableDockingAndViewports([[maybe_unused]] ImGuiIO& io)
    {
#ifdef PELLORA_IMGUI_DOCKING
        io.ConfigFlags |= ImGuiConfigFlags_DockingEnable | ImGuiConfigFlags_ViewportsEnable;
#endif
    }

    inline void SetDockingTransparentPayload([[maybe_unused]] bool on)
    {
#ifdef PELLORA_IMGUI_DOCKING
        ImGui::GetIO().ConfigDockingTransparentPayload = on;
#endif
    }

    // A dock space with the id of strId; the flags are dock-node flags.
    inline void DockSpace([[maybe_unused]] const char* strId, [[maybe_unused]] const ImVec2& size,
                          [[maybe_unused]] int dockNodeFlags = 0)
    {
#ifdef PELLORA_IMGUI_DOCKING
        ImGui::DockSpace(ImGui::GetID(strId), size, dockNodeFlags);
#endif
    }

    inline void SetNextWindowViewportToMain()
    {
#ifdef PELLORA_IMGUI_DOCKING
        ImGui::SetNextWindowViewport(ImGui::GetMainViewport()->ID);
#endif
    }

    // After Render: draws the windows that left the main viewport.
    inline void RenderPlatformWindows()
    {
#ifdef PELLORA_IMGUI_DOCKING
        if (ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable)
        {
            ImGui::UpdatePlatformWindows();
            ImGui::RenderPlatformWindowsDefault();
        }
#endif
    }

    // Docking style: each returns how many colours or variables it pushed, for the matching pop.
    inline int PushDockingPreviewColor([[maybe_unused]] const ImVec4& colour)
    {
#ifdef PELLORA_IMGUI_DOCKING
        ImGui::PushStyleColor(ImGuiCol_DockingPreview, colour);
        return 1;
#else
        return 0;
#endif
    }

    inline int PushDockingSeparatorSize([[maybe_unused]] float size)
    {
#ifdef PELLORA_IMGUI_DOCKING
        ImGui::PushStyleVar(ImGuiStyleVar_DockingSeparatorSize, size);
        return 1;
#else
        return 0;
#endif
    }

    // The colours of the current window's own dock tab, as packed colours.
    struct DockTabColors
    {
        ImU32 hovered = 0;
        ImU32 tab = 0;
        ImU32 selected = 0;
        ImU32 selectedOverline = 0;
        ImU32 dimmed = 0;
        ImU32 dimmedSelected = 0;
        ImU32 dimmedSelectedOverline = 0;
    };

    // Sets the dock-tab colours of the window being drawn (inside Begin/End).
    void SetWindowDockTabColors(const DockTabColors& colours);
}
