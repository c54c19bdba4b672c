/*
 * Wraps ImGui::Begin and ImGui::End in a scope, so a window is ended exactly where its
 * FloatingWindow goes out of scope. The constructor sets a size floor, begins the window, records
 * that floor under the window's id in a file-local map and sets the colours of its dock tab.
 * LeastSize reads the map back, so other code can learn a window's floor once it has been begun.
 */
#include "gui/widgets/FloatingWindow.h"

#include "gui/platform/ImGuiCompat.h"
#include "gui/settings/Theme.h"

#include <imgui_internal.h>

#include <cfloat>
#include <unordered_map>

namespace GUI
{
    namespace
    {
        // Refreshed at every Begin; read only for windows drawn in the same frame.
        std::unordered_map<ImGuiID, ImVec2>& leastSizes()
        {
            static std::unordered_map<ImGuiID, ImVec2> sizes;
            return sizes;
        }
    }

    FloatingWindow::FloatingWindow(const char* title, bool* open, ImGuiWindowFlags flags, ImVec2 minSize)
    {
        // Next-window constraints apply only to the following Begin, so they must be set before
        // it.
        ImGui::SetNextWindowSizeConstraints(minSize, ImVec2(FLT_MAX, FLT_MAX));
        m_Drawn = ImGui::Begin(title, open, flags);
        // Recorded even when Begin returns false (collapsed or clipped), since the destructor ends
        // the window either way.
        leastSizes()[ImGui::GetCurrentWindow()->ID] = minSize;
        // Where windows dock, a docked one's tab takes the theme's greys.
        Compat::DockTabColors tabs;
        tabs.hovered = tabs.selected = tabs.selectedOverline = ImGui::GetColorU32(Theme::grey39);
        tabs.tab = tabs.dimmed = tabs.dimmedSelected = tabs.dimmedSelectedOverline = ImGui::GetColorU32(Theme::grey37);
        Compat::SetWindowDockTabColors(tabs);
    }

    FloatingWindow::~FloatingWindow()
    {
        ImGui::End();
    }

    std::optional<ImVec2> FloatingWindow::LeastSize(ImGuiID window)
    {
        const auto found = leastSizes().find(window);
        if (found == leastSizes().end())
            return std::nullopt;
        return found->second;
    }
}
