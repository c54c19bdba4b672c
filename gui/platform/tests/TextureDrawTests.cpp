// The draw-list commands around our textures, checked headless: the bind callback carries the
// texture's descriptor set, the textured draw follows it, and the back end's state is restored
// before anything else is drawn.

#include "gui/platform/TextureDraw.h"

#include "gui/testing/ImGuiFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
    VkDescriptorSet fakeSet(uintptr_t value)
    {
        return reinterpret_cast<VkDescriptorSet>(value);
    }

    // The commands of a draw list that do something (callbacks or elements).
    std::vector<ImDrawCmd> activeCommands(const ImDrawList* list)
    {
        std::vector<ImDrawCmd> commands;
        for (const ImDrawCmd& command : list->CmdBuffer)
            if (command.UserCallback || command.ElemCount > 0)
                commands.push_back(command);
        return commands;
    }

    class TextureDrawTest : public GUI::Testing::ImGuiTest
    {
    };

    // Finds [bind(set)] [draw with set] [reset] in order, followed by a font draw.
    void expectBracketed(const std::vector<ImDrawCmd>& commands, VkDescriptorSet set)
    {
        const ImTextureID fontTexture = ImGui::GetIO().Fonts->TexID;
        size_t bind = commands.size();
        for (size_t i = 0; i < commands.size(); ++i)
            if (commands[i].UserCallback == GUI::BindTextureCallback)
                bind = i;
        ASSERT_LT(bind + 3, commands.size()) << "bind, image, reset and more text expected";
        EXPECT_EQ(commands[bind].UserCallbackData, reinterpret_cast<void*>(set));
        EXPECT_EQ(commands[bind + 1].UserCallback, nullptr);
        EXPECT_EQ(commands[bind + 1].TextureId, reinterpret_cast<ImTextureID>(set));
        EXPECT_EQ(commands[bind + 1].ElemCount, 6u); // one quad
        EXPECT_EQ(commands[bind + 2].UserCallback, ImDrawCallback_ResetRenderState);
        for (size_t i = bind + 3; i < commands.size(); ++i)
        {
            EXPECT_EQ(commands[i].UserCallback, nullptr);
            EXPECT_EQ(commands[i].TextureId, fontTexture);
        }
    }

    TEST_F(TextureDrawTest, ImageIsBracketedByBindAndReset)
    {
        const VkDescriptorSet set = fakeSet(0x5e7);
        const ImDrawList* list = nullptr;
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("Preview");
            list = ImGui::GetWindowDrawList();
            ImGui::TextUnformatted("before");
            GUI::DrawImage(set, ImVec2(64, 32), ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 0.5f));
            ImGui::TextUnformatted("after");
            ImGui::End();
        });
        ASSERT_NE(list, nullptr);
        expectBracketed(activeCommands(list), set);
    }

    TEST_F(TextureDrawTest, DrawListImageIsBracketedToo)
    {
        const VkDescriptorSet set = fakeSet(0xabc);
        const ImDrawList* list = nullptr;
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("Canvas");
            list = ImGui::GetWindowDrawList();
            ImDrawList* drawList = ImGui::GetWindowDrawList();
            GUI::PushTexture(drawList, set);
            drawList->AddImage(reinterpret_cast<ImTextureID>(set), ImVec2(10, 10), ImVec2(50, 50));
            GUI::PopTexture(drawList);
            ImGui::TextUnformatted("caption");
            ImGui::End();
        });
        ASSERT_NE(list, nullptr);
        expectBracketed(activeCommands(list), set);
    }

    TEST_F(TextureDrawTest, EmptyTextureOnlyTakesItsSpace)
    {
        float cursorAfter = 0.0f;
        float cursorBefore = 0.0f;
        const ImDrawList* list = nullptr;
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("Empty");
            list = ImGui::GetWindowDrawList();
            cursorBefore = ImGui::GetCursorPosY();
            GUI::DrawImage(VK_NULL_HANDLE, ImVec2(40, 30));
            cursorAfter = ImGui::GetCursorPosY();
            ImGui::End();
        });
        EXPECT_GE(cursorAfter - cursorBefore, 30.0f);
        ASSERT_NE(list, nullptr);
        for (const ImDrawCmd& command : list->CmdBuffer)
            EXPECT_EQ(command.UserCallback, nullptr);
    }

    TEST_F(TextureDrawTest, BindCallbackOutsideARecordedFrameDoesNothing)
    {
        // No command buffer is being recorded: the callback must not touch Vulkan.
        ImDrawCmd command;
        command.UserCallback = GUI::BindTextureCallback;
        command.UserCallbackData = reinterpret_cast<void*>(fakeSet(0x1));
        GUI::BindTextureCallback(nullptr, &command);
    }
}
