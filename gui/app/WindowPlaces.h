#pragma once
// The floating windows' own places and sizes, apart from where they are drawn: a window moved or
// shrunk only to stay inside the main window (which shrank, or whose scaling grew the window
// past it) goes back to its own place and size once there is room, and the layout file keeps
// its own rather than the squeezed one. Needs the current Dear ImGui context; GUI thread only.

#include <imgui.h>

#include <functional>
#include <unordered_map>

struct ImGuiWindow;

namespace GUI
{
    class WindowPlaces
    {
    public:
        struct Place
        {
            ImVec2 pos;
            ImVec2 size;
        };

        // After the frame's windows are drawn: every floating window drawn this frame (one the
        // user can move) is shown at its own place and size, grown to its least size at the
        // current scaling (FloatingWindow::LeastSize), moved inside the area from workMin to
        // workMax and shrunk to it where it does not fit, so that its title bar and its buttons
        // stay reachable. Its own place is the layout file's, else the program's place, until
        // the user moves or resizes it; a window at the program's place follows it (a scaling
        // change, a resized main window).
        void KeepInside(ImVec2 workMin, ImVec2 workMax);

        // The place the program gives the window now (at this scaling, in this main window),
        // before its least size grows it: its own place while the user has not placed it.
        void NoteProgramPlace(ImGuiID window, const Place& place);

        // Runs `save` (a write of the layout) with every window known here at its own place
        // and size, then puts them back where they are drawn. What the user has not given a
        // window is left out of the layout (a size of 0 x 0 when the user only moved it, no entry
        // when neither): at the next start it takes the program's place again.
        void WithOwnPlaces(const std::function<void()>& save);

        // The window's own place; none for a window not drawn yet.
        const Place* OwnPlace(const ImGuiWindow* window) const;

        // Where a window of that place is drawn inside the area.
        static Place Fit(const Place& own, ImVec2 workMin, ImVec2 workMax);

    private:
        struct Entry
        {
            Place own;
            // Where it was left at the end of the last frame that drew it.
            Place shown;
            // Its own position and its own size are the program's, not ones the user gave it.
            bool posByProgram = false;
            bool sizeByProgram = false;
        };
        std::unordered_map<unsigned int, Entry> m_Windows;
        std::unordered_map<unsigned int, Place> m_ProgramPlaces;
    };
}
