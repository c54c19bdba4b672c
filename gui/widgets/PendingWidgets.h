#pragma once
// Stand-ins until the program's own icon widgets land in this layer; their call sites switch
// over then.

#include <imgui.h>
#include <imgui_internal.h>

namespace GUI::Pending
{
    inline bool IconButton(const char* label, const ImVec2& size, ImGuiButtonFlags flags = 0)
    {
        return ImGui::ButtonEx(label, size, flags);
    }

    inline bool IconTreeNodeBehavior(ImGuiID id, ImGuiTreeNodeFlags flags, const char* label, const char* labelEnd = nullptr)
    {
        return ImGui::TreeNodeBehavior(id, flags, label, labelEnd);
    }
}
