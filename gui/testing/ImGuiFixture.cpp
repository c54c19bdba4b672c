/*
 * Implements the headless context. The constructor creates and themes a context, builds the font
 * atlas and maps GLFW key codes. Each input helper only writes ImGuiIO fields, which the next call
 * to frame reads. frame makes this context current again before NewFrame. click, doubleClick and
 * pressKey interleave input changes with frames so that each press and release lands in its own
 * frame. The input helpers write to the current context's IO, which is this fixture's only while
 * no other context has been made current.
 */
#include "gui/testing/ImGuiFixture.h"

#include "gui/settings/Theme.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace GUI::Testing
{
    ImGuiHeadless::ImGuiHeadless(ImVec2 displaySize)
    {
        IMGUI_CHECKVERSION();
        m_Context = ImGui::CreateContext();
        ImGui::SetCurrentContext(m_Context);
        // Drawn in the program's style.
        Theme::Apply(ImGui::GetStyle());
        ImGuiIO& io = ImGui::GetIO();
        // No ini or log files are read or written by tests.
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = displaySize;
        io.DeltaTime = m_DeltaTime;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // Builds the font atlas, which NewFrame needs; the pixels are discarded because nothing
        // reaches a GPU.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);

        // The GLFW back end's key map.
        io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
        io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
        io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
        io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
        io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
        io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
        io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
        io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
        io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
        io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
        io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
        io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
        io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
        io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
        io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
        io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
        io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
        io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
        io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
        io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
        io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
        io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
        // -FLT_MAX means there is no mouse position, so nothing is hovered until moveMouse.
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }

    ImGuiHeadless::~ImGuiHeadless()
    {
        ImGui::DestroyContext(m_Context);
    }

    void ImGuiHeadless::frame(const std::function<void()>& draw)
    {
        ImGui::SetCurrentContext(m_Context);
        // Reapplied every frame, so setDeltaTime takes effect from the next frame.
        ImGui::GetIO().DeltaTime = m_DeltaTime;
        ImGui::NewFrame();
        // An empty function still runs a full frame.
        if (draw)
            draw();
        ImGui::Render();
    }

    void ImGuiHeadless::frames(int count, const std::function<void()>& draw)
    {
        for (int i = 0; i < count; ++i)
            frame(draw);
    }

    void ImGuiHeadless::moveMouse(ImVec2 pos)
    {
        ImGui::GetIO().MousePos = pos;
    }

    void ImGuiHeadless::mouseDown(int button)
    {
        ImGui::GetIO().MouseDown[button] = true;
    }

    void ImGuiHeadless::mouseUp(int button)
    {
        ImGui::GetIO().MouseDown[button] = false;
    }

    // The first frame lets the widget under pos become hovered before the press. The press and the
    // release each get a frame of their own, and with default flags a Button reports the click on
    // the release frame.
    void ImGuiHeadless::click(ImVec2 pos, const std::function<void()>& draw, int button)
    {
        moveMouse(pos);
        frame(draw);
        mouseDown(button);
        frame(draw);
        mouseUp(button);
        frame(draw);
    }

    void ImGuiHeadless::doubleClick(ImVec2 pos, const std::function<void()>& draw)
    {
        moveMouse(pos);
        frame(draw);
        // The second press comes two frames (about 0.033 s at the default delta) after the first,
        // well inside ImGui's default double-click time.
        for (int i = 0; i < 2; ++i)
        {
            mouseDown(0);
            frame(draw);
            mouseUp(0);
            frame(draw);
        }
    }

    void ImGuiHeadless::setModifiers(bool ctrl, bool shift, bool alt, bool super)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        io.KeyShift = shift;
        io.KeyAlt = alt;
        io.KeySuper = super;
        // Sets both the modifier flags and the left-hand key entries, so code that reads either
        // one sees the same state.
        io.KeysDown[GLFW_KEY_LEFT_CONTROL] = ctrl;
        io.KeysDown[GLFW_KEY_LEFT_SHIFT] = shift;
        io.KeysDown[GLFW_KEY_LEFT_ALT] = alt;
        io.KeysDown[GLFW_KEY_LEFT_SUPER] = super;
    }

    void ImGuiHeadless::keyDown(int glfwKey)
    {
        // glfwKey indexes KeysDown directly and must be a valid index into it.
        ImGui::GetIO().KeysDown[glfwKey] = true;
    }

    void ImGuiHeadless::keyUp(int glfwKey)
    {
        ImGui::GetIO().KeysDown[glfwKey] = false;
    }

    void ImGuiHeadless::pressKey(int glfwKey, const std::function<void()>& draw)
    {
        keyDown(glfwKey);
        frame(draw);
        keyUp(glfwKey);
        frame(draw);
    }

    void ImGuiHeadless::typeText(const char* utf8)
    {
        // Queued characters are consumed by the next frame, not here.
        ImGui::GetIO().AddInputCharactersUTF8(utf8);
    }

    void ImGuiHeadless::setDeltaTime(float seconds)
    {
        // Applies from the next call to frame.
        m_DeltaTime = seconds;
    }
}
