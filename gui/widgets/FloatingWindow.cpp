#include "gui/widgets/FloatingWindow.h"

#include "gui/platform/ImGuiCompat.h"
#include "gui/settings/Theme.h"

#include <cfloat>

namespace GUI
{
    FloatingWindow::FloatingWindow(const char* title, bool* open, ImGuiWindowFlags flags, ImVec2 minSize)
    {
        ImGui::SetNextWindowSizeConstraints(minSize, ImVec2(FLT_MAX, FLT_MAX));
        m_Drawn = ImGui::Begin(title, open, flags);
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
}
