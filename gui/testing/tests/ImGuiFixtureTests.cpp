/*
 * Checks that the fixture's synthetic input reaches real widgets: a click fires a button exactly
 * once, a key press is seen by IsKeyPressed, and typed characters end up in a clicked text field.
 */
#include "gui/testing/ImGuiFixture.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <string>

namespace
{
    using GUI::Testing::ImGuiTest;

    // The fixture's clicks and keys reach widgets as a user's would.
    TEST_F(ImGuiTest, ClickAndKeysReachWidgets)
    {
        int clicks = 0;
        bool enterSeen = false;
        ImVec2 buttonCentre;
        auto draw = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(300, 200));
            ImGui::Begin("Fixture");
            if (ImGui::Button("Press"))
                ++clicks;
            buttonCentre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                                  (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
            // With repeat off, only the frame of the press reports it.
            if (ImGui::IsKeyPressed(GLFW_KEY_ENTER, false))
                enterSeen = true;
            ImGui::End();
        };
        // The first frame only lays out the window so that the lambda records the button's centre;
        // clicking before it would aim at (0,0).
        ui.frame(draw);
        ui.click(buttonCentre, draw);
        EXPECT_EQ(clicks, 1);
        ui.pressKey(GLFW_KEY_ENTER, draw);
        EXPECT_TRUE(enterSeen);
    }

    TEST_F(ImGuiTest, TypedTextReachesAnActiveField)
    {
        char text[32] = "";
        ImVec2 fieldCentre;
        auto draw = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(300, 200));
            ImGui::Begin("Fixture");
            ImGui::InputText("##field", text, sizeof(text));
            fieldCentre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                                 (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
            ImGui::End();
        };
        ui.frame(draw);
        // The click activates the field, so the text typed next goes into it.
        ui.click(fieldCentre, draw);
        ui.typeText("abc");
        // Characters queued by typeText are applied during this frame.
        ui.frame(draw);
        EXPECT_EQ(std::string(text), "abc");
    }
}
