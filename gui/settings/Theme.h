#pragma once

#include <imgui.h>

#include <initializer_list>

namespace GUI
{
    // The GUI's colours and font handles, process-wide. The fonts are null until LoadFonts.
    struct Theme
    {
        static ImVec4 grey(float level) { return ImVec4(level / 255.0f, level / 255.0f, level / 255.0f, 1.0f); }

        static inline const ImVec4 grey18 = grey(18);
        static inline const ImVec4 grey25 = grey(25);
        static inline const ImVec4 grey30 = grey(30);
        static inline const ImVec4 grey35 = grey(35);
        static inline const ImVec4 grey37 = grey(37);
        static inline const ImVec4 grey39 = grey(39);
        static inline const ImVec4 grey44 = grey(44);
        static inline const ImVec4 grey51 = grey(51);
        static inline const ImVec4 accent = ImVec4(0.16f, 0.51f, 0.25f, 1.0f);
        static inline const ImVec4 accentTranslucent = ImVec4(0.16f, 0.51f, 0.25f, 0.25f);
        static inline const ImVec4 accentDark = ImVec4(0.16f, 0.31f, 0.18f, 1.0f);
        static inline const ImVec4 greenGrey = ImVec4(39 / 255.0f, 55 / 255.0f, 41 / 255.0f, 1.0f);
        static inline const ImVec4 white = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
        static inline const ImVec4 grey201 = grey(201);
        static inline const ImVec4 shade = ImVec4(0.12f, 0.12f, 0.12f, 0.75f);
        // Behind a Warning and an Error on the status bar, whose text stays white.
        static inline const ImVec4 warningBackdrop = ImVec4(0.45f, 0.30f, 0.02f, 1.0f);
        static inline const ImVec4 errorBackdrop = ImVec4(0.55f, 0.08f, 0.08f, 1.0f);

        // The style every window starts from: Dear ImGui's dark colours with the theme's on top
        // (the floating windows' greys, borderless windows and popups, no resize grips, white
        // separators while hovered or dragged). A window that differs pushes only its difference.
        static void Apply(ImGuiStyle& style)
        {
            ImGui::StyleColorsDark(&style);
            style.WindowBorderSize = 0.0f;
            style.PopupBorderSize = 0.0f;
            ImVec4* colours = style.Colors;
            colours[ImGuiCol_WindowBg] = grey25;
            colours[ImGuiCol_ChildBg] = grey35;
            colours[ImGuiCol_TitleBg] = grey25;
            colours[ImGuiCol_TitleBgActive] = grey25;
            colours[ImGuiCol_ButtonHovered] = grey25;
            colours[ImGuiCol_ButtonActive] = grey25;
            for (const ImGuiCol grip : {ImGuiCol_ResizeGrip, ImGuiCol_ResizeGripHovered, ImGuiCol_ResizeGripActive})
                colours[grip] = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
            colours[ImGuiCol_SeparatorHovered] = white;
            colours[ImGuiCol_SeparatorActive] = white;
        }

        // "Inter-Regular" with both icon fonts merged into it.
        static inline ImFont* regularFont = nullptr;
        static inline ImFont* semiBoldFont = nullptr;
        static inline ImFont* monoFont = nullptr;
        // The handles returned when the icon fonts were merged: the same font as regularFont.
        static inline ImFont* iconFont = nullptr;
        static inline ImFont* iconRegularFont = nullptr;
    };
}
