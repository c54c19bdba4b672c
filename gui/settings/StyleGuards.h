#pragma once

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
}
