#pragma once
// The program's fonts in a headless test's context (for tests that link the settings layer).
//
//   class MyTest : public GUI::Testing::ImGuiTest { GUI::Testing::ProgramFonts fonts; };

#include "gui/settings/Fonts.h"
#include "gui/settings/Theme.h"

#include <imgui.h>

namespace GUI::Testing
{
    // Loads the fonts (the icon font included) into the current context while alive. The
    // theme's font handles are process-wide: they are cleared again so that no later test of
    // the binary meets fonts of a context that is gone.
    struct ProgramFonts
    {
        ProgramFonts()
        {
            Theme theme;
            LoadFonts(theme);
            ImGui::GetIO().FontDefault = Theme::regularFont;
        }
        ~ProgramFonts()
        {
            Theme::regularFont = Theme::semiBoldFont = Theme::monoFont = nullptr;
            Theme::iconFont = Theme::iconRegularFont = nullptr;
        }
        ProgramFonts(const ProgramFonts&) = delete;
        ProgramFonts& operator=(const ProgramFonts&) = delete;
    };
}
