#include "gui/app/WindowPlaces.h"

#include "gui/widgets/FloatingWindow.h"

#include <imgui_internal.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace GUI
{
    namespace
    {
        bool isFloating(const ImGuiWindow* window)
        {
            const ImGuiWindowFlags fixed = ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup |
                                           ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoMove;
            return !window->IsFallbackWindow && (window->Flags & fixed) == 0;
        }

        // The user drags the window by its title or background.
        bool userIsMoving(const ImGuiWindow* window)
        {
            const ImGuiContext& g = *GImGui;
            return g.MovingWindow && g.MovingWindow->RootWindow == window;
        }

        // The user drags one of the window's resize corners or borders.
        bool userIsResizing(ImGuiWindow* window)
        {
            const ImGuiID active = GImGui->ActiveId;
            if (active == 0)
                return false;
            for (int n = 0; n < 4; ++n)
                if (active == ImGui::GetWindowResizeCornerID(window, n) ||
                    active == ImGui::GetWindowResizeBorderID(window, static_cast<ImGuiDir>(n)))
                    return true;
            return false;
        }

        bool same(ImVec2 a, ImVec2 b)
        {
            return a.x == b.x && a.y == b.y;
        }

        // The window's own place grown to its least size (which a larger scaling grows), so that
        // its content fits as it did at its first use; its own place itself stays as it was.
        WindowPlaces::Place grownToLeast(WindowPlaces::Place place, const ImGuiWindow* window)
        {
            if (const std::optional<ImVec2> least = FloatingWindow::LeastSize(window->ID))
                place.size = ImVec2(std::max(place.size.x, least->x), std::max(place.size.y, least->y));
            return place;
        }
    }

    WindowPlaces::Place WindowPlaces::Fit(const Place& own, ImVec2 workMin, ImVec2 workMax)
    {
        const ImVec2 area(std::max(0.0f, workMax.x - workMin.x), std::max(0.0f, workMax.y - workMin.y));
        const ImVec2 size(std::min(own.size.x, area.x), std::min(own.size.y, area.y));
        // Past the far edge first, then the near one: a window larger than the area (held by its
        // minimum size) keeps its title bar in view.
        const ImVec2 pos(std::max(workMin.x, std::min(own.pos.x, workMax.x - size.x)),
                         std::max(workMin.y, std::min(own.pos.y, workMax.y - size.y)));
        return {pos, size};
    }

    void WindowPlaces::KeepInside(ImVec2 workMin, ImVec2 workMax)
    {
        for (ImGuiWindow* window : GImGui->Windows)
        {
            if (!window->Active || !isFloating(window))
                continue;
            const Place current{window->Pos, window->SizeFull};
            const auto program = m_ProgramPlaces.find(window->ID);
            auto entry = m_Windows.find(window->ID);
            if (entry == m_Windows.end())
            {
                // First drawn: the layout file's place when it has one (the window may already
                // have been grown to its least size), else the program's, else where it starts.
                Entry first{current, current, false, false};
                const ImGuiWindowSettings* settings = ImGui::FindWindowSettings(window->ID);
                const bool hasProgram = program != m_ProgramPlaces.end();
                if (settings && settings->Size.x > 0 && settings->Size.y > 0)
                    first.own = {ImVec2(settings->Pos.x, settings->Pos.y), ImVec2(settings->Size.x, settings->Size.y)};
                else if (settings && hasProgram)
                    first = {{ImVec2(settings->Pos.x, settings->Pos.y), program->second.size}, current, false, true};
                else if (hasProgram)
                    first = {program->second, current, true, true};
                entry = m_Windows.emplace(window->ID, first).first;
            }
            else
            {
                // Where the user moves or resizes it, as far as it is seen, is its own place
                // from now on; a click that moves nothing changes nothing.
                Entry& e = entry->second;
                const Place seen = Fit(current, workMin, workMax);
                if (userIsResizing(window) && !same(current.size, e.shown.size))
                {
                    e.own = seen;
                    e.posByProgram = e.sizeByProgram = false;
                }
                else if (userIsMoving(window) && !same(current.pos, e.shown.pos))
                {
                    e.own.pos = seen.pos;
                    e.posByProgram = false;
                }
                if (program != m_ProgramPlaces.end())
                {
                    if (e.posByProgram)
                        e.own.pos = program->second.pos;
                    if (e.sizeByProgram)
                        e.own.size = program->second.size;
                }
            }

            const Place fitted = Fit(grownToLeast(entry->second.own, window), workMin, workMax);
            if (!same(fitted.size, window->SizeFull))
                ImGui::SetWindowSize(window, fitted.size, ImGuiCond_Always);
            if (!same(fitted.pos, window->Pos))
                ImGui::SetWindowPos(window, fitted.pos, ImGuiCond_Always);
            entry->second.shown = {window->Pos, window->SizeFull};
        }
    }

    void WindowPlaces::NoteProgramPlace(ImGuiID window, const Place& place)
    {
        m_ProgramPlaces[window] = place;
    }

    void WindowPlaces::WithOwnPlaces(const std::function<void()>& save)
    {
        struct Drawn
        {
            ImGuiWindow* window;
            Place place;
            ImGuiWindowFlags flags;
        };
        std::vector<Drawn> drawn;
        for (ImGuiWindow* window : GImGui->Windows)
        {
            const auto entry = m_Windows.find(window->ID);
            if (entry == m_Windows.end())
                continue;
            drawn.push_back({window, {window->Pos, window->SizeFull}, window->Flags});
            const Entry& e = entry->second;
            window->Pos = e.own.pos;
            window->SizeFull = e.sizeByProgram ? ImVec2(0.0f, 0.0f) : e.own.size;
            // A window the user never placed gets no entry (an entry once made is written on).
            if (e.posByProgram && e.sizeByProgram && !ImGui::FindWindowSettings(window->ID))
                window->Flags |= ImGuiWindowFlags_NoSavedSettings;
        }
        struct PutBack
        {
            std::vector<Drawn>& windows;
            ~PutBack()
            {
                for (Drawn& d : windows)
                {
                    d.window->Pos = d.place.pos;
                    d.window->SizeFull = d.place.size;
                    d.window->Flags = d.flags;
                }
            }
        } putBack{drawn};
        save();
    }

    const WindowPlaces::Place* WindowPlaces::OwnPlace(const ImGuiWindow* window) const
    {
        const auto entry = m_Windows.find(window->ID);
        return entry == m_Windows.end() ? nullptr : &entry->second.own;
    }
}
