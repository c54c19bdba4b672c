#pragma once
// Headless Dear ImGui: a context with a built font atlas and frames driven by hand, for
// tests of drawing code and widgets. No window, no GPU. Keys are GLFW key codes, mapped as
// the GLFW back end maps them, so code under test sees the same indices as in the program.

#include <imgui.h>

#include <gtest/gtest.h>

#include <functional>

namespace GUI::Testing
{
    class ImGuiHeadless
    {
    public:
        explicit ImGuiHeadless(ImVec2 displaySize = ImVec2(1280.0f, 720.0f));
        ~ImGuiHeadless();
        ImGuiHeadless(const ImGuiHeadless&) = delete;
        ImGuiHeadless& operator=(const ImGuiHeadless&) = delete;

        // One frame: NewFrame, the drawing, Render. Input set before it is seen by it.
        void frame(const std::function<void()>& draw);
        // Several frames with the same drawing (lets hover timers and drags progress).
        void frames(int count, const std::function<void()>& draw);

        void moveMouse(ImVec2 pos);
        void mouseDown(int button = 0);
        void mouseUp(int button = 0);
        // Presses and releases a button at pos over two frames of the drawing.
        void click(ImVec2 pos, const std::function<void()>& draw, int button = 0);
        void doubleClick(ImVec2 pos, const std::function<void()>& draw);

        // Modifiers stay as set until changed.
        void setModifiers(bool ctrl, bool shift = false, bool alt = false, bool super = false);
        void keyDown(int glfwKey);
        void keyUp(int glfwKey);
        // Key down for one frame of the drawing, then up for one more.
        void pressKey(int glfwKey, const std::function<void()>& draw);
        void typeText(const char* utf8);

        // Seconds each frame advances the clock (default 1/60).
        void setDeltaTime(float seconds);
        ImGuiContext* context() const { return m_Context; }

    private:
        ImGuiContext* m_Context = nullptr;
        float m_DeltaTime = 1.0f / 60.0f;
    };

    // GoogleTest fixture owning a headless context per test.
    class ImGuiTest : public ::testing::Test
    {
    protected:
        ImGuiHeadless ui;
    };
}
