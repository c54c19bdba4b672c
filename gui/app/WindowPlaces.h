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
        // stay reachable. Its own place is the one it came with (the layout file's, or its
        // first-use place) until the user moves or resizes it.
        void KeepInside(ImVec2 workMin, ImVec2 workMax);

        // The place the window asked for at its first use, before its least size grew it: its own
        // place when the layout file has none.
        void NoteFirstUse(ImGuiID window, const Place& place);

        // Runs `save` (a write of the layout) with every window known here at its own place
        // and size, then puts them back where they are drawn.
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
        };
        std::unordered_map<unsigned int, Entry> m_Windows;
        std::unordered_map<unsigned int, Place> m_FirstUse;
    };
}
