#include "gui/widgets/FloatingWindow.h"

#include "gui/settings/Theme.h"
#include "gui/testing/ImGuiFixture.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

// The window is begun on the theme's style, kept to its least size and ended with the scope,
// whether or not its content is drawn; what the caller pushed around it stays the caller's.
TEST(FloatingWindow, BeginsOnTheThemeAndEndsWithItsScope)
{
    GUI::Testing::ImGuiHeadless ui;
    bool open = true;
    ui.frames(2, [&] {
        ImGui::PushStyleColor(ImGuiCol_WindowBg, GUI::Theme::shade);
        const int colours = GImGui->ColorStack.Size;
        const int vars = GImGui->StyleVarStack.Size;
        ImGuiWindow* const outside = GImGui->CurrentWindow;
        ImGui::SetNextWindowSize(ImVec2(50, 40));
        {
            const GUI::FloatingWindow window("Floating", &open, ImGuiWindowFlags_NoCollapse, ImVec2(300, 200));
            EXPECT_TRUE(window);
            ImGuiWindow* const current = GImGui->CurrentWindow;
            EXPECT_STREQ(current->Name, "Floating");
            EXPECT_GE(current->Size.x, 300.0f);
            EXPECT_GE(current->Size.y, 200.0f);
            EXPECT_EQ(current->WindowBorderSize, 0.0f);
            EXPECT_TRUE(current->HasCloseButton);
        }
        EXPECT_EQ(GImGui->CurrentWindow, outside);
        EXPECT_EQ(GImGui->ColorStack.Size, colours);
        EXPECT_EQ(GImGui->StyleVarStack.Size, vars);
        ImGui::PopStyleColor();
    });
    ImGuiWindow* window = ImGui::FindWindowByName("Floating");
    ASSERT_NE(window, nullptr);
    // Its background is the colour pushed around it, not the theme's.
    ASSERT_FALSE(window->DrawList->VtxBuffer.empty());
    EXPECT_EQ(window->DrawList->VtxBuffer[0].col, ImGui::ColorConvertFloat4ToU32(GUI::Theme::shade));
}
