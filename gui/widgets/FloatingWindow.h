#pragma once
// A floating window of the program: the log, the preferences and the layer stack.

#include <imgui.h>

#include <optional>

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

        // The smallest size the window of that id was last begun with here (it grows with the
        // scaling, so that its content fits); none for a window never begun here. GUI thread only.
        static std::optional<ImVec2> LeastSize(ImGuiID window);

    private:
        bool m_Drawn = false;
    };
}
