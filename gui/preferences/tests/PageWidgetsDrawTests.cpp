// The pages' shared pieces drawn headless: the token menu and the combo.
#include "gui/preferences/PageWidgets.h"

#include "gui/testing/ImGuiFixture.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace
{
    using namespace GUI;
    using GUI::Testing::ImGuiTest;

    // Centre of entry `row` of the popup open at the top of the stack.
    ImVec2 popupEntry(int row)
    {
        // Assumes a popup is open; back() on an empty stack is not checked.
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        const ImGuiWindow* popup = g.OpenPopupStack.back().Window;
        // One entry's height is the font size plus the vertical item spacing; the point is 10
        // pixels inside the padding and halfway down row `row`.
        const float height = ImGui::GetFontSize() + g.Style.ItemSpacing.y;
        return ImVec2(popup->Pos.x + g.Style.WindowPadding.x + 10,
                      popup->Pos.y + g.Style.WindowPadding.y + row * height + ImGui::GetFontSize() / 2);
    }

    TEST_F(ImGuiTest, TokenMenuAppendsTheChosenToken)
    {
        // Each entry pairs a menu label with the token TokenMenu appends to the text.
        const std::array<TokenEntry, 2> entries{{{"Insert AOV name <aov>", "<aov>"}, {"Insert optional AOV name <opt:aov>", "<opt:aov>"}}};
        std::string text = "<file><delim>";
        int inserted = 0;
        auto draw = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("Page");
            ImGui::InputText("##text", &text);
            if (TokenMenu(text, entries))
                ++inserted;
            ImGui::End();
        };
        ui.frame(draw);
        // A right-click on the field opens the token menu drawn by TokenMenu.
        ui.click(ImVec2(60, 40), draw, ImGuiMouseButton_Right);
        ASSERT_FALSE(ImGui::GetCurrentContext()->OpenPopupStack.empty());
        // Choosing row 1 appends "<opt:aov>" at the end of the text and closes the popup.
        ui.click(popupEntry(1), draw);
        EXPECT_EQ(text, "<file><delim><opt:aov>");
        EXPECT_EQ(inserted, 1);
        EXPECT_TRUE(ImGui::GetCurrentContext()->OpenPopupStack.empty());
    }

    TEST_F(ImGuiTest, PageComboTellsEqualLabelsApart)
    {
        // Two identical "ACES" labels; the combo must still report which one was chosen.
        const std::vector<std::string> items{"sRGB", "ACES", "ACES"};
        std::optional<size_t> clicked;
        auto draw = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("Page");
            if (auto c = PageCombo("##combo", items[0], items.size(), [&](size_t i) { return items[i]; },
                                   [&](size_t i) { return i == 0; }))
                clicked = c;
            ImGui::End();
        };
        ui.frame(draw);
        ui.click(ImVec2(60, 40), draw);
        ASSERT_FALSE(ImGui::GetCurrentContext()->OpenPopupStack.empty());
        // Row 2 is the second "ACES", so the returned index 2 shows the entries are told apart by
        // position, not by label.
        ui.click(popupEntry(2), draw);
        ASSERT_TRUE(clicked.has_value());
        EXPECT_EQ(*clicked, 2u);
    }
}
