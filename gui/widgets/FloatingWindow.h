#pragma once
// A floating window of the program: the log, the preferences and the layer stack.

#include <imgui.h>

namespace GUI
{
    // Begins a floating window no smaller than `minSize` and ends it at the end of the scope. Its
    // look is the style's (Theme::Apply): push a window's own colours before the constructor,
    // in a scope that outlives this one. Converts to true when the content is to be drawn.
    class FloatingWindow
    {
    public:
        FloatingWindow(const char* title, bool* open, ImGuiWindowFlags flags, ImVec2 minSize);
        ~FloatingWindow();
        FloatingWindow(const FloatingWindow&) = delete;
        FloatingWindow& operator=(const FloatingWindow&) = delete;

        explicit operator bool() const { return m_Drawn; }

    private:
        bool m_Drawn = false;
    };
}
