#pragma once
// Stand-ins until the settings layer brings the GUI scaling, the icon font and the
// program's own icon widgets; their call sites switch over when those land.

#include <imgui.h>
#include <imgui_internal.h>

namespace GUI::Pending
{
    // The GUI settings' display scaling.
    inline float Scaling()
    {
        return 1.0f;
    }

    // The theme's icon font (merged into the text font); null pushes the default font.
    inline ImFont* IconFont()
    {
        return nullptr;
    }

    inline bool IconButton(const char* label, const ImVec2& size, ImGuiButtonFlags flags = 0)
    {
        return ImGui::ButtonEx(label, size, flags);
    }

    inline bool IconTreeNodeBehavior(ImGuiID id, ImGuiTreeNodeFlags flags, const char* label, const char* labelEnd = nullptr)
    {
        return ImGui::TreeNodeBehavior(id, flags, label, labelEnd);
    }
}
