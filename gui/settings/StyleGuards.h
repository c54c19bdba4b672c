#pragma once

#include "gui/settings/Theme.h"

#include <imgui.h>

namespace GUI
{
    // Pushes one style colour; pops exactly that one at the end of the scope.
    class ScopedStyleColor
    {
    public:
        ScopedStyleColor(ImGuiCol index, const ImVec4& colour) { ImGui::PushStyleColor(index, colour); }
        ScopedStyleColor(ImGuiCol index, ImU32 colour) { ImGui::PushStyleColor(index, colour); }
        ~ScopedStyleColor() { ImGui::PopStyleColor(1); }
        ScopedStyleColor(const ScopedStyleColor&) = delete;
        ScopedStyleColor& operator=(const ScopedStyleColor&) = delete;
    };

    // Pushes one style variable; pops exactly that one at the end of the scope.
    class ScopedStyleVar
    {
    public:
        ScopedStyleVar(ImGuiStyleVar index, float value) { ImGui::PushStyleVar(index, value); }
        ScopedStyleVar(ImGuiStyleVar index, const ImVec2& value) { ImGui::PushStyleVar(index, value); }
        ~ScopedStyleVar() { ImGui::PopStyleVar(1); }
        ScopedStyleVar(const ScopedStyleVar&) = delete;
        ScopedStyleVar& operator=(const ScopedStyleVar&) = delete;
    };

    // FrameBg, FrameBgHovered and FrameBgActive: input fields and combos (the preferences
    // pages' by default).
    struct FrameColours
    {
        explicit FrameColours(const ImVec4& idle = Theme::grey30, const ImVec4& touched = Theme::grey37)
            : frame(ImGuiCol_FrameBg, idle), hovered(ImGuiCol_FrameBgHovered, touched),
              active(ImGuiCol_FrameBgActive, touched)
        {
        }
        ScopedStyleColor frame;
        ScopedStyleColor hovered;
        ScopedStyleColor active;
    };

    // Button, ButtonHovered and ButtonActive.
    struct ButtonColours
    {
        ButtonColours(const ImVec4& idle, const ImVec4& touched)
            : button(ImGuiCol_Button, idle), hovered(ImGuiCol_ButtonHovered, touched), active(ImGuiCol_ButtonActive, touched)
        {
        }
        ScopedStyleColor button;
        ScopedStyleColor hovered;
        ScopedStyleColor active;
    };

    // Header, HeaderActive and HeaderHovered: the marked entries of lists, menus and combos.
    struct HeaderColours
    {
        ScopedStyleColor header{ImGuiCol_Header, Theme::accentDark};
        ScopedStyleColor active{ImGuiCol_HeaderActive, Theme::accentDark};
        ScopedStyleColor hovered{ImGuiCol_HeaderHovered, Theme::accentDark};
    };
}
